// The job file survives a process killed while writing it: whatever moment the kill lands on, the file holds
// the last completed write or the one in progress, complete, never a torn mix.
#include "domain/upload_job.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace loftbay;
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
};

QTEST_GUILESS_MAIN(JobStoreCrashTest)
#include "job_store_crash_test.moc"
