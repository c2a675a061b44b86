#pragma once

#include <QObject>
#include <functional>

namespace loftbay {

class PreferenceStore;
class PortalApi;

enum class ThemeMode { light, dark };

// The application-wide light or dark mode. Light at creation; the session controller sets it at start-up and
// after every sign-in, and the light/dark switches toggle it.
class ThemeModeNotifier : public QObject {
    Q_OBJECT
public:
    // The current session's portal API, or null when nobody is signed in.
    using PortalApiProvider = std::function<PortalApi*()>;

    ThemeModeNotifier(PreferenceStore& preferences, PortalApiProvider portalApi, QObject* parent = nullptr);

    ThemeMode state() const { return m_mode; }
    bool isDark() const { return m_mode == ThemeMode::dark; }

    // Sets the mode without storing it anywhere.
    void set(ThemeMode mode);
    // Flips the mode, stores the choice locally and, with a session, on the portal. Returns at once; a save
    // that fails leaves the new mode in place.
    void toggle();

Q_SIGNALS:
    void changed(loftbay::ThemeMode mode);

private:
    PreferenceStore& m_preferences;
    PortalApiProvider m_portalApi;
    ThemeMode m_mode = ThemeMode::light;
};

} // namespace loftbay
