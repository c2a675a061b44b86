#include "util/task.h"

#include <QLoggingCategory>

#include <exception>

namespace loftbay {

Q_LOGGING_CATEGORY(lcTask, "loftbay.task")

namespace {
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

} // namespace loftbay
