/*
 * Drives all sliding items from one timer and holds the easing arithmetic for a single value. The
 * timer runs only while items are registered.
 */
#include "presentation/widgets/slide_clock.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace loftbay {

SlideClock& SlideClock::instance() {
    static SlideClock* clock = new SlideClock(qApp);
    return *clock;
}

SlideClock::SlideClock(QObject* parent) : QObject(parent) {
    m_timer.setInterval(kFrameMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Iterates over a copy, because an item's frame may add or remove items; the contains test
        // skips those removed since the copy was made.
        const QSet<Sliding*> items = m_items;
        for (Sliding* item : items)
            if (m_items.contains(item) && !item->advanceSlide())
                remove(item);
    });
}

void SlideClock::add(Sliding* item) {
    m_items.insert(item);
    if (!m_timer.isActive())
        m_timer.start();
}

void SlideClock::remove(Sliding* item) {
    m_items.remove(item);
    if (m_items.isEmpty())
        m_timer.stop();
}

void ValueSlide::moveTo(double value, bool atOnce) {
    target = value;
    if (atOnce) {
        shown = value;
        sliding = false;
        return;
    }
    // A new target in mid-slide starts from the value on show, so nothing jumps.
    from = shown;
    time.start();
    sliding = true;
}

bool ValueSlide::advance() {
    if (!sliding)
        return false;
    const double t = std::min(1.0, double(time.elapsed()) / kSlideMs);
    // After 100 of 200 ms, t is 0.5 and eased 0.875: a slide from 0 to 40 shows 35.
    const double eased = 1.0 - std::pow(1.0 - t, 3.0); // ease out
    shown = from + (target - from) * eased;
    if (t >= 1.0) {
        shown = target;
        sliding = false;
    }
    return sliding;
}

} // namespace loftbay
