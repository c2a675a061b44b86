#include "infrastructure/engine/progress.h"

#include <QTest>

using namespace loftbay;
using namespace std::chrono_literals;

namespace {
constexpr qint64 MiB = 1048576;

// A clock the test moves by hand.
struct FakeClock {
    ProgressTracker::TimePoint now{std::chrono::hours(1000)};
    ProgressTracker::Clock fn() {
        return [this] { return now; };
    }
    void advance(qint64 ms) { now += std::chrono::milliseconds(ms); }
};
} // namespace

class ProgressTrackerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void plan_data() {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("workers");
        QTest::addColumn<QList<int>>("planned");
        QTest::newRow("10 on 3") << 10 << 3 << QList<int>{4, 3, 3};
        QTest::newRow("2 on 4") << 2 << 4 << QList<int>{1, 1, 0, 0};
        QTest::newRow("none") << 0 << 2 << QList<int>{0, 0};
    }
    void plan() {
        QFETCH(int, tasks);
        QFETCH(int, workers);
        QFETCH(QList<int>, planned);
        FakeClock clock;
        ProgressTracker t(0, 100, tasks, workers, clock.fn());
        t.planRoundRobin();
        QList<int> got;
        for (const WorkerStats& w : t.workers({}))
            got << w.planned;
        QCOMPARE(got, planned);
    }

    void workerProgressAndRaisedPlan() {
        FakeClock clock;
        ProgressTracker t(0, 10 * MiB, 2, 4, clock.fn());
        t.planRoundRobin();
        QCOMPARE(t.workers({})[3].progress, 0.0); // plan 0: nothing to show
        t.addWorkerPlanned(3);
        QCOMPARE(t.workers({})[3].planned, 1);

        // done 2 of 4, half of the current chunk sent: 0.625
        ProgressTracker u(0, 100 * MiB, 16, 4, clock.fn());
        u.planRoundRobin();
        for (int i = 0; i < 2; ++i) {
            u.addWorkerPlanned(0);
            u.inflightStart(0, MiB);
            u.inflightEnd(0);
            u.acked(0, MiB);
        }
        u.inflightStart(0, 2 * MiB);
        u.inflightProgress(0, MiB);
        const WorkerStats w = u.workers({0})[0];
        QCOMPARE(w.index, 1);
        QCOMPARE(w.done, 2);
        QCOMPARE(w.planned, 4);
        QCOMPARE(w.progress, 0.625);
        QVERIFY(w.retrying);
        QCOMPARE(u.overall().doneChunks, 2);
        QCOMPARE(u.ackedBytes(), 2 * MiB);
        QCOMPARE(u.doneWithInflight(), 3 * MiB);
    }

    void freshTrackerAndEmptyFile() {
        FakeClock clock;
        ProgressTracker t(0, 8 * MiB, 8, 2, clock.fn());
        t.planRoundRobin();
        clock.advance(1000);
        OverallStats s = t.overall();
        QCOMPARE(s.speedMbps, 0.0);
        QCOMPARE(s.avgMbps, 0.0);
        QCOMPARE(s.eta, std::nullopt);
        QCOMPARE(s.elapsed, 1000ms);

        ProgressTracker empty(0, 0, 0, 2, clock.fn());
        s = empty.overall();
        QCOMPARE(s.fraction, 1.0);
        QCOMPARE(s.eta, std::nullopt);
    }

    void speedsAndEstimate() {
        FakeClock clock;
        ProgressTracker t(0, 16 * MiB, 4, 1, clock.fn());
        t.planRoundRobin();
        t.inflightStart(0, 4 * MiB);
        t.inflightProgress(0, MiB);
        clock.advance(250);
        t.tick(); // under half a second: no sample yet
        QCOMPARE(t.overall().speedMbps, 0.0);
        clock.advance(250);
        t.tick(); // 1 MiB in 0.5 s = 16 Mbit/s
        OverallStats s = t.overall();
        QCOMPARE(s.speedMbps, 16.0);
        QCOMPARE(s.avgMbps, 16.0);
        // 15 MiB left at 16 Mbit/s: 7.5 s, rounded to 8
        QCOMPARE(s.eta, std::optional<std::chrono::seconds>(8s));
        QCOMPARE(t.workers({})[0].speedMbps, 0.3 * 16.0);

        // The chunk fails after 3 MiB: the totals drop at once and the next sample is 0, never negative.
        t.inflightProgress(0, 3 * MiB);
        t.inflightEnd(0);
        QCOMPARE(t.doneWithInflight(), 0);
        clock.advance(500);
        t.tick();
        QCOMPARE(t.overall().speedMbps, 0.0);
        QCOMPARE(t.workers({})[0].speedMbps, 0.7 * 0.3 * 16.0);
    }

    void resumedRunStartsHalfway() {
        FakeClock clock;
        ProgressTracker t(8 * MiB, 16 * MiB, 2, 2, clock.fn());
        t.planRoundRobin();
        clock.advance(2000);
        const OverallStats s = t.overall();
        QCOMPARE(s.fraction, 0.5);
        QCOMPARE(s.avgMbps, 0.0);
        QCOMPARE(t.ackedBytes(), 8 * MiB);
    }
};

QTEST_GUILESS_MAIN(ProgressTrackerTest)
#include "progress_tracker_test.moc"
