#pragma once

#include <QList>
#include <QSet>
#include <chrono>
#include <functional>
#include <optional>

namespace loftbay {

struct OverallStats {
    double fraction = 0;  // share of the file done, in-flight bytes included
    double speedMbps = 0; // current throughput, 0 until the first sample
    double avgMbps = 0;   // average throughput of this run
    int doneChunks = 0;
    int totalChunks = 0;
    std::chrono::milliseconds elapsed{0};
    std::optional<std::chrono::seconds> eta;
    bool operator==(const OverallStats&) const = default;
};

struct WorkerStats {
    int index = 0; // 1-based, as shown to the user
    int done = 0;
    int planned = 0;
    double progress = 0;
    double speedMbps = 0;
    bool retrying = false;
    bool operator==(const WorkerStats&) const = default;
};

// Counts what one engine run has sent and had acknowledged, per worker and in total, and turns it into the
// figures the user sees and the heartbeat reports. Speeds are binary megabits per second.
class ProgressTracker {
public:
    // Durations and speeds are measured on a monotonic clock: setting the system time neither stretches nor
    // freezes them.
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    ProgressTracker(qint64 initialAcked, qint64 size, int totalTasks, int concurrency,
                    Clock clock = &std::chrono::steady_clock::now);

    void planRoundRobin();
    // More bytes and tasks to do than planned at the start (a batch of files that grows while it runs).
    void grow(qint64 bytes, int tasks);
    void addWorkerPlanned(int worker);
    void inflightStart(int worker, qint64 length);
    void inflightProgress(int worker, qint64 bytes);
    void inflightEnd(int worker);
    // A task's bytes acknowledged, and the task done: sent() then taskDone().
    void acked(int worker, qint64 length);
    // A task's bytes acknowledged by the portal; the task is not done until taskDone() (a file of a batch
    // counts once the portal has confirmed it whole).
    void sent(int worker, qint64 length);
    void taskDone(int worker);
    // Bytes counted by sent() that did not make a task after all (a file the portal never confirmed).
    void retract(int worker, qint64 length);
    // The worker's plan: the tasks it has done and `remaining` more.
    void setRemaining(int worker, int remaining);
    void tick();

    OverallStats overall() const;
    QList<WorkerStats> workers(const QSet<int>& retrying) const;
    qint64 ackedBytes() const;
    qint64 doneWithInflight() const;

private:
    double _doneWithInflight() const;
    bool valid(int worker) const { return worker >= 0 && worker < m_concurrency; }

    qint64 m_initialAcked;
    qint64 m_size;
    int m_totalTasks;
    int m_concurrency;
    Clock m_clock;

    TimePoint m_startedAt;
    TimePoint m_lastTickAt;
    double m_lastTickBytes;
    double m_speed = 0;
    QList<double> m_workerAcked;
    QList<double> m_workerSpeed;
    QList<double> m_workerLastBytes;
    QList<TimePoint> m_workerLastTick;
    QList<int> m_done;
    QList<int> m_planned;
    QList<qint64> m_inflightSent;
    QList<qint64> m_inflightSize; // empty until the plan is made
    int m_totalDone = 0;
};

} // namespace loftbay
