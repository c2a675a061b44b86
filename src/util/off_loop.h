#pragma once

#include "util/gate.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace loftbay {

// The threads that read large answers and pages, so that the event loop keeps serving the window meanwhile.
QThreadPool& readerPool();

namespace detail {

template <typename T> struct OffLoopResult {
    Gate done; // lives on the loop's thread; fired there
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename F, typename T> class OffLoopRunnable : public QRunnable {
public:
    OffLoopRunnable(F work, std::shared_ptr<OffLoopResult<T>> result)
        : m_work(std::move(work)), m_result(std::move(result)) {}

    void run() override {
        try {
            m_result->value.emplace((*m_work)());
        } catch (...) {
            m_result->error = std::current_exception();
        }
        // The work and all it holds (a large document, say) are freed here, not on the loop.
        m_work.reset();
        // The result, its gate (a QObject of the loop's thread) and the value go to the loop with the call: this
        // thread keeps no share of them, so that they are never destroyed here, however the two threads race.
        Gate* gate = &m_result->done;
        QMetaObject::invokeMethod(
            gate, [result = std::move(m_result)] { result->done.fire(); }, Qt::QueuedConnection);
    }

private:
    std::optional<F> m_work;
    std::shared_ptr<OffLoopResult<T>> m_result;
};

} // namespace detail

// Runs `work` on the reader pool and resumes the awaiting coroutine on the event loop with what it returned, or
// rethrows what it threw. Give `work` its input by value: it runs while the loop goes on changing everything
// else. Whatever it captured is destroyed on the pool, so a large document handed over is freed there too.
// Await it from the loop's thread only, and hand it a named lambda moved in: g++ 12 may destroy a temporary
// built inside a co_await expression twice.
template <typename F> QCoro::Task<std::invoke_result_t<F&>> offLoop(F work) {
    using T = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<T> && !std::is_reference_v<T>, "offLoop work returns a value");
    auto result = std::make_shared<detail::OffLoopResult<T>>();
    readerPool().start(new detail::OffLoopRunnable<F, T>(std::move(work), result));
    co_await result->done.wait();
    if (result->error)
        std::rethrow_exception(result->error);
    // A local to return: QCoro moves from what co_return is given.
    T value = std::move(*result->value);
    co_return value;
}

} // namespace loftbay
