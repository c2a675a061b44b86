#include "util/gate.h"
#include "util/alive_guard.h"

#include <QLoggingCategory>
#include <QPointer>

namespace loftbay {

Q_LOGGING_CATEGORY(lcGate, "loftbay.gate")

Gate::Gate(QObject* parent) : QObject(parent) {}

Gate::~Gate() {
    if (!m_waiters.empty())
        qCWarning(lcGate) << "gate destroyed with" << m_waiters.size() << "waiting coroutine(s)";
    for (auto& pending : m_waiters) {
        if (pending.timed)
            pending.timed->m_gate = nullptr;
    }
}

void Gate::fire() {
    if (m_fired)
        return;
    m_fired = true;
    const AliveGuard alive(this);
    Q_EMIT fired();
    if (!alive)
        return;
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    // A resumed waiter may drop the last reference to this gate: detach every timed waiter from it
    // first, and touch nothing of ours while resuming.
    for (auto& pending : waiters) {
        if (pending.timed) {
            pending.timed->m_sawFire = true;
            pending.timed->m_gate = nullptr;
            if (pending.timed->m_timer)
                pending.timed->m_timer->stop();
        }
    }
    for (auto& pending : waiters)
        pending.handle.resume();
}

void Gate::removeWaiter(TimedWaiter* waiter) {
    std::erase_if(m_waiters, [waiter](const Pending& p) { return p.timed == waiter; });
}

Gate::TimedWaiter::~TimedWaiter() {
    // Written to be safe when run twice: g++ 12 may destroy a temporary awaiter of co_await twice.
    if (m_gate)
        m_gate->removeWaiter(this);
    m_gate = nullptr;
    if (QTimer* timer = std::exchange(m_timer, nullptr)) {
        // The awaiter may end inside the timer's own timeout signal; let the loop delete it.
        timer->disconnect();
        timer->stop();
        timer->deleteLater();
    }
}

void Gate::TimedWaiter::await_suspend(std::coroutine_handle<> handle) {
    m_gate->m_waiters.push_back({handle, this});
    m_timer = new QTimer();
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, [this, handle] {
        m_timedOut = true;
        if (m_gate)
            m_gate->removeWaiter(this);
        handle.resume();
    });
    m_timer->start(m_timeout);
}

QCoro::Task<> sleepFor(std::chrono::milliseconds duration) {
    Gate never;
    co_await never.wait(duration);
}

} // namespace loftbay
