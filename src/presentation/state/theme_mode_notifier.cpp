/*
 * Keeps the light or dark mode in memory and signals changes; a toggle runs through the same
 * setter before the result goes to the preference store and the portal.
 */
#include "presentation/state/theme_mode_notifier.h"

#include "domain/portal_api.h"
#include "infrastructure/store/preference_store.h"
#include "util/task.h"

#include <QLoggingCategory>

namespace loftbay {

Q_LOGGING_CATEGORY(lcThemeMode, "loftbay.theme")

ThemeModeNotifier::ThemeModeNotifier(PreferenceStore& preferences, PortalApiProvider portalApi, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_portalApi(std::move(portalApi)) {}

void ThemeModeNotifier::set(ThemeMode mode) {
    if (mode == m_mode)
        return;
    // Assigned before the signal, so directly connected slots already read the new mode.
    m_mode = mode;
    Q_EMIT changed(m_mode);
}

void ThemeModeNotifier::toggle() {
    set(m_mode == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
    const bool dark = isDark();

    // The choice on screen stands whatever happens to the saves.
    try {
        m_preferences.set({preferences::darkMode(dark)});
    } catch (const std::exception& e) {
        qCDebug(lcThemeMode, "saving the dark-mode preference failed: %s", e.what());
    }
    // An empty provider counts as no session; calling it would throw std::bad_function_call.
    if (PortalApi* api = m_portalApi ? m_portalApi() : nullptr)
        detach(api->saveDarkMode(dark), "saving the dark-mode choice on the portal");
}

} // namespace loftbay
