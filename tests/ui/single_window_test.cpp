// One window per config folder: a second start brings the first forward, or says Loftbay is open.
#include "app/single_window.h"

#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;

class SingleWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartRaisesTheFirst() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("config"));
        auto first = std::make_unique<SingleWindow>(folder);
        QCOMPARE(first->claim(), SingleWindow::Claim::first);
        QSignalSpy raised(first.get(), &SingleWindow::activationRequested);

        SingleWindow second(folder);
        QCOMPARE(second.claim(), SingleWindow::Claim::raisedOther);
        QVERIFY(raised.wait());

        // A window on another folder is a window of its own.
        SingleWindow elsewhere(dir.filePath(QStringLiteral("other")));
        QCOMPARE(elsewhere.claim(), SingleWindow::Claim::first);

        // Once the first has gone, the next start is the window.
        first.reset();
        SingleWindow next(folder);
        QCOMPARE(next.claim(), SingleWindow::Claim::first);
    }

    // The folder is held but nobody answers: the start gives way and says why.
    void heldFolderWithoutAWindowToRaise() {
        QTemporaryDir dir;
        QLockFile held(dir.filePath(QStringLiteral("window.lock")));
        QVERIFY(held.tryLock(0));
        SingleWindow start(dir.path());
        QCOMPARE(start.claim(), SingleWindow::Claim::otherSilent);
        QCOMPARE(SingleWindow::alreadyOpenMessage(), QStringLiteral("Loftbay is already open."));
    }
};

QTEST_MAIN(SingleWindowTest)
#include "single_window_test.moc"
