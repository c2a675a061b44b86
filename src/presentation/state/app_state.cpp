#include "presentation/state/app_state.h"

#include "infrastructure/store/app_paths.h"
#include "infrastructure/store/json_job_store.h"

namespace loftbay {

AppState::AppState(QObject* parent) : QObject(parent) {}

AppState::~AppState() = default;

CredentialsStore& AppState::credentialsStore() {
    return _holder(m_credentials, [] { return std::make_unique<CredentialsStore>(); });
}

ProfileStore& AppState::profileStore() {
    return _holder(m_profiles, [this] { return std::make_unique<ProfileStore>(credentialsStore()); });
}

ThemeModeNotifier& AppState::themeMode() {
    // Nobody is signed in until the session controller exists, so there is no portal to tell.
    return _holder(m_themeMode, [this] {
        return std::make_unique<ThemeModeNotifier>(credentialsStore(), [] { return static_cast<PortalApi*>(nullptr); });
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

} // namespace loftbay
