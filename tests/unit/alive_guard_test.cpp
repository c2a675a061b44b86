#include "util/alive_guard.h"

#include <QObject>
#include <QTest>
#include <memory>

using namespace loftbay;

namespace {
class Owner : public QObject {
public:
    quint64 generation = 0;
};
} // namespace

class AliveGuardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsTheOwnerAndItsCounter() {
        auto owner = std::make_unique<Owner>();
        owner->generation = 4;
        const AliveGuard alive(owner.get());
        const AliveGuard current(owner.get(), owner->generation);
        const AliveGuard earlier(owner.get(), owner->generation, 3);
        QVERIFY(alive && current && !earlier);
        QCOMPARE(current.taken(), quint64(4));

        ++owner->generation; // rebuilt: work of the earlier build is no longer current, the owner still lives
        QVERIFY(alive);
        QVERIFY(!current);
        QVERIFY(current.ownerLives());

        owner.reset(); // gone: the counter is not read any more
        QVERIFY(!alive);
        QVERIFY(!current);
        QVERIFY(!current.ownerLives());
    }
};

QTEST_GUILESS_MAIN(AliveGuardTest)
#include "alive_guard_test.moc"
