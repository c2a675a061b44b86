// Taking a lock file, with the empty file a process killed mid-creation leaves behind.
#include "util/lock_file.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/file.h>
#endif

using namespace loftbay;
using namespace std::chrono_literals;

namespace {

// An empty lock file whose modification time is `ageSeconds` in the past (negative: in the future, as after
// the clock went back, or as a file server with a faster clock sets it).
bool makeEmptyFile(const QString& path, int ageSeconds) {
    QFile empty(path);
    if (!empty.open(QIODevice::WriteOnly))
        return false;
    return empty.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

// Holds an empty lock file as QLockFile holds its own: an flock on Unix (taken on another open file than the
// taker's, as another process's would be); on Windows the open itself, which does not share deletion.
bool hold(QFile& file) {
    if (!file.open(QIODevice::ReadOnly))
        return false;
#ifdef Q_OS_UNIX
    return ::flock(file.handle(), LOCK_EX | LOCK_NB) == 0;
#else
    return true;
#endif
}

} // namespace

class LockFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyLockFileIsTakenOnceWatchedEmptyForASecond_data() {
        QTest::addColumn<int>("ageSeconds");
        // Whatever its time says, the second is counted from when this process first saw it empty.
        QTest::newRow("modified an hour ago") << 3600;
        QTest::newRow("modified just now") << 0;
        QTest::newRow("modified an hour ahead") << -3600;
    }
    void emptyLockFileIsTakenOnceWatchedEmptyForASecond() {
        QFETCH(int, ageSeconds);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run.lock"));
        QVERIFY(makeEmptyFile(path, ageSeconds));
        QLockFile lock(path);
        // Held for as long as a job runs: only a lock whose process has ended is stale to QLockFile itself.
        lock.setStaleLockTime(0);

        // Its maker died before it wrote its id; honoured, it would block every later taker. Its maker may as
        // well be writing its id right now: it is watched out first, past the wait asked for, which a probe or
        // a short-lived process could never outlast otherwise.
        QElapsedTimer watched;
        watched.start();
        QVERIFY(takeLock(lock, 0ms));
        QVERIFY2(watched.elapsed() >= 1000, qPrintable(QString::number(watched.elapsed())));
    }

    void heldEmptyLockFileIsNeverRemoved_data() {
        QTest::addColumn<int>("staleMs");
        QTest::newRow("stale time 0, as a job's lock") << 0;
        QTest::newRow("default stale time, as the job file's lock") << 30000;
    }
    void heldEmptyLockFileIsNeverRemoved() {
        QFETCH(int, staleMs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("jobs.json.lock"));
        // Old by its time, and so past QLockFile's own stale time as well.
        QVERIFY(makeEmptyFile(path, 3600));
        QFile holder(path);
        QVERIFY(hold(holder));

        QLockFile lock(path);
        lock.setStaleLockTime(staleMs);
        // Watched empty for well over the second, and never taken away from its holder.
        QVERIFY(!takeLock(lock, 1500ms));
        QCOMPARE(lock.error(), QLockFile::LockFailedError);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(QFileInfo(path).size(), 0);

        // Let go, it has been empty for long enough: taken at once.
        holder.close();
        QVERIFY(takeLock(lock, 0ms));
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
