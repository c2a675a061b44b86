/*
 * Shows one worker as a framed widget: a line with title, figures and a "Stalled" pill above a
 * labelled progress bar. The constructor creates the children with empty texts, and setStats()
 * fills them from a WorkerStats, which it keeps so that an unchanged update costs nothing. The
 * text getters read back what the labels show, and paintEvent() draws the frame in the theme's
 * colours.
 */
#include "presentation/widgets/worker_row.h"

#include "presentation/widgets/painting.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/short_divider.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace loftbay {

WorkerRow::WorkerRow(QWidget* parent) : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    m_title = new OrvuLabel(QString(), &OrvuColors::textPrimary, 13.5, QFont::Bold, this);
    line->addWidget(m_title);
    // The stretch takes up the spare width, which holds the title left and pushes the figures to
    // the right edge.
    line->addStretch(1);
    m_counts = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
    line->addWidget(m_counts);
    line->addWidget(new ShortDivider(12, this), 0, Qt::AlignVCenter);
    m_percent = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
    line->addWidget(m_percent);
    line->addWidget(new ShortDivider(12, this), 0, Qt::AlignVCenter);
    m_speed = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
    line->addWidget(m_speed);
    m_stalled = new Pill(tr("Stalled"), PillKind::stalled, this);
    // A hidden widget takes no room in the layout, so the figures reach the right edge until a
    // retry shows the pill.
    m_stalled->hide();
    line->addWidget(m_stalled);
    column->addLayout(line);
    m_bar = new LabeledProgressBar(14, true, this);
    column->addWidget(m_bar);
}

void WorkerRow::setStats(const WorkerStats& stats) {
    // m_first lets the first call through even if its stats equal the default-constructed m_stats;
    // without it the labels would stay empty in that case.
    if (!m_first && stats == m_stats)
        return;
    m_first = false;
    m_stats = stats;
    setLabelText(m_title, tr("Worker %1").arg(stats.index));
    setLabelText(m_counts, QStringLiteral("%1/%2").arg(stats.done).arg(stats.planned));
    setLabelText(m_percent, fmtPercent(stats.progress));
    setLabelText(m_speed, fmtMbps(stats.speedMbps));
    m_stalled->setVisible(stats.retrying);
    if (stats.progress >= 1)
        m_bar->setFill(&OrvuColors::success);
    else if (stats.retrying)
        m_bar->setFill(&OrvuColors::warning);
    else
        m_bar->setFixedFill(0xFF2E9E3C);
    m_bar->setValue(stats.progress);
}

QString WorkerRow::titleText() const {
    return m_title->text();
}

QString WorkerRow::figuresText() const {
    return m_counts->text() + QStringLiteral(" | ") + m_percent->text() + QStringLiteral(" | ") + m_speed->text();
}

bool WorkerRow::showsStalled() const {
    // isHidden() reflects the pill's own flag, so the answer holds even while the row or its
    // window isn't on screen; isVisible() would then be false.
    return !m_stalled->isHidden();
}

void WorkerRow::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), 8, argb(c.fileCardBg), argb(c.border));
}

} // namespace loftbay
