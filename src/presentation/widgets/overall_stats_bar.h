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
// share the first line and the figures wrap under them.
class OverallStatsBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOneLineFrom = 900;

    OverallStatsBar(DashboardController& controller, QWidget* parent = nullptr);
    void setState(const std::optional<OverallStats>& overall, const std::optional<QString>& engineMessage);
    void setWindowWidth(int width);
    bool isOneLine() const { return m_oneLine; }
    // The four values, left to right.
    QStringList values() const;
    QString message() const;
    OrvuButton* stopButton() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _arrange();

    DashboardController& m_controller;
    bool m_oneLine = true;
    bool m_arranged = false;
    QWidget* m_titleBox;
    OrvuLabel* m_message;
    OrvuButton* m_stop;
    QList<QWidget*> m_figures;
    QList<FitLabel*> m_values;
    QList<QWidget*> m_dividers;
    QGridLayout* m_grid;
};

} // namespace loftbay
