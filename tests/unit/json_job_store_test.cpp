#include "infrastructure/store/json_job_store.h"
#include "support/async.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kShortDelay = 100ms;

UploadJob makeJob(const QString& id, int createdMinute) {
    UploadJob job;
    job.id = id;
    job.root = QStringLiteral("uploads");
    job.localPath = QStringLiteral("/data/") + id + QStringLiteral(".bin");
    job.originalName = id + QStringLiteral(".bin");
    job.size = 10 * 1048576;
    job.chunkSize = 1048576;
    job.concurrency = 2;
    job.createdAt = QDateTime(QDate(2024, 5, 1), QTime(12, createdMinute));
    job.updatedAt = job.createdAt;
    return job;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The ids in the job file, in file order; "<unreadable>" when it is not a complete job list.
QStringList idsInFile(const QString& path) {
    try {
        const QByteArray bytes = readAll(path);
        QStringList ids;
        for (const auto& item : Json::parse(bytes.constBegin(), bytes.constEnd()))
            ids << UploadJob::fromJson(item).id;
        return ids;
    } catch (const std::exception&) {
        return {QStringLiteral("<unreadable>")};
    }
}

QStringList idsOf(const QList<UploadJob>& jobs) {
    QStringList ids;
    for (const auto& j : jobs)
        ids << j.id;
    return ids;
}

QByteArray jobListText(const QList<UploadJob>& jobs) {
    Json list = Json::array();
    for (const auto& j : jobs)
        list.push_back(j.toJson());
    return QByteArray::fromStdString(list.dump(2));
}

enum class Fault { readOnlyFolder, temporaryBlocked, diskFull };

// How a write that is still running meets the next one.
enum class NextWrite { flushFallsDue, flushCall, teardown };

#ifdef Q_OS_LINUX
// A named pipe in place of the store's temporary file, with the smallest buffer the system allows. The pipe
// is open for reading from the start, so the writer's open goes through; a list longer than the buffer then
// stalls the writer in the middle of its write until drain() reads it. Syncing a pipe fails, so the stalled
// write ends as a failed one, and removes the pipe as it cleans up its temporary file.
class StalledTemporaryFile {
public:
    explicit StalledTemporaryFile(const QString& path) : m_path(QFile::encodeName(path)) {
        // A writer still in the pipe when a failed test closes it gets an error instead of a fatal signal.
        std::signal(SIGPIPE, SIG_IGN);
        if (::mkfifo(m_path.constData(), 0600) != 0)
            return;
        m_fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_ready = m_fd >= 0 && ::fcntl(m_fd, F_SETPIPE_SZ, 4096) >= 0;
    }
    ~StalledTemporaryFile() {
        // After a failed check: a writer that has not come yet finds a plain file, one inside is let through.
        struct stat info {};
        if (::lstat(m_path.constData(), &info) == 0 && S_ISFIFO(info.st_mode))
            ::unlink(m_path.constData());
        if (m_fd >= 0) {
            drain();
            ::close(m_fd);
        }
    }
    StalledTemporaryFile(const StalledTemporaryFile&) = delete;
    StalledTemporaryFile& operator=(const StalledTemporaryFile&) = delete;

    bool isReady() const { return m_ready; }

    // The writer has started to write into the pipe.
    bool writing() const {
        int pending = 0;
        return ::ioctl(m_fd, FIONREAD, &pending) == 0 && pending > 0;
    }

    // Reads until the writer has closed the pipe (or has not opened it at all); everything it wrote.
    QByteArray drain() {
        QByteArray bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, n);
            } else if (n == 0) {
                return bytes;
            } else if (errno == EAGAIN) {
                pollfd wait{m_fd, POLLIN, 0};
                if (::poll(&wait, 1, 10000) <= 0)
                    return bytes;
            } else if (errno != EINTR) {
                return bytes;
            }
        }
    }

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_ready = false;
};
#endif

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(NextWrite)

class JsonJobStoreTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // One level below the temporary folder, so the first flush also has to create its folder.
        m_path = m_dir->filePath(QStringLiteral("orvu_uploader/jobs.json"));
    }

    void missingFileIsAnEmptyStoreAndStaysMissing() {
        {
            JsonJobStore store(m_path, kShortDelay);
            QVERIFY(runTask(store.all()).isEmpty());
            QVERIFY(store.flush());
        }
        QVERIFY(!QFileInfo::exists(m_path));
        QVERIFY(!QFileInfo::exists(QFileInfo(m_path).absolutePath()));
    }

    void unreadableFileIsKeptAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("alreadyKept"); // earlier .bad files present
        QTest::addColumn<QString>("keptAs");

        Json lacking = makeJob(QStringLiteral("a"), 0).toJson();
        lacking.erase("local_path");
        const QByteArray good = QByteArray::fromStdString(makeJob(QStringLiteral("g"), 0).toJson().dump());

        QTest::newRow("object instead of array") << QByteArray(R"({"id":"a"})") << 0 << "jobs.json.bad";
        QTest::newRow("job lacking local_path")
            << QByteArray::fromStdString(Json::array({lacking}).dump(2)) << 0 << "jobs.json.bad";
        QTest::newRow("good job then a bad one")
            << "[" + good + ", " + QByteArray::fromStdString(lacking.dump()) + "]" << 0 << "jobs.json.bad";
        QTest::newRow("element not an object") << "[" + good + ", 7]" << 0 << "jobs.json.bad";
        QTest::newRow("bad JSON") << QByteArray("[{\"id\": \"a\", ") << 0 << "jobs.json.bad";
        QTest::newRow("empty file") << QByteArray() << 0 << "jobs.json.bad";
        QTest::newRow("earlier kept files stay") << QByteArray("{}") << 2 << "jobs.json.bad.2";
    }

    void unreadableFileIsKeptAside() {
        QFETCH(QByteArray, content);
        QFETCH(int, alreadyKept);
        QFETCH(QString, keptAs);
        const QDir folder = QFileInfo(m_path).absoluteDir();
        QVERIFY(QDir().mkpath(folder.path()));
        QVERIFY(writeAll(m_path, content));
        QStringList earlier;
        for (int n = 0; n < alreadyKept; ++n) {
            earlier << (n == 0 ? QStringLiteral("jobs.json.bad") : QStringLiteral("jobs.json.bad.%1").arg(n));
            QVERIFY(writeAll(folder.filePath(earlier.last()), "earlier " + QByteArray::number(n)));
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be read .*kept as .*") +
                                                              QRegularExpression::escape(keptAs)));
        {
            JsonJobStore store(m_path, kShortDelay);
            QSignalSpy flushed(&store, &JsonJobStore::flushed);
            QVERIFY(runTask(store.all()).isEmpty());
            runTask(store.upsert(makeJob(QStringLiteral("new"), 5)));
            QVERIFY(flushed.wait());
            QCOMPARE(flushed.first().first().toBool(), true);
        }
        QCOMPARE(readAll(folder.filePath(keptAs)), content);
        for (int n = 0; n < earlier.size(); ++n)
            QCOMPARE(readAll(folder.filePath(earlier[n])), "earlier " + QByteArray::number(n));
        QCOMPARE(idsInFile(m_path), QStringList{QStringLiteral("new")});
    }

    // While an unreadable file cannot be kept aside it is never written over; once it can, the next write
    // moves it away first, and only that one write does.
    void unreadableFileIsNotReplacedUntilKeptAside() {
        const QDir folder = QFileInfo(m_path).absoluteDir();
        QVERIFY(QDir().mkpath(folder.path()));
        QVERIFY(writeAll(m_path, "{}"));
        // Every name a kept file may take is already in use.
        for (int n = 0; n < 1000; ++n)
            QVERIFY(writeAll(
                folder.filePath(n == 0 ? QStringLiteral("jobs.json.bad") : QStringLiteral("jobs.json.bad.%1").arg(n)),
                QByteArray()));
        const QRegularExpression noFreeName(QStringLiteral("could not be read .*no free name"));
        QTest::ignoreMessage(QtWarningMsg, noFreeName);
        JsonJobStore store(m_path, kShortDelay);
        QSignalSpy flushed(&store, &JsonJobStore::flushed);
        QVERIFY(runTask(store.all()).isEmpty());

        QTest::ignoreMessage(QtWarningMsg, noFreeName);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not write job file .*kept aside")));
        runTask(store.upsert(makeJob(QStringLiteral("a"), 0)));
        QVERIFY(!store.flush());
        QCOMPARE(readAll(m_path), QByteArray("{}"));

        QVERIFY(QFile::remove(folder.filePath(QStringLiteral("jobs.json.bad.7"))));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("kept as .*jobs\\.json\\.bad\\.7")));
        runTask(store.upsert(makeJob(QStringLiteral("b"), 1)));
        QVERIFY(flushed.wait());
        QCOMPARE(flushed.last().first().toBool(), true);
        QCOMPARE(readAll(folder.filePath(QStringLiteral("jobs.json.bad.7"))), QByteArray("{}"));
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "b"}));

        // A free name again: a write that still thought the old file in the way would move the new one there.
        QVERIFY(QFile::remove(folder.filePath(QStringLiteral("jobs.json.bad.8"))));
        runTask(store.upsert(makeJob(QStringLiteral("c"), 2)));
        QVERIFY(store.flush());
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("jobs.json.bad.8"))));
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "b", "c"}));
    }

    // Three changes inside the delay are one write; a steady stream of changes still gets written.
    void changesAreWrittenTogetherAfterTheDelay() {
        QList<QThread*> reportedOn;
        JsonJobStore store(m_path, kShortDelay);
        QSignalSpy flushed(&store, &JsonJobStore::flushed);
        // The write runs elsewhere; its report must still arrive on the store's own thread.
        connect(
            &store, &JsonJobStore::flushed, this, [&] { reportedOn << QThread::currentThread(); },
            Qt::DirectConnection);
        UploadJob a = makeJob(QStringLiteral("a"), 0);
        runTask(store.upsert(a));
        runTask(store.upsert(makeJob(QStringLiteral("b"), 1)));
        runTask(store.upsert(a.copyWith({.status = JobStatus::running})));
        QCOMPARE(flushed.count(), 0);
        QVERIFY(!QFileInfo::exists(m_path));

        QVERIFY(flushed.wait());
        QCOMPARE(flushed.count(), 1);
        QCOMPARE(idsInFile(m_path), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(runTask(JsonJobStore(m_path).all()).first().status, JobStatus::running);

        // Had the three changes made more than one write, the extra ones would be counted here.
        runTask(store.upsert(makeJob(QStringLiteral("c"), 2)));
        QVERIFY(flushed.wait());
        QCOMPARE(flushed.count(), 2);

        // Changes arriving faster than the delay must not keep postponing the write.
        QTimer stream;
        int n = 0;
        connect(&stream, &QTimer::timeout, this, [&] {
            runTask(store.upsert(a.copyWith({.ackedRanges = QList<ByteRange>{{0, n++}}})));
        });
        stream.start(kShortDelay / 3);
        QVERIFY(flushed.wait(20 * kShortDelay.count()));
        stream.stop();
        QCOMPARE(flushed.count(), 3);
        QCOMPARE(reportedOn, QList<QThread*>(3, thread()));
    }

    // However long a write takes, the next one ends at least a flush delay after it, so a steady stream of
    // changes never makes more than two writes a second. A large list makes every write take a while.
    void writesEndAFlushDelayApart() {
        QElapsedTimer clock;
        clock.start();
        QList<qint64> writtenAt; // before the store: its teardown reports a last write
        JsonJobStore store(m_path, kShortDelay);
        for (int i = 0; i < 3000; ++i)
            runTask(store.upsert(makeJob(QStringLiteral("job-%1").arg(i), i % 60)));
        connect(&store, &JsonJobStore::flushed, this, [&] { writtenAt << clock.elapsed(); });
        QTimer stream;
        int n = 0;
        const UploadJob a = makeJob(QStringLiteral("job-0"), 0);
        connect(&stream, &QTimer::timeout, this, [&] {
            runTask(store.upsert(a.copyWith({.ackedRanges = QList<ByteRange>{{0, n++}}})));
        });
        stream.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(writtenAt.size() >= 5, 20000);
        stream.stop();
        for (qsizetype i = 1; i < writtenAt.size(); ++i)
            QVERIFY2(writtenAt[i] - writtenAt[i - 1] >= kShortDelay.count(),
                     qPrintable(QStringLiteral("writes %1 ms apart").arg(writtenAt[i] - writtenAt[i - 1])));
    }

    void writeInProgressIsFollowedByTheNewerList_data() {
        QTest::addColumn<NextWrite>("next");
        QTest::newRow("next flush falls due") << NextWrite::flushFallsDue;
        QTest::newRow("flush() called") << NextWrite::flushCall;
        QTest::newRow("store destroyed") << NextWrite::teardown;
    }

    // A write that is slow to finish does not hold up the loop; a change made meanwhile waits for it and is
    // written after it, never beside it.
    void writeInProgressIsFollowedByTheNewerList() {
#ifndef Q_OS_LINUX
        QSKIP("needs a named pipe with a settable buffer");
#else
        QFETCH(NextWrite, next);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        auto store = std::make_unique<JsonJobStore>(m_path, kShortDelay);
        QSignalSpy flushed(store.get(), &JsonJobStore::flushed);
        StalledTemporaryFile stall(JsonJobStore::temporaryPathFor(m_path));
        QVERIFY(stall.isReady());

        // Longer than the pipe's buffer, so its write stalls.
        const UploadJob first = makeJob(QStringLiteral("a"), 0).copyWith({.error = QString(16384, QLatin1Char('e'))});
        runTask(store->upsert(first));
        // Checked on the loop while the writer is stuck halfway.
        QTRY_VERIFY(stall.writing());
        runTask(store->upsert(makeJob(QStringLiteral("b"), 1)));
        QCOMPARE(idsOf(runTask(store->all())), (QStringList{"a", "b"}));
        QCOMPARE(flushed.count(), 0);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not write job file .*previous")));
        QByteArray stalled;
        switch (next) {
        case NextWrite::flushFallsDue:
            // Kept stalled past the moment the change's flush is due: it must not start a second write.
            QTest::qWait(3 * kShortDelay.count());
            QCOMPARE(flushed.count(), 0);
            stalled = stall.drain();
            QTRY_COMPARE(flushed.count(), 2);
            break;
        case NextWrite::flushCall:
        case NextWrite::teardown: {
            // Let through from another thread once the loop is blocked waiting for the stalled write.
            std::jthread release([&] {
                std::this_thread::sleep_for(kShortDelay);
                stalled = stall.drain();
            });
            if (next == NextWrite::flushCall)
                QVERIFY(store->flush());
            else
                store.reset();
            break;
        }
        }

        // The stalled write carried the list as it was when it started, whole and alone in the pipe.
        QCOMPARE(stalled, jobListText({first}));
        QCOMPARE(flushed.count(), 2);
        QCOMPARE(flushed[0].first().toBool(), false); // a pipe cannot be synced
        QCOMPARE(flushed[1].first().toBool(), true);
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "b"}));
        QVERIFY(!QFileInfo::exists(JsonJobStore::temporaryPathFor(m_path)));
#endif
    }

    void allSeesAChangeBeforeTheFileIsWritten() {
        {
            JsonJobStore seed(m_path);
            runTask(seed.upsert(makeJob(QStringLiteral("old"), 0)));
        }
        const QByteArray before = readAll(m_path);
        JsonJobStore store(m_path, 1h);
        QSignalSpy flushed(&store, &JsonJobStore::flushed);
        runTask(store.upsert(makeJob(QStringLiteral("new"), 1)));
        runTask(store.upsert(makeJob(QStringLiteral("old"), 0).copyWith({.status = JobStatus::paused})));
        const QList<UploadJob> jobs = runTask(store.all());
        QCOMPARE(idsOf(jobs), (QStringList{QStringLiteral("old"), QStringLiteral("new")}));
        QCOMPARE(jobs.first().status, JobStatus::paused);
        QCOMPARE(flushed.count(), 0);
        QCOMPARE(readAll(m_path), before);
    }

    // The file keeps insertion order (an update stays in place); all() sorts by creation time.
    void fileOrderAndListOrder() {
        JsonJobStore store(m_path, 1h);
        runTask(store.upsert(makeJob(QStringLiteral("a"), 10)));
        runTask(store.upsert(makeJob(QStringLiteral("b"), 20)));
        runTask(store.upsert(makeJob(QStringLiteral("early"), 1)));
        runTask(store.upsert(makeJob(QStringLiteral("a"), 10).copyWith({.error = QStringLiteral("x")})));
        QVERIFY(store.flush());
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "b", "early"}));
        QCOMPARE(idsOf(runTask(store.all())), (QStringList{"early", "a", "b"}));

        runTask(store.remove(QStringLiteral("b")));
        runTask(store.upsert(makeJob(QStringLiteral("d"), 30)));
        QVERIFY(store.flush());
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "early", "d"}));

        // Removing an unknown id leaves the jobs alone but still writes.
        QSignalSpy flushed(&store, &JsonJobStore::flushed);
        runTask(store.remove(QStringLiteral("nope")));
        QVERIFY(store.flush());
        QCOMPARE(flushed.count(), 1);
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "early", "d"}));

        // Reloaded: same jobs, same values, file order kept for the next write.
        JsonJobStore reloaded(m_path, 1h);
        const QList<UploadJob> jobs = runTask(reloaded.all());
        QCOMPARE(idsOf(jobs), (QStringList{"early", "a", "d"}));
        QCOMPARE(jobs[1].error, std::optional<QString>(QStringLiteral("x")));
        QCOMPARE(jobs, runTask(store.all()));
    }

    // A repeated id in the file keeps the first place and the last value.
    void repeatedIdInFile() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        UploadJob a = makeJob(QStringLiteral("a"), 0);
        QVERIFY(writeAll(
            m_path, jobListText({a, makeJob(QStringLiteral("b"), 1), a.copyWith({.status = JobStatus::complete})})));
        JsonJobStore store(m_path, 1h);
        const QList<UploadJob> jobs = runTask(store.all());
        QCOMPARE(idsOf(jobs), (QStringList{"a", "b"}));
        QCOMPARE(jobs.first().status, JobStatus::complete);
        runTask(store.remove(QStringLiteral("none")));
        QVERIFY(store.flush());
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "b"}));
    }

    // Two stores on one file stand for two processes: each write merges by id into what the other left.
    void storesSharingAFileKeepEachOthersChanges() {
        JsonJobStore first(m_path, 1h);
        JsonJobStore second(m_path, 1h);
        runTask(first.upsert(makeJob(QStringLiteral("kept"), 0)));
        runTask(first.upsert(makeJob(QStringLiteral("gone"), 1)));
        runTask(first.upsert(makeJob(QStringLiteral("shared"), 2)));
        QVERIFY(first.flush());
        QCOMPARE(idsOf(runTask(second.all())), (QStringList{"kept", "gone", "shared"}));

        // Each changes its own jobs and one they share; the later write of the shared job wins.
        runTask(first.remove(QStringLiteral("gone")));
        runTask(first.upsert(makeJob(QStringLiteral("shared"), 2).copyWith({.error = QStringLiteral("first")})));
        runTask(second.upsert(makeJob(QStringLiteral("added"), 3)));
        runTask(second.upsert(makeJob(QStringLiteral("shared"), 2).copyWith({.error = QStringLiteral("second")})));
        QVERIFY(first.flush());
        QVERIFY(second.flush());
        QCOMPARE(idsInFile(m_path), (QStringList{"kept", "shared", "added"}));

        // Neither brings back what the other removed, nor undoes its change, when it writes again.
        runTask(first.upsert(makeJob(QStringLiteral("kept"), 0).copyWith({.status = JobStatus::paused})));
        QVERIFY(first.flush());
        const QList<UploadJob> seenByFirst = runTask(first.all());
        QCOMPARE(idsOf(seenByFirst), (QStringList{"kept", "shared", "added"}));
        QCOMPARE(seenByFirst[1].error, std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(seenByFirst[0].status, JobStatus::paused);
        QCOMPARE(runTask(second.all()), seenByFirst);
        QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".lock")));
    }

    // A job saved as running by a live store is running for every other reader; once that store has gone
    // without saving it otherwise (a killed process), it reads as paused, to be resumed.
    void runningJobOfAnEndedStoreReadsPaused() {
        const UploadJob running = makeJob(QStringLiteral("r"), 0).copyWith({.status = JobStatus::running});
        JsonJobStore reader(m_path, 1h);
        {
            JsonJobStore runner(m_path, 1h);
            runTask(runner.upsert(running));
            QVERIFY(runner.flush());
            QCOMPARE(runTask(reader.all()).first().status, JobStatus::running);
            // The runner sees its own job as it saved it.
            QCOMPARE(runTask(runner.all()).first().status, JobStatus::running);
        }
        QCOMPARE(runTask(reader.all()).first().status, JobStatus::paused);
        // What the file says is left alone until someone resumes the job.
        QCOMPARE(UploadJob::fromJson(Json::parse(readAll(m_path).toStdString()).at(0)).status, JobStatus::running);

        // Another store that runs a job the file still has as paused shows it running at once.
        JsonJobStore runner(m_path, 1h);
        runTask(runner.upsert(running.copyWith({.status = JobStatus::paused})));
        QVERIFY(runner.flush());
        runTask(runner.upsert(running));
        QCOMPARE(runTask(reader.all()).first().status, JobStatus::running);
        runTask(runner.upsert(running.copyWith({.status = JobStatus::complete})));
        QCOMPARE(runTask(reader.all()).first().status, JobStatus::paused);
    }

    void pendingChangeIsWrittenOnTeardown() {
        {
            JsonJobStore store(m_path, 1h);
            runTask(store.upsert(makeJob(QStringLiteral("a"), 0).copyWith({.ackedRanges = QList<ByteRange>{{0, 99}}})));
        }
        const QList<UploadJob> jobs = runTask(JsonJobStore(m_path).all());
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().ackedBytes(), qint64(100));
        QVERIFY(!QFileInfo::exists(JsonJobStore::temporaryPathFor(m_path)));
    }

    void failedFlushKeepsTheOldFile_data() {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("read-only folder") << Fault::readOnlyFolder;
        QTest::newRow("temporary file blocked") << Fault::temporaryBlocked;
        QTest::newRow("disk full") << Fault::diskFull;
    }

    void failedFlushKeepsTheOldFile() {
        QFETCH(Fault, fault);
        JsonJobStore store(m_path, kShortDelay);
        QSignalSpy flushed(&store, &JsonJobStore::flushed);
        runTask(store.upsert(makeJob(QStringLiteral("a"), 0)));
        QVERIFY(store.flush());
        const QByteArray before = readAll(m_path);
        const QString folder = QFileInfo(m_path).absolutePath();

        std::function<void()> undo;
        switch (fault) {
        case Fault::readOnlyFolder: {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            undo = [folder] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); };
            QFile probe(folder + QStringLiteral("/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                undo();
                QSKIP("folder permissions do not bind this user (root)");
            }
            break;
        }
        case Fault::temporaryBlocked:
            QVERIFY(QDir().mkpath(JsonJobStore::temporaryPathFor(m_path) + QStringLiteral("/x")));
            undo = [this] { QDir(JsonJobStore::temporaryPathFor(m_path)).removeRecursively(); };
            break;
        case Fault::diskFull: {
#ifdef Q_OS_UNIX
            // Files may not grow past the old file's size: the write of a bigger list fails midway.
            static rlimit saved{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = static_cast<rlim_t>(before.size());
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            undo = [] { setrlimit(RLIMIT_FSIZE, &saved); };
#else
            QSKIP("no file size limit on this platform");
#endif
            break;
        }
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not write job file .*previous")));
        runTask(store.upsert(makeJob(QStringLiteral("b"), 1).copyWith({.error = QString(4096, QLatin1Char('e'))})));
        const bool wrote = store.flush();
        undo();
        QVERIFY(!wrote);
        QCOMPARE(flushed.last().first().toBool(), false);
        QCOMPARE(readAll(m_path), before);
        QCOMPARE(idsOf(runTask(store.all())), (QStringList{"a", "b"}));

        // The next change writes everything, the failed change included.
        runTask(store.upsert(makeJob(QStringLiteral("c"), 2)));
        QVERIFY(flushed.wait());
        QCOMPARE(flushed.last().first().toBool(), true);
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "b", "c"}));
        QVERIFY(!QFileInfo::exists(JsonJobStore::temporaryPathFor(m_path)));
    }

    void lazyStoreCreatesItsStoreOnFirstUse() {
        int made = 0;
        LazyJobStore lazy([&] {
            ++made;
            return std::make_unique<JsonJobStore>(m_path, 1h);
        });
        QCOMPARE(made, 0);
        runTask(lazy.upsert(makeJob(QStringLiteral("a"), 0)));
        runTask(lazy.upsert(makeJob(QStringLiteral("b"), 1)));
        runTask(lazy.remove(QStringLiteral("a")));
        QCOMPARE(idsOf(runTask(lazy.all())), QStringList{"b"});
        QCOMPARE(made, 1);
    }

    void lazyStoreFactoryFailureFailsEveryOperation() {
        int made = 0;
        LazyJobStore lazy([&]() -> std::unique_ptr<JobStore> {
            ++made;
            throw std::runtime_error("no folder");
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(lazy.all()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(lazy.upsert(makeJob(QStringLiteral("a"), 0))));
        QCOMPARE(made, 1);
    }

    void applicationStoreLivesInTheDataFolder() {
        const QByteArray saved = qgetenv("LOFTBAY_CONFIG_DIR");
        qputenv("LOFTBAY_CONFIG_DIR", m_dir->filePath(QStringLiteral("cfg")).toUtf8());
        const QString expected = m_dir->filePath(QStringLiteral("cfg/jobs.json"));
        QCOMPARE(jobFilePath(), expected);
        {
            auto store = createJobStore();
            runTask(store->upsert(makeJob(QStringLiteral("a"), 0)));
        }
        qputenv("LOFTBAY_CONFIG_DIR", saved);
        QCOMPARE(idsInFile(expected), QStringList{"a"});
    }
};

QTEST_GUILESS_MAIN(JsonJobStoreTest)
#include "json_job_store_test.moc"
