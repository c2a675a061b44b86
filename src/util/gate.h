#pragma once

#include <QObject>
#include <QTimer>
#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <vector>

namespace loftbay {

// A one-shot signal that coroutines can wait for: cancel signals, the online gate, back-off waits.
// fire() opens it once and for all; waiters are resumed synchronously, in the order they started waiting.
// Whoever owns a gate fires it before destroying it, so that no coroutine is left waiting for ever.
class Gate : public QObject {
    Q_OBJECT
public:
    explicit Gate(QObject* parent = nullptr);
    ~Gate() override;

    bool isFired() const { return m_fired; }
    void fire();

    class Waiter {
    public:
        explicit Waiter(Gate& gate) : m_gate(&gate) {}
        bool await_ready() const noexcept { return m_gate->m_fired; }
        void await_suspend(std::coroutine_handle<> handle) { m_gate->m_waiters.push_back({handle, nullptr}); }
        void await_resume() const noexcept {}

    private:
        Gate* m_gate;
    };

    // Yields true when the gate fired, false when the time ran out first.
    class TimedWaiter {
    public:
        TimedWaiter(Gate& gate, std::chrono::milliseconds timeout) : m_gate(&gate), m_timeout(timeout) {}
        // Moved only before it is awaited, when it holds no timer yet.
        TimedWaiter(TimedWaiter&& other) noexcept : m_gate(other.m_gate), m_timeout(other.m_timeout) {}
        TimedWaiter(const TimedWaiter&) = delete;
        TimedWaiter& operator=(const TimedWaiter&) = delete;
        ~TimedWaiter();
        bool await_ready() const noexcept { return m_gate->m_fired || m_timeout.count() <= 0; }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const noexcept { return !m_timedOut && (m_sawFire || (m_gate && m_gate->m_fired)); }

    private:
        friend class Gate;
        Gate* m_gate;
        std::chrono::milliseconds m_timeout;
        QTimer* m_timer = nullptr;
        bool m_timedOut = false;
        bool m_sawFire = false;
    };

    // co_await gate.wait();
    Waiter wait() { return Waiter(*this); }
    // bool fired = co_await gate.wait(timeout);
    TimedWaiter wait(std::chrono::milliseconds timeout) { return TimedWaiter(*this, timeout); }

Q_SIGNALS:
    void fired();

private:
    struct Pending {
        std::coroutine_handle<> handle;
        TimedWaiter* timed;
    };
    void removeWaiter(TimedWaiter* waiter);

    bool m_fired = false;
    std::vector<Pending> m_waiters;
};

// Waits for the given time on the event loop; a back-off or poll interval.
QCoro::Task<> sleepFor(std::chrono::milliseconds duration);

} // namespace loftbay
