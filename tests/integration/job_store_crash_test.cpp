// The job file shared by several processes: it survives a process killed while writing it (whatever moment
// the kill lands on, the file holds the last completed write or the one in progress, complete, never a torn
// mix); processes writing it at once lose none of each other's jobs; and a job one process runs is not run by
// another.
#include "domain/upload_job.h"
#include "infrastructure/engine/upload_engine.h"
#include "infrastructure/store/json_job_store.h"
#include "support/async.h"
#include "support/fake_portal_api.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <functional>

using namespace loftbay;
using namespace loftbay::test;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kJobs = 2000;
constexpr int kRanges = 16;
constexpr int kKills = 20;

struct FileState {
    bool complete = false;
    qint64 generation = -1;
    QString problem;
};

// Every job readable, all of them there, all from the same generation.
FileState inspect(const QString& path) {
    FileState state;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.problem = QStringLiteral("cannot open: ") + file.errorString();
        return state;
    }
    const QByteArray bytes = file.readAll();
    try {
        const Json list = Json::parse(bytes.constBegin(), bytes.constEnd());
        if (!list.is_array() || list.size() != kJobs) {
            state.problem = QStringLiteral("not a list of %1 jobs").arg(kJobs);
            return state;
        }
        for (const auto& item : list) {
            const UploadJob job = UploadJob::fromJson(item);
            const qint64 generation = job.error.value_or(QString()).section(QLatin1Char(' '), 1).toLongLong();
            if (state.generation == -1)
                state.generation = generation;
            if (generation != state.generation || job.ackedRanges.size() != kRanges) {
                state.problem = QStringLiteral("mixed generations %1 and %2").arg(state.generation).arg(generation);
                return state;
            }
        }
    } catch (const std::exception& e) {
        state.problem = QStringLiteral("%1 bytes, unreadable: %2").arg(bytes.size()).arg(QString::fromUtf8(e.what()));
        return state;
    }
    state.complete = true;
    return state;
}

// Reads the writer's output so far: the highest generation reported written, and whether a write has begun
// since.
struct Progress {
    qint64 flushed = 0;
    bool writing = false;
};

void follow(QProcess& writer, Progress& progress) {
    while (writer.canReadLine()) {
        const QByteArray line = writer.readLine().trimmed();
        if (line.startsWith("flushed ")) {
            progress.flushed = line.mid(8).toLongLong();
            progress.writing = false;
        } else if (line.startsWith("writing ")) {
            progress.writing = true;
        }
    }
}

// Waits for the writer's output until the condition holds.
bool waitFor(QProcess& writer, Progress& progress, const std::function<bool()>& done) {
    follow(writer, progress);
    while (!done()) {
        if (writer.state() != QProcess::Running || !writer.waitForReadyRead(20000))
            return false;
        follow(writer, progress);
    }
    return true;
}

} // namespace

class JobStoreCrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedWriterNeverLeavesATornFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("jobs.json"));
        qint64 known = 0; // generation last known to be on disk
        int midWrite = 0;

        for (int kill = 0; kill < kKills; ++kill) {
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(QStringLiteral(LOFTBAY_JOB_STORE_WRITER),
                         {path, QString::number(kJobs), QString::number(kRanges)});
            QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));

            // Once it has loaded the file and finished one write of its own, and started the next one...
            Progress progress{known, false};
            QVERIFY2(waitFor(writer, progress, [&] { return progress.flushed > known; }), "writer stopped early");
            QCOMPARE(progress.flushed, known + 1);
            QVERIFY2(waitFor(writer, progress, [&] { return progress.writing; }), "writer stopped early");

            // ...the kill lands a varying time into that write: serialising, writing, syncing or renaming. This
            // wait picks the moment of the kill; it does not wait for a condition.
            QEventLoop loop;
            QTimer::singleShot((kill * 17) % 100, &loop, &QEventLoop::quit);
            loop.exec();
            writer.kill(); // SIGKILL: no teardown, no flush
            QVERIFY(writer.waitForFinished(10000));
            follow(writer, progress);
            const qint64 reported = progress.flushed;
            // Its temporary file (named after its process) is left when the kill came mid-write.
            const QDir folder(dir.path());
            const QStringList temporaries = folder.entryList({QStringLiteral("jobs.json.tmp.*")}, QDir::Files);
            if (!temporaries.isEmpty())
                ++midWrite;
            for (const QString& name : temporaries)
                QFile::remove(folder.filePath(name));

            const FileState state = inspect(path);
            QVERIFY2(state.complete, qPrintable(QStringLiteral("after kill %1: %2").arg(kill).arg(state.problem)));
            // A reported write is on disk; at most the write in progress got further.
            QVERIFY2(state.generation == reported || state.generation == reported + 1,
                     qPrintable(QStringLiteral("file holds generation %1, writer reported %2")
                                    .arg(state.generation)
                                    .arg(reported)));
            known = state.generation;
        }
        qInfo("%d of %d kills left a temporary file behind (killed mid-write)", midWrite, kKills);
    }

    // Two processes each add their own jobs, writing the file after every one, at the same time: each write
    // takes the lock and merges into what the other left, so every job of both is there at the end.
    void concurrentWritersLoseNothing() {
        constexpr int kEach = 150;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("jobs.json"));
        std::array<QProcess, 2> writers;
        const QStringList prefixes{QStringLiteral("first"), QStringLiteral("second")};
        for (int i = 0; i < 2; ++i) {
            writers[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writers[i].start(QStringLiteral(LOFTBAY_JOB_STORE_WRITER),
                             {path, QStringLiteral("--add"), prefixes[i], QString::number(kEach)});
            QVERIFY2(writers[i].waitForStarted(), qPrintable(writers[i].errorString()));
        }
        // Both have read the (missing) file before either writes, so every write of theirs overlaps the other's.
        for (QProcess& writer : writers) {
            while (!writer.canReadLine())
                QVERIFY(writer.waitForReadyRead(20000));
            QCOMPARE(writer.readLine().trimmed(), QByteArray("ready"));
        }
        for (QProcess& writer : writers)
            writer.write("go\n");
        for (QProcess& writer : writers) {
            QVERIFY(writer.waitForFinished(120000));
            QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
            QCOMPARE(writer.exitCode(), 0);
        }

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QSet<QString> ids;
        for (const auto& item : Json::parse(bytes.constBegin(), bytes.constEnd()))
            ids.insert(UploadJob::fromJson(item).id);
        QCOMPARE(ids.size(), 2 * kEach);
        for (const QString& prefix : prefixes)
            for (int i = 0; i < kEach; ++i)
                QVERIFY2(ids.contains(QStringLiteral("%1-%2").arg(prefix).arg(i)), qPrintable(prefix));
    }

    // A job another process runs is refused here, before anything reaches the portal, and what that process
    // stored is left as it is.
    void jobRunningInAnotherProcessIsRefused() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("jobs.json"));
        QProcess runner;
        runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runner.start(QStringLiteral(LOFTBAY_JOB_STORE_WRITER), {path, QStringLiteral("--run"), QStringLiteral("j")});
        QVERIFY2(runner.waitForStarted(), qPrintable(runner.errorString()));
        while (!runner.canReadLine())
            QVERIFY(runner.waitForReadyRead(20000));
        QCOMPARE(runner.readLine().trimmed(), QByteArray("running"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        file.close();

        {
            JsonJobStore store(path, std::chrono::milliseconds(10));
            const QList<UploadJob> jobs = runTask(store.all());
            QCOMPARE(jobs.size(), 1);
            QCOMPARE(jobs.first().status, JobStatus::running);
            const UploadJob job = jobs.first();

            FakePortalApi api;
            int portalCalls = 0;
            api.onSelectPath = [&](QString) -> QCoro::Task<> {
                ++portalCalls;
                co_return;
            };
            UploadEngine engine(api, store);
            QStringList messages;
            connect(&engine, &UploadEngine::progress, this, [&](const JobProgress& event) {
                if (event.message)
                    messages << *event.message;
            });
            const UploadJob result = runTask(engine.run(job));
            const QString refusal =
                QStringLiteral("file-0.bin is being uploaded by another Loftbay window or loftbay-cli");
            QCOMPARE(result.status, JobStatus::failed);
            QCOMPARE(result.error, refusal);
            QCOMPARE(messages, QStringList{refusal});
            QCOMPARE(portalCalls, 0);
            // Nor is it queued here to run next.
            QVERIFY(expectError<JobRunningElsewhere>(store.upsert(job.copyWith({.status = JobStatus::queued}))));
            QVERIFY(store.flush());
            QCOMPARE(runTask(store.all()).first().status, JobStatus::running);
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
        file.close();

        runner.closeWriteChannel();
        QVERIFY(runner.waitForFinished(20000));
        QCOMPARE(runner.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(JobStoreCrashTest)
#include "job_store_crash_test.moc"
