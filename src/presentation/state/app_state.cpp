/*
 * Creates the application's holders on demand and rewires what depends on the session when that
 * changes. Reading one accessor also creates the holders it needs, so session() alone brings up
 * the stores, branding and theme mode. Session changes arrive in _followSession; the holders that
 * use the portal API fetch it through callbacks, and so get the current one at each call.
 */
#include "presentation/state/app_state.h"

#include "infrastructure/api/session_selections.h"
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/store/app_paths.h"
#include "infrastructure/store/json_job_store.h"

namespace loftbay {

AppState::AppState(QObject* parent) : QObject(parent) {
    // Made owner-only before any store writes into it. A folder that cannot be made is reported by the store
    // that needs it, with its own message.
    ensureAppDataDir();
}

AppState::~AppState() {
    // The dashboard goes first (it stops a running upload), then the session (it closes its manager).
    m_dashboard.reset();
    m_session.reset();
    m_portalApi.reset();
}

PreferenceStore& AppState::preferenceStore() {
    return _holder(m_preferences, [] { return std::make_unique<PreferenceStore>(); });
}

SecretStore& AppState::secretStore() {
    return _holder(m_secrets, [] { return std::make_unique<SecretStore>(); });
}

ProfileStore& AppState::profileStore() {
    return _holder(m_profiles, [this] { return std::make_unique<ProfileStore>(secretStore(), preferenceStore().path()); });
}

ThemeModeNotifier& AppState::themeMode() {
    // A toggled mode is also saved on the portal of the current session, if there is one.
    return _holder(m_themeMode, [this] {
        return std::make_unique<ThemeModeNotifier>(preferenceStore(), [this] { return m_portalApi.get(); });
    });
}

JobStore& AppState::jobStore() {
    return _holder(m_jobStore, [] { return createJobStore(); });
}

BrandingService& AppState::brandingService() {
    return _holder(m_brandingService,
                   [] { return std::make_unique<BrandingService>(appDataDir() + QStringLiteral("/branding")); });
}

BrandingNotifier& AppState::branding() {
    return _holder(m_branding, [] { return std::make_unique<BrandingNotifier>(); });
}

SessionNotifier& AppState::session() {
    if (m_session)
        return *m_session;
    m_session = std::make_unique<SessionNotifier>(SessionDependencies{
        .profiles = &profileStore(),
        .preferences = &preferenceStore(),
        .branding = &brandingService(),
        .brandingHolder = &branding(),
        .themeMode = &themeMode(),
        .api = [this] { return m_portalApi.get(); },
        .deviceName = {},
    });
    // Connected before build(), so a state emitted while it runs already reaches _followSession.
    connect(m_session.get(), &SessionNotifier::stateChanged, this,
            [this](const SessionState& s) { _followSession(s); });
    m_session->build();
    return *m_session;
}

DashboardController& AppState::dashboard() {
    if (m_dashboard)
        return *m_dashboard;
    SessionNotifier& sessions = session();
    m_dashboard = std::make_unique<DashboardController>(DashboardDependencies{
        .api = [this] { return m_portalApi; },
        .jobStore = &jobStore(),
        .preferences = &preferenceStore(),
        .sessionLost = [this]() -> QCoro::Task<> { co_await m_session->sessionLost(); },
    }, m_dashboardTimings);
    // _followSession skips a dashboard that does not exist yet, so the Session current at creation
    // is handed over here; it may be null.
    m_dashboard->build(sessions.state().session.get());
    return *m_dashboard;
}

void AppState::_followSession(const SessionState& state) {
    // stateChanged also reports changes such as busy. The pointers are compared, so a new Session
    // object counts as a change even if its contents are equal.
    if (state.session == m_apiSession)
        return;
    m_apiSession = state.session;
    if (m_apiSession && !m_selections)
        m_selections = std::make_shared<SessionSelections>(appDataDir() + QStringLiteral("/sessions"));
    // Replaced before the dashboard is rebuilt, because the dashboard's api callback reads this
    // member. Without a session it becomes null, while m_selections is kept for the next one.
    m_portalApi = m_apiSession ? std::make_shared<PortalApiHttp>(m_apiSession->manager, m_selections) : nullptr;
    if (m_dashboard)
        m_dashboard->build(m_apiSession.get());
}

} // namespace loftbay
