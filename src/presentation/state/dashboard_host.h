#pragma once

#include "domain/portal_api.h"
#include "infrastructure/engine/upload_engine.h"
#include "presentation/state/dashboard_state.h"

#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace loftbay {

// The dashboard's timings; the application uses the defaults, tests shrink them.
struct DashboardTimings {
    std::chrono::milliseconds pollInterval{5000};
    std::chrono::milliseconds clearFinishedAfter{3000};
    // While the queue runs, the listing follows finished jobs at most once per this.
    std::chrono::milliseconds listingCooldown{1000};
    EngineSettings engine{};
};

// What the two halves of the dashboard (FilesBrowser and UploadQueue) get from the DashboardController that
// composes them, and the little each needs of the other. Only the controller implements it; the halves never
// reach each other's members or the controller's.
class DashboardHost {
public:
    // The whole dashboard state, as views see it.
    virtual const DashboardState& state() const = 0;
    // Applies one change to the state and emits DashboardController::stateChanged once. A half changes only
    // its own fields; `error` is the controller's, which a half may only clear (a listing or poll that went
    // through clears the banner) or set through showError(). The half then emits its own narrow signals.
    virtual void write(const DashboardState::Changes& changes) = 0;

    // The current session's portal API, or null without a session. Held by whoever must outlive the session
    // (a running engine); `api()` is for one call and throws without a session.
    virtual std::shared_ptr<PortalApi> apiHandle() const = 0;
    virtual PortalApi& api() const = 0;
    // The build counter (see DashboardController::build): work started under an older build leaves the new
    // one alone. It lives in the controller, which outlives both halves, so a half may hand it to AliveGuard.
    virtual const quint64& generation() const = 0;
    virtual bool hasSession() const = 0;

    // A portal action run the dashboard's way: a stale CSRF token renewed once, a lost session reported to the
    // session controller, other portal failures into the banner. True when the action ran through.
    virtual QCoro::Task<bool> guard(std::function<QCoro::Task<>()> action) = 0;
    // Runs work nobody waits for; its failure goes to the banner (DashboardController::start).
    virtual void start(QCoro::Task<> task, const char* what) = 0;
    // A failure of the user's action that is no task's (a setting that could not be saved): into the banner.
    virtual void showError(const QString& message) = 0;
    // Tells the session controller that the portal no longer accepts the session.
    virtual QCoro::Task<> sessionLost() = 0;

    // For the uploads: the listing reloaded (after a folder tree was made, or to follow finished jobs).
    // `clearError` false keeps a failure that came just before.
    virtual QCoro::Task<> reloadListing(bool clearError) = 0;
    // For the browser: the stored names of the uploads this program knows or runs (the poll does not list
    // them as other devices' uploads), and the resumable list rebuilt once the listing has moved on.
    virtual QSet<QString> ownStoredNames() const = 0;
    virtual QCoro::Task<> refreshResumables() = 0;

protected:
    ~DashboardHost() = default;
};

} // namespace loftbay
