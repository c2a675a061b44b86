#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <exception>
#include <optional>
#include <type_traits>

namespace loftbay::test {

// Runs the event loop until the task ends and hands back its result or rethrows its error. A task that
// hangs past the safety limit ends the test process rather than leaving a coroutine with dangling state.
template <typename T>
T runTask(QCoro::Task<T> task, int limitMs = 60000) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto body = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    body();
    if (!done) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [] { qFatal("task did not finish in time"); });
        limit.start(limitMs);
        loop.exec();
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Runs the task and returns the error of type E it must end with; fails the test otherwise.
template <typename E, typename T>
std::optional<E> expectError(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        qWarning("task ended with another error: %s", e.what());
        return std::nullopt;
    }
    qWarning("task succeeded where an error was expected");
    return std::nullopt;
}

} // namespace loftbay::test
