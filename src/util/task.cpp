/*
 * Keeps exceptions of unawaited coroutines away from the event loop, and lets a coroutine yield
 * through a zero timer.
 */
#include "util/task.h"

#include <QLoggingCategory>
#include <QTimer>

#include <coroutine>
#include <exception>

namespace loftbay {

Q_LOGGING_CATEGORY(lcTask, "loftbay.task")

namespace {
// `what` is held as a bare pointer across the wait, so it must outlive the work, as a string
// literal does.
QCoro::Task<> guarded(QCoro::Task<> inner, const char* what) {
    try {
        co_await std::move(inner);
    } catch (const std::exception& e) {
        qCDebug(lcTask, "%s ended with %s", what, e.what());
    } catch (...) {
        qCDebug(lcTask, "%s ended with an unknown error", what);
    }
}
} // namespace

void detach(QCoro::Task<> task, const char* what) {
    guarded(std::move(task), what);
}

QCoro::Task<> nextTurn() {
    // Holds nothing that frees in its destructor (g++ 12 may run it twice).
    struct Awaiter {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const {
            // Resuming from the timer needs a running event loop on this thread.
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    co_await Awaiter{};
}

} // namespace loftbay
