/*
 * Shows the progress figures of the whole upload, a message from the engine and the button that
 * stops the upload. The constructor makes the widgets once; _arrange then places them in one line
 * or in two, depending on the window width, and setState fills in the values. Both lead to
 * _showFigures, which alone decides whether figures and dividers are visible, from the arrangement
 * and from whether there are figures at all.
 */
#include "presentation/widgets/overall_stats_bar.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/short_divider.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace loftbay {

OverallStatsBar::OverallStatsBar(DashboardController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    m_titleBox = new QWidget(this);
    auto* title = new QVBoxLayout(m_titleBox);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(2);
    title->addWidget(new OrvuLabel(tr("Overall Statistics"), &OrvuColors::textPrimary, 16, QFont::Bold, m_titleBox));
    m_message = new OrvuLabel(QString(), &OrvuColors::warning, 12, QFont::DemiBold, m_titleBox);
    m_message->setWordWrap(true);
    m_message->hide();
    title->addWidget(m_message);

    // The order is fixed: setState writes the values by index, so 0 is the completed share, 1 the
    // speed, 2 the chunks and 3 the time.
    const QStringList captions{tr("COMPLETE"), tr("CURRENT SPEED"), tr("CHUNKS"), tr("TIME")};
    for (const QString& caption : captions) {
        auto* figure = new QWidget(this);
        auto* column = new QVBoxLayout(figure);
        column->setContentsMargins(4, 0, 4, 0);
        column->setSpacing(2);
        auto* value = new FitLabel(&OrvuColors::primaryText, 22, QFont::Bold, figure);
        column->addWidget(value);
        auto* label = new OrvuLabel(caption, &OrvuColors::textSecondary, 11, QFont::DemiBold, figure);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        QSizePolicy policy = figure->sizePolicy();
        // A hidden figure keeps its place, so the bar doesn't jump when an upload starts or ends.
        policy.setRetainSizeWhenHidden(true);
        figure->setSizePolicy(policy);
        m_figures.append(figure);
        m_values.append(value);
    }
    // One divider goes before each of the four figures and the fifth before the stop button.
    for (int i = 0; i < 5; ++i) {
        auto* divider = new ShortDivider(40, this);
        QSizePolicy policy = divider->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        divider->setSizePolicy(policy);
        m_dividers.append(divider);
    }

    // The handler reaches for the controller at the moment of the press, so the controller has to
    // outlive the bar.
    m_stop = new OrvuButton(
        tr("Stop Upload"), [this] { m_controller.start(m_controller.stopUpload(), "stopping the upload"); },
        {.icon = MaterialIcon::stop, .tone = ButtonTone::danger}, this);

    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(20, 14, 20, 14);
    m_grid->setHorizontalSpacing(14);
    m_grid->setVerticalSpacing(12);
    _arrange();
    setState(std::nullopt, std::nullopt);
}

// Call it with every new width: only crossing the limit rebuilds the layout, and a width equal to
// the limit already counts as one line.
void OverallStatsBar::setWindowWidth(int width) {
    const bool oneLine = width >= kOneLineFrom;
    if (oneLine == m_oneLine && m_arranged)
        return;
    m_oneLine = oneLine;
    _arrange();
}

void OverallStatsBar::_arrange() {
    m_arranged = true;
    // The same widgets move between the two arrangements; nothing is made again.
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    // Taking the items out leaves the column settings behind, so stretches from the other
    // arrangement would distort this one. The one-line form uses the most columns, 11: the title,
    // four pairs of divider and figure, the last divider and the button.
    for (int c = 0; c < 12; ++c) {
        m_grid->setColumnStretch(c, 0);
        m_grid->setColumnMinimumWidth(c, 0);
    }
    if (m_oneLine) {
        int column = 0;
        m_grid->addWidget(m_titleBox, 0, column++, Qt::AlignVCenter);
        for (qsizetype i = 0; i < m_figures.size(); ++i) {
            m_grid->addWidget(m_dividers[i], 0, column++, Qt::AlignVCenter);
            // The column has already moved past the divider, so the stretch falls on the figures,
            // in columns 2, 4, 6 and 8, and they share the spare width.
            m_grid->setColumnStretch(column, 1);
            m_grid->addWidget(m_figures[i], 0, column++);
        }
        m_grid->addWidget(m_dividers[4], 0, column++, Qt::AlignVCenter);
        m_grid->addWidget(m_stop, 0, column++, Qt::AlignVCenter);
    } else {
        // Title and button span two columns each, above the four figures that stand in columns 0
        // to 3 of the second row.
        m_grid->addWidget(m_titleBox, 0, 0, 1, 2, Qt::AlignVCenter);
        m_grid->addWidget(m_stop, 0, 2, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
        for (qsizetype i = 0; i < m_figures.size(); ++i) {
            m_grid->setColumnStretch(int(i), 1);
            m_grid->addWidget(m_figures[i], 1, int(i));
        }
    }
    for (FitLabel* value : std::as_const(m_values))
        value->setPixelSize(m_oneLine ? 22 : 17);
    // Needed after each rearrangement, because the dividers' visibility depends on it.
    _showFigures();
}

void OverallStatsBar::_showFigures() {
    for (QWidget* figure : std::as_const(m_figures))
        figure->setVisible(m_hasFigures);
    // The dividers belong to the one-line arrangement; in two lines they are out of the layout altogether.
    for (qsizetype i = 0; i < m_dividers.size(); ++i) {
        // The last one stands before "Stop Upload" and shows whenever the line does.
        const bool beforeStop = i == m_dividers.size() - 1;
        // In one line without figures only the last divider shows; in two lines none does.
        m_dividers[i]->setVisible(m_oneLine && (m_hasFigures || beforeStop));
    }
}

void OverallStatsBar::setState(const std::optional<OverallStats>& overall,
                               const std::optional<QString>& engineMessage) {
    // Visibility is touched only when figures appear or go away, not on each refresh of the
    // values.
    if (overall.has_value() != m_hasFigures) {
        m_hasFigures = overall.has_value();
        _showFigures();
    }
    // Without stats the labels are filled from a default OverallStats, which stays unseen because
    // the figures are hidden.
    const OverallStats stats = overall.value_or(OverallStats{});
    m_values[0]->setText(fmtPercent(stats.fraction));
    // Both parts go in with a single arg() call, so nothing in the first can be taken for a
    // placeholder. An average of 12.34 reads 12.3.
    m_values[1]->setText(tr("%1 (%2 avg)").arg(fmtMbps(stats.speedMbps), QString::number(stats.avgMbps, 'f', 1)));
    m_values[2]->setText(QStringLiteral("%1/%2").arg(stats.doneChunks).arg(stats.totalChunks));
    m_values[3]->setText(fmtElapsed(stats.elapsed));
    setLabelText(m_message, engineMessage.value_or(QString()));
    // The message shows whenever there is one, even an empty one, and regardless of the figures.
    m_message->setVisible(engineMessage.has_value());
}

// Empty while the figures are hidden, so the default values written by setState are not reported
// as real ones.
QStringList OverallStatsBar::values() const {
    QStringList out;
    if (!m_hasFigures)
        return out;
    for (const FitLabel* value : m_values)
        out.append(value->text());
    return out;
}

QString OverallStatsBar::message() const {
    // isHidden() looks at the label's own flag, so the message is reported even while the bar or
    // its window isn't on screen; isVisible() would be false then.
    return m_message->isHidden() ? QString() : m_message->text();
}

// Draws the card behind the child widgets, with its border in the theme's primary colour.
void OverallStatsBar::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(c.primary), 1.5);
}

} // namespace loftbay
