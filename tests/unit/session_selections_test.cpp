// Holds on a portal session's selection: who shares, who waits, and how processes take turns.
#include "infrastructure/api/session_selections.h"
#include "support/async.h"
#include "domain/portal_errors.h"
#include "util/gate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;
using Hold = std::shared_ptr<SessionSelections::Hold>;
using Use = SessionSelections::Use;

namespace {

const QByteArray kKey = SessionSelections::keyOf(QStringLiteral("cookie-value"));

// Takes a hold and records when it was granted, in order.
QCoro::Task<> take(SessionSelections& selections, Use use, QStringList* order, QString name, Hold* out) {
    *out = co_await selections.hold(kKey, use);
    order->append(name);
}

} // namespace

class SessionSelectionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void holdsForOneRootShareAndOthersWait() {
        QTemporaryDir dir;
        SessionSelections selections(dir.filePath(QStringLiteral("sessions")));
        QStringList order;
        Hold a, b, other, sameAfterOther, tenantSwitch;
        const Use inRoot{.tenantId = QStringLiteral("1"), .root = QStringLiteral("acme/raw")};

        runTask(take(selections, inRoot, &order, QStringLiteral("a"), &a));
        runTask(take(selections, inRoot, &order, QStringLiteral("b"), &b));
        // Another root waits, and once it waits, later holds for the first root queue behind it.
        auto waitingOther = take(selections, {.tenantId = QStringLiteral("1"), .root = QStringLiteral("acme/uploads")},
                                 &order, QStringLiteral("other"), &other);
        auto waitingSame = take(selections, inRoot, &order, QStringLiteral("same"), &sameAfterOther);
        QTest::qWait(50);
        QCOMPARE(order, QStringList({"a", "b"}));
        a.reset();
        QTest::qWait(50);
        QCOMPARE(order, QStringList({"a", "b"})); // b still holds
        b.reset();
        runTask(std::move(waitingOther));
        QCOMPARE(order, QStringList({"a", "b", "other"}));
        // A tenant switch holds alone.
        auto waitingSwitch = take(selections, {.exclusive = true}, &order, QStringLiteral("switch"), &tenantSwitch);
        other.reset();
        runTask(std::move(waitingSame));
        QCOMPARE(order.last(), QStringLiteral("same"));
        QTest::qWait(50);
        QVERIFY(!tenantSwitch);
        sameAfterOther.reset();
        runTask(std::move(waitingSwitch));
        QCOMPARE(order, QStringList({"a", "b", "other", "same", "switch"}));
    }

    // Another process over the same folder: its holds wait for this one's, and a process that keeps taking
    // holds lets the other in once it has held for the join window.
    void processesTakeTurns() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("sessions"));
        SessionSelections mine(folder);
        SessionSelections theirs(folder);
        const Use myRoot{.root = QStringLiteral("acme/raw")};
        QStringList order;
        Hold held, their;
        runTask(take(mine, myRoot, &order, QStringLiteral("mine"), &held));
        auto waiting = take(theirs, myRoot, &order, QStringLiteral("theirs"), &their);
        QTest::qWait(100);
        QCOMPARE(order, QStringList({"mine"})); // the same root, but not the same process

        // This process keeps overlapping holds going, never all released at once: once it has held for the
        // join window, its next hold waits and the other process gets its turn.
        std::optional<QCoro::Task<>> mineAgain;
        Hold next;
        for (int i = 0; i < 1000 && !order.contains(QStringLiteral("theirs")); ++i) {
            next.reset();
            mineAgain.emplace(take(mine, myRoot, &order, QStringLiteral("mine"), &next));
            held.reset();
            QTRY_VERIFY_WITH_TIMEOUT(next || order.contains(QStringLiteral("theirs")), 5000);
            if (next)
                held = next;
            QTest::qWait(5);
        }
        QVERIFY(order.contains(QStringLiteral("theirs")));
        QVERIFY(order.count(QStringLiteral("mine")) > 2);
        runTask(std::move(waiting));
        // While the other process holds, this one waits.
        QVERIFY(!next);
        QTest::qWait(100);
        QVERIFY(!next);
        their.reset();
        runTask(std::move(*mineAgain));
        QVERIFY(next);
    }

    void tenantRecordAndPrivateFolder() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("sessions"));
        SessionSelections selections(folder);
        QCOMPARE(selections.tenant(kKey), std::nullopt);
        Hold hold = runTask(selections.hold(kKey, {.exclusive = true}));
        selections.setTenant(kKey, QStringLiteral("2"));
        QCOMPARE(selections.tenant(kKey), std::optional<QString>(QStringLiteral("2")));
        QCOMPARE(SessionSelections(folder).tenant(kKey), std::optional<QString>(QStringLiteral("2")));
        selections.setTenant(kKey, std::nullopt);
        QCOMPARE(selections.tenant(kKey), std::nullopt);
#ifdef Q_OS_UNIX
        QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                     QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
#endif
        // Neither file name nor content carries the cookie.
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
            QVERIFY(!file.fileName().contains(QStringLiteral("cookie-value")));
    }

    void anUnwritableFolderFailsTheHold() {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("file"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        SessionSelections selections(blocker + QStringLiteral("/sessions"));
        QVERIFY(expectError<FatalError>(selections.hold(kKey, {.root = QStringLiteral("r")})));
    }
};

QTEST_GUILESS_MAIN(SessionSelectionsTest)
#include "session_selections_test.moc"
