// Taking a lock file, with the empty file a process killed mid-creation leaves behind.
#include "util/lock_file.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using namespace std::chrono_literals;

class LockFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyLockFiles_data() {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("taken");
        // Its maker may be writing its id into it right now.
        QTest::newRow("just made") << 0 << false;
        // Its maker died before it wrote its id; honoured, it would block every later writer.
        QTest::newRow("left empty for seconds") << 5 << true;
    }
    void emptyLockFiles() {
        QFETCH(int, ageSeconds);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("jobs.json.lock"));
        // Whatever stale time the lock has, 0 (held for a job's run) or the default.
        for (const int staleMs : {0, 30000}) {
            QFile empty(path);
            QVERIFY(empty.open(QIODevice::WriteOnly));
            QVERIFY(empty.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                      QFileDevice::FileModificationTime));
            empty.close();
            QLockFile lock(path);
            lock.setStaleLockTime(staleMs);
            QCOMPARE(takeLock(lock, 0ms), taken);
            if (!taken)
                QCOMPARE(lock.error(), QLockFile::LockFailedError);
        }
    }

    void lockOfALiveHolderIsHonoured() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("jobs.json.lock"));
        QLockFile held(path);
        QVERIFY(takeLock(held, 0ms));
        QLockFile other(path);
        other.setStaleLockTime(0);
        QVERIFY(!takeLock(other, 100ms));
        QCOMPARE(other.error(), QLockFile::LockFailedError);
        held.unlock();
        QVERIFY(takeLock(other, 0ms));
    }
};

QTEST_GUILESS_MAIN(LockFileTest)
#include "lock_file_test.moc"
