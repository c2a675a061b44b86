#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace loftbay {

class ThemeModeNotifier;
class OrvuLabel;

// The light/dark switch: a light-mode icon, a switch that is on in dark mode, and a dark-mode icon, the icons
// in the accent colour. Changing it toggles the theme mode; it follows the mode when something else sets it.
// It stays enabled whatever else is busy.
class ThemeSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ThemeSwitch(ThemeModeNotifier& mode, QWidget* parent = nullptr);

    QAbstractButton* toggle() const { return m_switch; }

private:
    QAbstractButton* m_switch;
};

} // namespace loftbay
