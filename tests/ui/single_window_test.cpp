// One window per config folder: a second start brings the first forward, or says Loftbay is open.
#include "app/single_window.h"

#include <QFileInfo>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;

class SingleWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir runtime; // the user's runtime folder for these tests

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }

    void secondStartRaisesTheFirst() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("config"));
        auto first = std::make_unique<SingleWindow>(folder);
        QCOMPARE(first->claim(), SingleWindow::Claim::first);
        QSignalSpy raised(first.get(), &SingleWindow::activationRequested);
#ifdef Q_OS_UNIX
        // The folder it made is its owner's alone, and the socket is in the user's runtime folder, not under
        // a name in the shared temporary folder that another user could take first.
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                    QFile::ExeOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY2(first->socketPath().startsWith(runtime.path() + QLatin1Char('/')), qPrintable(first->socketPath()));
        QVERIFY(QFileInfo::exists(first->socketPath()));
#endif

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
