#pragma once

#include <QPointer>
#include <QtGlobal>

namespace loftbay {

// What a coroutine checks after each wait: that its owner still lives and, when a counter was given, that the
// counter has not moved on since (the owner was built again for another session, the session replaced). One
// line where the coroutine begins, one test after each co_await:
//
//     const AliveGuard current(this, m_generation);
//     const Listing listing = co_await api->list(path);
//     if (!current)
//         co_return; // gone, or the answer belongs to an earlier build
//
// The counter must be a member of the owner: it is read only while the owner lives.
template <typename Owner>
class AliveGuard {
public:
    explicit AliveGuard(Owner* owner) : m_owner(owner) {}
    // `taken` is the counter's value the work belongs to; by default its value now.
    AliveGuard(Owner* owner, const quint64& counter) : AliveGuard(owner, counter, counter) {}
    AliveGuard(Owner* owner, const quint64& counter, quint64 taken)
        : m_owner(owner), m_counter(&counter), m_taken(taken) {}

    // The owner lives and, with a counter, is still on the value taken.
    explicit operator bool() const { return m_owner && (!m_counter || *m_counter == m_taken); }
    // The owner lives, whatever the counter says.
    bool ownerLives() const { return !m_owner.isNull(); }
    // The counter's value this work belongs to.
    quint64 taken() const { return m_taken; }

private:
    QPointer<Owner> m_owner;
    const quint64* m_counter = nullptr;
    quint64 m_taken = 0;
};

} // namespace loftbay
