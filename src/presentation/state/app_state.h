#pragma once

#include "domain/job_store.h"
#include "infrastructure/branding/branding_service.h"
#include "infrastructure/store/preference_store.h"
#include "infrastructure/store/secret_store.h"
#include "infrastructure/store/profile_store.h"
#include "presentation/state/branding_notifier.h"
#include "presentation/state/dashboard_controller.h"
#include "presentation/state/session_notifier.h"
#include "presentation/state/theme_mode_notifier.h"

#include <QObject>
#include <memory>
#include <utility>

namespace loftbay {

class SessionSelections;

// The container of the application-wide state holders. main() creates one before the root view and keeps
// it until the process ends; views and controllers reach every holder through it and never through a global.
//
// Each holder is created on its first read and never twice. The holders, with what they hold:
//   - session controller (SessionNotifier): the SessionState; its first build starts restoring the last
//     profile. Never rebuilt.
//   - theme mode (ThemeModeNotifier): light or dark, light at creation. Never rebuilt.
//   - preference store (PreferenceStore) and secret store (SecretStore): no state of their own but whether
//     secrets are kept in memory only; profile store (ProfileStore): the profile list it last read or saved.
//   - branding service (BrandingService): the branding cache folder and an HTTP client of its own.
//   - branding (BrandingNotifier): the current Branding, the built-in default at creation.
//   - portal API (PortalApi): bound to the current session's SessionManager, or none. Rebuilt whenever the
//     session controller's current Session object changes.
//   - job store (JobStore): the persistent upload-job store.
//   - dashboard (DashboardController): lives for the run; its DashboardState is built again from scratch
//     whenever the current Session object changes.
// Holders are destroyed only with the container, in the reverse order of their declaration.
class AppState : public QObject {
    Q_OBJECT

public:
    explicit AppState(QObject* parent = nullptr);
    ~AppState() override;

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    PreferenceStore& preferenceStore();
    SecretStore& secretStore();
    ProfileStore& profileStore();
    ThemeModeNotifier& themeMode();
    JobStore& jobStore();
    BrandingService& brandingService();
    BrandingNotifier& branding();
    // Created on first read; its first build starts restoring the last profile.
    SessionNotifier& session();
    // The current session's portal API, or null. Follows the session controller's current Session.
    std::shared_ptr<PortalApi> portalApi() const { return m_portalApi; }
    DashboardController& dashboard();
    // The dashboard's timings, before it is first read: the application keeps the defaults, tests shorten them.
    void setDashboardTimings(const DashboardTimings& timings) { m_dashboardTimings = timings; }

private:
    // Every holder accessor goes through here: `slot` stays empty until the first read, then keeps what
    // `make` built for the rest of the run. `make` may read other holders, never its own.
    template <typename T, typename Make> T& _holder(std::unique_ptr<T>& slot, Make&& make) {
        if (!slot) {
            slot = std::forward<Make>(make)();
        }
        return *slot;
    }

    // Declared in the order of their dependencies, so that each outlives those built on it.
    std::unique_ptr<PreferenceStore> m_preferences;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<ProfileStore> m_profiles;
    std::unique_ptr<ThemeModeNotifier> m_themeMode;
    std::unique_ptr<JobStore> m_jobStore;
    std::unique_ptr<BrandingService> m_brandingService;
    std::unique_ptr<BrandingNotifier> m_branding;
    std::shared_ptr<PortalApi> m_portalApi;
    std::shared_ptr<SessionSelections> m_selections; // made with the first session
    std::shared_ptr<const Session> m_apiSession;      // the Session m_portalApi belongs to, compared by identity
    std::unique_ptr<SessionNotifier> m_session;
    std::unique_ptr<DashboardController> m_dashboard;
    DashboardTimings m_dashboardTimings;

    // Rebuilds what follows the session (portal API first, then the dashboard) when the Session object changed.
    void _followSession(const SessionState& state);
};

} // namespace loftbay
