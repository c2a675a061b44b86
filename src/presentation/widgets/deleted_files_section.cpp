/*
 * Draws a collapsible card of deleted files: a clickable header with a chevron and a count, over a
 * column of rows. A click only calls the callback given to the constructor; no expanded flag is
 * kept here, so the owner has to answer with setState. setState compares its input with what the
 * labels and m_shown already hold and touches only the parts that differ. The rows live in a box
 * that is hidden while collapsed or empty, and countText and rowTexts read the result back from
 * the widgets.
 */
#include "presentation/widgets/deleted_files_section.h"

#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/painting.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <utility>

namespace loftbay {

namespace {

constexpr char16_t kChevronRight = 0xE5CC;

// One deleted file: icon, name, size and when it was deleted, under a line.
class DeletedRow : public QWidget {
public:
    explicit DeletedRow(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 9, 14, 9);
        row->setSpacing(10);
        row->addWidget(iconLabel(MaterialIcon::deleteForever, &OrvuColors::textTertiary, 18, this));
        m_name = new ElidedLabel(QString(), &OrvuColors::textSecondary, 13, QFont::Normal, this);
        // The stretch factor gives this label the spare width, so a long name is cut here while
        // size and date keep theirs.
        row->addWidget(m_name, 1);
        m_size = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
        row->addWidget(m_size);
        m_when = new OrvuLabel(QString(), &OrvuColors::textTertiary, 12.5, QFont::Normal, this);
        row->addWidget(m_when);
    }
    void setFile(const DeletedFile& file) {
        m_name->setText(file.originalName);
        m_size->setText(fmtBytes(file.size));
        m_when->setText(QCoreApplication::translate("DeletedFilesSection", "deleted %1").arg(fmtDate(file.deletedAt)));
    }
    // The name comes out whole here even where the row paints it cut.
    QString text() const { return m_name->text() + '|' + m_size->text() + '|' + m_when->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(0, 0, width(), 1), argb(OrvuThemeX::orvu(this).border));
    }

private:
    ElidedLabel* m_name;
    OrvuLabel* m_size;
    OrvuLabel* m_when;
};

// The section's header: a flat button that lays out its own labels.
class HeaderButton : public QAbstractButton {
public:
    explicit HeaderButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QCoreApplication::translate("DeletedFilesSection", "Deleted Files"));
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        // Without focus nothing is painted, and the section's own background shows through.
        if (hasFocus()) {
            QPainter p(this);
            fillRounded(p, rect(), 10, argb(withOpacity(OrvuThemeX::orvu(this).primary, 0.08)));
        }
    }
};

} // namespace

DeletedFilesSection::DeletedFilesSection(std::function<void()> onToggle, QWidget* parent) : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new HeaderButton(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    m_chevron = iconLabel(kChevronRight, &OrvuColors::textSecondary, 20, header);
    row->addWidget(m_chevron);
    row->addWidget(new OrvuLabel(tr("Deleted Files"), &OrvuColors::textPrimary, 14, QFont::Bold, header));
    m_count = new OrvuLabel(QStringLiteral("(0)"), &OrvuColors::textSecondary, 12.5, QFont::Normal, header);
    row->addWidget(m_count);
    row->addStretch(1);
    // Mouse events pass through the labels to the header, so a press on the text or the icon
    // reaches the button itself. findChildren sees only what exists by now, so a label added later
    // needs the same attribute.
    for (QWidget* child : header->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(header, &QAbstractButton::clicked, this, [onToggle = std::move(onToggle)] {
        if (onToggle)
            onToggle();
    });
    m_header = header;
    column->addWidget(header);
    m_rowsBox = new QWidget(this);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rowsBox->hide();
    column->addWidget(m_rowsBox);
}

// Takes the full list even while collapsed, since the count comes from it. With 3 files and
// expanded false, the header reads "(3)", `shown` is empty and any existing rows are deleted.
void DeletedFilesSection::setState(const QList<DeletedFile>& deleted, bool expanded) {
    const QString count = QStringLiteral("(%1)").arg(deleted.size());
    if (m_count->text() != count)
        m_count->setText(count);
    const QString glyph(QChar(expanded ? MaterialIcon::expandMore : kChevronRight));
    if (m_chevron->text() != glyph) {
        m_chevron->setText(glyph);
        m_chevron->setAccessibleName(glyphName(glyph.at(0).unicode()));
    }
    const QList<DeletedFile> shown = expanded ? deleted : QList<DeletedFile>{};
    // Comparing with m_shown lets a refresh with equal data skip the rows altogether. Going from 5
    // files to 3 deletes the last two widgets and refills the first three; going back to 5 appends
    // two.
    if (shown != m_shown) {
        // Rows are kept and refilled; only a change of count adds or removes some.
        while (m_rowWidgets.size() > shown.size())
            delete m_rowWidgets.takeLast();
        while (m_rowWidgets.size() < shown.size()) {
            auto* row = new DeletedRow(m_rowsBox);
            m_rows->addWidget(row);
            m_rowWidgets.append(row);
        }
        // The cast holds because only DeletedRow objects are appended to m_rowWidgets.
        for (int i = 0; i < shown.size(); ++i)
            static_cast<DeletedRow*>(m_rowWidgets[i])->setFile(shown[i]);
        m_shown = shown;
    }
    m_rowsBox->setVisible(expanded && !shown.isEmpty());
}

QString DeletedFilesSection::countText() const {
    return m_count->text();
}

QStringList DeletedFilesSection::rowTexts() const {
    QStringList texts;
    // isHidden() reports the box's own flag, so the rows are still listed when the box is shown
    // but a parent is not on screen yet.
    if (m_rowsBox->isHidden())
        return texts;
    for (QWidget* row : m_rowWidgets)
        texts.append(static_cast<DeletedRow*>(row)->text());
    return texts;
}

void DeletedFilesSection::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), 10, argb(c.bgPrimary), argb(c.border));
}

} // namespace loftbay
