// The dashboard's state holder: the build, the state the two halves write, the error wrapper every portal call
// goes through and the banner. The halves are in files_browser.cpp and upload_queue.cpp.
#include "presentation/state/dashboard_controller.h"

#include "domain/message_error.h"
#include "domain/portal_errors.h"
#include "util/alive_guard.h"
#include "util/task.h"

#include <QLoggingCategory>
#include <QTimer>
#include <stdexcept>

namespace loftbay {

Q_LOGGING_CATEGORY(lcDashboard, "loftbay.dashboard")

DashboardController::DashboardController(Dependencies dependencies, Timings timings, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    Q_ASSERT(m_deps.jobStore);
    DashboardHost& host = *this; // the halves see the controller through this interface only
    m_browser = std::make_unique<FilesBrowser>(host, timings);
    m_uploads = std::make_unique<UploadQueue>(host, *m_deps.jobStore, m_deps.preferences, timings);
}

DashboardController::~DashboardController() {
    // The halves stop their poll and engines as they go, before the state and build counter they refer to.
    m_uploads.reset();
    m_browser.reset();
}

void DashboardController::write(const DashboardState::Changes& changes) {
    const std::optional<QString> error = m_state.error;
    m_state = m_state.copyWith(changes);
    Q_EMIT stateChanged(m_state);
    if (m_state.error != error)
        Q_EMIT errorChanged();
}

std::shared_ptr<PortalApi> DashboardController::apiHandle() const {
    return m_deps.api ? m_deps.api() : nullptr;
}

PortalApi& DashboardController::api() const {
    const std::shared_ptr<PortalApi> api = apiHandle();
    if (!api)
        throw std::logic_error("the dashboard needs a signed-in session");
    return *api;
}

QCoro::Task<> DashboardController::sessionLost() {
    if (m_deps.sessionLost)
        co_await m_deps.sessionLost();
}

QCoro::Task<> DashboardController::reloadListing(bool clearError) {
    return m_browser->refreshAfter(clearError);
}

void DashboardController::build(const Session* session) {
    // Whatever the previous session started ends here; each half puts its part of the new state into `next`.
    DashboardState next;
    m_browser->rebuild(session, next);
    m_uploads->rebuild(session, next);
    ++m_generation;
    m_hasSession = session != nullptr;

    const DashboardState before = std::exchange(m_state, next);
    Q_EMIT stateChanged(m_state);
    if (m_state.error != before.error)
        Q_EMIT errorChanged();
    m_browser->announce(before);
    m_uploads->announce(before);

    if (session) {
        const quint64 generation = m_generation;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation)
                start(_initialLoad(generation), "initial load");
        });
    }
}

void DashboardController::start(QCoro::Task<> task, const char* what) {
    // _report catches everything; detach is only the last line of defence.
    detach(_report(std::move(task), QString::fromUtf8(what)), "dashboard operation");
}

QCoro::Task<> DashboardController::_report(QCoro::Task<> task, QString what) {
    const AliveGuard alive(this);
    std::optional<QString> message;
    try {
        co_await std::move(task);
    } catch (const CancelledError&) {
        co_return; // asked for; nothing went wrong
    } catch (const PortalError& e) {
        qCWarning(lcDashboard).noquote() << what + QStringLiteral(" failed: ") + e.toString();
        message = e.message();
    } catch (const MessageError& e) {
        qCWarning(lcDashboard).noquote() << what + QStringLiteral(" failed: ") + e.message();
        message = e.message();
    } catch (const std::exception& e) {
        // The detail is for the log only; the user gets what failed, not why.
        qCWarning(lcDashboard).noquote() << what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
        message = QStringLiteral("Something went wrong: ") + what;
    } catch (...) {
        qCWarning(lcDashboard).noquote() << what + QStringLiteral(" failed with an unknown error");
        message = QStringLiteral("Something went wrong: ") + what;
    }
    if (message && alive)
        write({.error = *message});
}

QCoro::Task<> DashboardController::_initialLoad(quint64 generation) {
    m_uploads->restoreSettings();
    co_await m_browser->initialLoad(generation);
}

QCoro::Task<bool> DashboardController::_guard(std::function<QCoro::Task<>()> action) {
    // The session the action runs under; a rebuild means another one (or none) is current by the time it fails.
    const AliveGuard current(this, m_generation);
    enum class Failure { none, csrf, sessionLost, other } failure = Failure::none;
    QString message;
    try {
        co_await action();
    } catch (const AuthError& e) {
        failure = e.csrf() ? Failure::csrf : Failure::sessionLost;
        message = e.message();
    } catch (const PortalError& e) {
        failure = Failure::other;
        message = e.message();
    }
    if (!current.ownerLives())
        co_return false;
    if (failure == Failure::none)
        co_return true;
    if (!current && (failure == Failure::csrf || failure == Failure::sessionLost)) {
        // The token or session that failed has gone: renewing it or ending it would act on the new session.
        co_return false;
    }
    switch (failure) {
    case Failure::none:
        co_return true;
    case Failure::csrf: {
        bool retried = false;
        bool stale = false;
        try {
            co_await api().refreshAuth();
            // Run again only under the session whose token was renewed.
            stale = !current;
            if (!stale) {
                co_await action();
                retried = true;
            }
        } catch (const PortalError& e) {
            message = e.message();
        }
        if (!current.ownerLives() || stale)
            co_return false;
        if (retried)
            co_return true;
        write({.error = message});
        co_return false;
    }
    case Failure::sessionLost:
        // Never a dashboard error: the session controller takes the user to the sign-in screen.
        co_await sessionLost();
        co_return false;
    case Failure::other:
        write({.error = message});
        co_return false;
    }
    co_return false;
}

void DashboardController::clearError() {
    write({.clearError = true});
}

} // namespace loftbay
