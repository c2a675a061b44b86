/*
 * Keeps byte and task counters for each worker and derives fractions, speeds and a remaining time
 * from them, against the clock it was given. inflightStart(), sent() and taskDone() only move
 * counters; speeds are sampled in tick(), while overall() and workers() just read. Acknowledged
 * and in-flight bytes are held apart, and sent() moves a chunk from one to the other. An empty
 * m_inflightSize means that no plan exists yet, so addWorkerPlanned(), inflightStart() and
 * setRemaining() make one first. Calls with a worker number out of range change no counter.
 */
#include "infrastructure/engine/progress.h"

#include <algorithm>
#include <cmath>

namespace loftbay {

namespace {
constexpr double kMebibit = 1048576.0;

qint64 millis(ProgressTracker::TimePoint from, ProgressTracker::TimePoint to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

double seconds(ProgressTracker::TimePoint from, ProgressTracker::TimePoint to) {
    return double(millis(from, to)) / 1000.0;
}
} // namespace

// m_startedAt calls the member m_clock, since the parameter has been moved from; m_clock must
// therefore stay declared before the time points. The first speed sample counts from initialAcked,
// so bytes of an earlier run do not appear as speed.
ProgressTracker::ProgressTracker(qint64 initialAcked, qint64 size, int totalTasks, int concurrency, Clock clock)
    : m_initialAcked(initialAcked), m_size(size), m_totalTasks(totalTasks), m_concurrency(std::max(concurrency, 0)),
      m_clock(std::move(clock)), m_startedAt(m_clock()), m_lastTickAt(m_startedAt),
      m_lastTickBytes(double(initialAcked)) {
    m_workerAcked.fill(0, m_concurrency);
    m_workerSpeed.fill(0, m_concurrency);
    m_workerLastBytes.fill(0, m_concurrency);
    m_workerLastTick.fill(m_startedAt, m_concurrency);
    m_done.fill(0, m_concurrency);
    m_planned.fill(0, m_concurrency);
    m_inflightSent.fill(0, m_concurrency);
}

// The remainder goes to the lowest-numbered workers: 10 tasks over 4 workers plan 3, 3, 2 and 2.
void ProgressTracker::planRoundRobin() {
    if (m_concurrency > 0) {
        // Never below what a worker has done already (a plan made again after it grew).
        for (int i = 0; i < m_concurrency; ++i)
            m_planned[i] =
                std::max(m_done[i], m_totalTasks / m_concurrency + (i < m_totalTasks % m_concurrency ? 1 : 0));
    }
    if (m_inflightSize.isEmpty())
        m_inflightSize.fill(0, m_concurrency);
}

void ProgressTracker::grow(qint64 bytes, int tasks) {
    m_size += std::max<qint64>(bytes, 0);
    m_totalTasks += std::max(tasks, 0);
}

// Makes room for one more task only if the plan has none: with 3 done and 3 planned it becomes 4,
// and a repeated call leaves it at 4.
void ProgressTracker::addWorkerPlanned(int worker) {
    if (m_inflightSize.isEmpty())
        planRoundRobin();
    if (valid(worker) && m_planned[worker] < m_done[worker] + 1)
        m_planned[worker] = m_done[worker] + 1;
}

void ProgressTracker::inflightStart(int worker, qint64 length) {
    if (m_inflightSize.isEmpty())
        planRoundRobin();
    if (!valid(worker))
        return;
    m_inflightSize[worker] = length;
    m_inflightSent[worker] = 0;
}

// `bytes` replaces the earlier figure, so it is the running total for the current chunk, not an
// increment.
void ProgressTracker::inflightProgress(int worker, qint64 bytes) {
    if (valid(worker))
        m_inflightSent[worker] = bytes;
}

void ProgressTracker::inflightEnd(int worker) {
    if (valid(worker))
        m_inflightSent[worker] = 0;
}

void ProgressTracker::acked(int worker, qint64 length) {
    sent(worker, length);
    taskDone(worker);
}

void ProgressTracker::sent(int worker, qint64 length) {
    if (!valid(worker))
        return;
    m_workerAcked[worker] += double(length);
    // Cleared in the same call that adds the acknowledged bytes, or the chunk would count twice in
    // the totals.
    m_inflightSent[worker] = 0;
    if (!m_inflightSize.isEmpty())
        m_inflightSize[worker] = 0;
}

void ProgressTracker::taskDone(int worker) {
    if (!valid(worker))
        return;
    m_done[worker] += 1;
    m_totalDone += 1;
}

void ProgressTracker::retract(int worker, qint64 length) {
    if (valid(worker))
        m_workerAcked[worker] = std::max(0.0, m_workerAcked[worker] - double(length));
}

void ProgressTracker::setRemaining(int worker, int remaining) {
    if (m_inflightSize.isEmpty())
        planRoundRobin();
    if (valid(worker))
        m_planned[worker] = m_done[worker] + std::max(remaining, 0);
}

void ProgressTracker::tick() {
    const TimePoint now = m_clock();
    const double dt = seconds(m_lastTickAt, now);
    // A tick that comes too early leaves the baseline alone, so its bytes fall into the next
    // sample.
    if (dt >= 0.5) {
        const double d = _doneWithInflight();
        m_speed = std::max(0.0, (d - m_lastTickBytes) * 8 / dt / kMebibit);
        m_lastTickAt = now;
        m_lastTickBytes = d;
    }
    for (int i = 0; i < m_concurrency; ++i) {
        const double wdt = seconds(m_workerLastTick[i], now);
        if (wdt < 0.5)
            continue;
        const double h = m_workerAcked[i] + double(m_inflightSent[i]);
        const double instant = std::max(0.0, (h - m_workerLastBytes[i]) * 8 / wdt / kMebibit);
        // Smoothed so that one odd sample does not make the figure jump: from 0, a steady 10 shows
        // as 3, 5.1, then 6.57.
        m_workerSpeed[i] = 0.7 * m_workerSpeed[i] + 0.3 * instant;
        m_workerLastBytes[i] = h;
        m_workerLastTick[i] = now;
    }
}

OverallStats ProgressTracker::overall() const {
    const TimePoint now = m_clock();
    OverallStats s;
    const qint64 elapsedMs = millis(m_startedAt, now);
    s.elapsed = std::chrono::milliseconds(elapsedMs);
    const double d = _doneWithInflight();
    s.avgMbps = elapsedMs < 1 ? 0 : (d - double(m_initialAcked)) * 8 / (double(elapsedMs) / 1000.0) / kMebibit;
    s.fraction = m_size == 0 ? 1.0 : std::clamp(d / double(m_size), 0.0, 1.0);
    // While the last sample is zero the average stands in, so a stall does not remove the
    // estimate. With 10 MiB left at 8 Mbps the result is 10 s.
    const double estimateSpeed = m_speed > 0 ? m_speed : s.avgMbps;
    const double left = double(m_size) - d;
    if (estimateSpeed > 0 && left > 0)
        s.eta = std::chrono::seconds(qint64(std::llround(left * 8 / (estimateSpeed * kMebibit))));
    s.speedMbps = m_speed;
    s.doneChunks = m_totalDone;
    s.totalChunks = m_totalTasks;
    return s;
}

QList<WorkerStats> ProgressTracker::workers(const QSet<int>& retrying) const {
    QList<WorkerStats> out;
    out.reserve(m_concurrency);
    for (int i = 0; i < m_concurrency; ++i) {
        WorkerStats w;
        w.index = i + 1;
        w.done = m_done[i];
        w.planned = m_planned[i];
        if (w.planned > 0) {
            const qint64 size = m_inflightSize.isEmpty() ? 0 : m_inflightSize[i];
            const double partial = size != 0 ? std::clamp(double(m_inflightSent[i]) / double(size), 0.0, 1.0) : 0.0;
            // With 2 of 4 tasks done and half of the third sent, this is 2.5 / 4 = 0.625.
            w.progress = std::clamp((w.done + partial) / w.planned, 0.0, 1.0);
        }
        w.speedMbps = m_workerSpeed[i];
        // `retrying` holds zero-based numbers, unlike w.index.
        w.retrying = retrying.contains(i);
        out.append(w);
    }
    return out;
}

qint64 ProgressTracker::ackedBytes() const {
    double sum = double(m_initialAcked);
    for (double a : m_workerAcked)
        sum += a;
    return qint64(std::llround(sum));
}

double ProgressTracker::_doneWithInflight() const {
    double sum = double(ackedBytes());
    for (qint64 sent : m_inflightSent)
        sum += double(sent);
    return sum;
}

qint64 ProgressTracker::doneWithInflight() const {
    return qint64(std::llround(_doneWithInflight()));
}

} // namespace loftbay
