#include "support/async.h"
#include "util/off_loop.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <stdexcept>

using namespace loftbay;
using namespace loftbay::test;

namespace {

// Records the thread it is destroyed on.
struct Witness {
    std::shared_ptr<std::atomic<QThread*>> diedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    Witness() = default;
    Witness(const Witness&) = default;
    Witness(Witness&& other) noexcept : diedOn(other.diedOn) { other.moved = true; }
    ~Witness() {
        if (!moved)
            diedOn->store(QThread::currentThread());
    }
    bool moved = false;
};

} // namespace

class OffLoopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void workRunsOnThePoolWhileTheLoopGoesOn() {
        // The work waits for a timer of the loop: run on the loop's thread, it would wait for ever.
        QSemaphore released;
        QTimer::singleShot(20, [&released] { released.release(); });
        Witness witness;
        auto died = witness.diedOn;
        auto work = [&released, witness = std::move(witness)] {
            if (!released.tryAcquire(1, 30000))
                return static_cast<QThread*>(nullptr);
            return QThread::currentThread();
        };
        QThread* ranOn = runTask(offLoop(std::move(work)));
        QVERIFY(ranOn);
        QVERIFY(ranOn != QThread::currentThread());
        // What the work held was freed on the pool, not on the loop.
        QCOMPARE(died->load(), ranOn);
    }

    void whatTheWorkThrowsReachesTheCaller() {
        auto work = []() -> int { throw std::runtime_error("unreadable"); };
        try {
            runTask(offLoop(std::move(work)));
            QFAIL("the error was lost");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("unreadable"));
        }
    }
};

QTEST_GUILESS_MAIN(OffLoopTest)
#include "off_loop_test.moc"
