/*
 * Checks that coroutines waiting on a gate resume inside fire(), in the order they came, and that
 * later waits pass at once. A timed wait returns true if the gate opened and false if time ran
 * out. QCoro tasks start when called, so a waiter runs up to its co_await even though its task is
 * discarded.
 */
#include "support/async.h"
#include "util/gate.h"

#include <QTest>

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;

class GateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firesWaitersInOrderOnce() {
        Gate gate;
        QStringList seen;
        // The name is a by-value parameter, so it lives in the coroutine's frame across the wait.
        auto waiter = [&](QString name) -> QCoro::Task<> {
            co_await gate.wait();
            seen << name;
        };
        waiter(QStringLiteral("a"));
        waiter(QStringLiteral("b"));
        QVERIFY(seen.isEmpty());
        gate.fire();
        QCOMPARE(seen, (QStringList{"a", "b"}));
        gate.fire();
        waiter(QStringLiteral("late")); // an open gate lets everyone through at once
        QCOMPARE(seen, (QStringList{"a", "b", "late"}));
    }

    void timedWait() {
        Gate gate;
        QCOMPARE(runTask([&]() -> QCoro::Task<bool> { co_return co_await gate.wait(20ms); }()), false);
        QTimer::singleShot(10, &gate, &Gate::fire);
        QCOMPARE(runTask([&]() -> QCoro::Task<bool> { co_return co_await gate.wait(60s); }()), true);
        QCOMPARE(runTask([&]() -> QCoro::Task<bool> { co_return co_await gate.wait(0ms); }()), true);
    }

    void waiterMayDropTheGate() {
        // The last waiter of a shared gate may release it while it is still firing.
        auto gate = std::make_shared<Gate>();
        int resumed = 0;
        auto waiter = [&](std::shared_ptr<Gate> held) -> QCoro::Task<> {
            const bool fired = co_await held->wait(60s);
            resumed += fired ? 1 : 0;
        };
        waiter(gate);
        waiter(gate);
        // After the reset only the two suspended coroutines own the gate, so it can be destroyed
        // during fire().
        Gate* raw = gate.get();
        gate.reset();
        raw->fire();
        QCOMPARE(resumed, 2);
    }

    void sleepForWaits() {
        QElapsedTimer timer;
        timer.start();
        runTask(sleepFor(30ms));
        // The bound is 5 ms short to allow for a timer firing slightly early.
        QVERIFY(timer.elapsed() >= 25);
    }
};

QTEST_GUILESS_MAIN(GateTest)
#include "gate_test.moc"
