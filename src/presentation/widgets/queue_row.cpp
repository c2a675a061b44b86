/*
 * Shows one queue item as a row of live child widgets. The constructor builds them all once in the
 * look of a queued job, and setItem then changes their texts, colours and visibility without
 * creating or removing any. What depends on status is touched only when the status changes, while
 * name, size and progress are passed on with every changed item. The row itself paints the tint
 * and the rule behind its children.
 */
#include "presentation/widgets/queue_row.h"

#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QHBoxLayout>
#include <QPainter>
#include <optional>
#include <utility>

namespace loftbay {

QueueRow::QueueRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    m_icon = glyphLabel(MaterialIcon::hourglassEmpty, &OrvuColors::accent, 20, this);
    row->addWidget(m_icon);
    m_name = new ElidedLabel(QString(), &OrvuColors::textPrimary, 13.5, QFont::Normal, this);
    // The only column with a stretch factor: it takes the width left by the others, which keeps
    // size, bar and pill lined up from row to row.
    row->addWidget(m_name, 1);
    m_size = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
    m_size->setFixedWidth(70);
    m_size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_size);
    // A hidden widget takes no room in a layout. The bar sits in a holder of fixed width that
    // stays visible, so hiding the bar does not shift the other columns; the pill's holder does
    // the same.
    m_progressColumn = new QWidget(this);
    m_progressColumn->setFixedWidth(130);
    auto* progress = new QHBoxLayout(m_progressColumn);
    progress->setContentsMargins(0, 0, 0, 0);
    m_bar = new LabeledProgressBar(10, false, m_progressColumn);
    progress->addWidget(m_bar, 1, Qt::AlignVCenter);
    row->addWidget(m_progressColumn);
    m_pillColumn = new QWidget(this);
    m_pillColumn->setFixedWidth(78);
    auto* pill = new QHBoxLayout(m_pillColumn);
    pill->setContentsMargins(0, 0, 0, 0);
    // Pushes the pill to the right edge of its column, whatever its text's width.
    pill->addStretch(1);
    m_pill = new Pill(tr("Queued"), PillKind::queued, m_pillColumn);
    pill->addWidget(m_pill);
    row->addWidget(m_pillColumn);
}

void QueueRow::setItem(const QueueItem& item, bool last) {
    // m_first lets the first item through even if it equals the default m_item, so the widgets are
    // set up at least once. The last flag is compared too, because a row that stops being last
    // needs its rule though its item is unchanged.
    if (!m_first && item == m_item && last == m_last)
        return;
    // Has to be worked out before m_item is overwritten, or the old status would be lost and no
    // change would be seen.
    const bool statusChanged = m_first || item.status != m_item.status;
    m_first = false;
    m_item = item;
    m_last = last;
    m_name->setText(item.name);
    setPlainToolTip(m_name, item.localPath.isEmpty() ? item.name : item.localPath);
    setLabelText(m_size, fmtBytes(item.size));
    if (statusChanged) {
        // The starting values are the queued look, so that case sets only its pill and its bar.
        char16_t glyph = MaterialIcon::hourglassEmpty;
        quint32 OrvuColors::*color = &OrvuColors::accent;
        // Stays empty while uploading, which hides the pill below.
        std::optional<std::pair<QString, PillKind>> pill;
        bool bar = false;
        switch (item.status) {
        case QueueStatus::queued:
            pill = std::pair{tr("Queued"), PillKind::queued};
            bar = true;
            break;
        case QueueStatus::uploading:
            glyph = MaterialIcon::arrowCircleUp;
            color = &OrvuColors::primary;
            bar = true;
            break;
        case QueueStatus::complete:
            glyph = MaterialIcon::checkCircle;
            color = &OrvuColors::success;
            pill = std::pair{tr("Complete"), PillKind::complete};
            break;
        case QueueStatus::error:
            glyph = MaterialIcon::error;
            color = &OrvuColors::danger;
            pill = std::pair{tr("Error"), PillKind::stalled};
            break;
        case QueueStatus::stopped:
            glyph = MaterialIcon::pauseCircle;
            color = &OrvuColors::warning;
            pill = std::pair{tr("Stopped"), PillKind::paused};
            break;
        }
        m_icon->setText(QString(QChar(glyph)));
        m_icon->setColor(color);
        const bool uploading = item.status == QueueStatus::uploading;
        // Bold only while uploading; both calls are needed in each change, so that a row leaving
        // that status gets its normal weight and colour back.
        m_name->setFont(orvuFont(13.5, uploading ? QFont::Bold : QFont::Normal));
        m_name->setColor(uploading ? &OrvuColors::primaryText : &OrvuColors::textPrimary);
        m_bar->setVisible(bar);
        m_bar->setBarHeight(uploading ? 16 : 10);
        m_bar->setLabelled(uploading);
        m_pill->setVisible(bool(pill));
        if (pill) {
            m_pill->setLabel(pill->first);
            m_pill->setKind(pill->second);
        }
    }
    // Outside the status block, since progress moves while the status stays the same. It comes
    // after the bar's height and label are set, and a queued job shows 0 whatever progress it
    // carries.
    m_bar->setValue(item.status == QueueStatus::queued ? 0.0 : item.progress);
    // The tint and the rule are this widget's own painting and depend on m_item and m_last, so
    // changing the children is not enough to refresh them.
    update();
}

QString QueueRow::iconText() const {
    return m_icon->text();
}

// Qt paints a parent before its children, so the tint lies behind the labels and the bar.
void QueueRow::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    if (m_item.status == QueueStatus::uploading)
        p.fillRect(rect(), argb(c.primaryTint));
    // The rule takes the bottom pixel of the row, inside the 9-pixel margin that the layout keeps
    // free of children.
    if (!m_last)
        p.fillRect(QRect(0, height() - 1, width(), 1), argb(c.border));
}

} // namespace loftbay
