#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/setting_row.h"

#include <QPointer>
#include <QWidget>

namespace loftbay {

class DashboardController;

// The pop-over with the two upload settings, in a layer over the whole window: a click beside the panel
// closes it; a choice keeps it open.
class SettingsPopover : public QWidget {
    Q_OBJECT
public:
    SettingsPopover(DashboardController& controller, QWidget* window);
    void setState(const DashboardState& state);
    // Opens anchored to `button`: the panel's bottom-right corner 10 above the button's top-right corner.
    void open(QWidget* button);
    SettingRow* concurrencyRow() const { return m_concurrency; }
    SettingRow* chunkRow() const { return m_chunk; }
    QWidget* panel() const { return m_panel; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();

    DashboardController& m_controller;
    QPointer<QWidget> m_anchor;
    QWidget* m_panel;
    SettingRow* m_concurrency;
    SettingRow* m_chunk;
};

} // namespace loftbay
