#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/fit_label.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_label.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <optional>

class QGridLayout;

namespace loftbay {

class DashboardController;

// The running job's figures and "Stop Upload". One line from 900 wide; below that the title and the button
// share the first line and the figures wrap under them. Before the run has figures (its files are being read
// and opened) the bar shows its title, the engine's message and the button, not a row of zeros.
class OverallStatsBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOneLineFrom = 900;

    OverallStatsBar(DashboardController& controller, QWidget* parent = nullptr);
    void setState(const std::optional<OverallStats>& overall, const std::optional<QString>& engineMessage);
    void setWindowWidth(int width);
    bool isOneLine() const { return m_oneLine; }
    // The four values, left to right; none until the run has figures.
    QStringList values() const;
    bool showsFigures() const { return m_hasFigures; }
    QString message() const;
    OrvuButton* stopButton() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _arrange();
    // The figures and their dividers show once the run has figures; until then their room stays empty, so
    // that the bar does not change height or move "Stop Upload" when they come.
    void _showFigures();

    DashboardController& m_controller;
    bool m_oneLine = true;
    bool m_arranged = false;
    bool m_hasFigures = false;
    QWidget* m_titleBox;
    OrvuLabel* m_message;
    OrvuButton* m_stop;
    QList<QWidget*> m_figures;
    QList<FitLabel*> m_values;
    QList<QWidget*> m_dividers;
    QGridLayout* m_grid;
};

} // namespace loftbay
