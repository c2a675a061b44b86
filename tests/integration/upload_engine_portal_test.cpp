// The upload engine against a real loftbay-portal over HTTPS on loopback: complete uploads of every shape,
// resume after a stop and after a killed process, and the portal's faults. Timings are shrunk.
//
// Whatever happens, two things must hold at the end of every run: a complete upload is byte for byte the
// source, and the job never records a byte that the portal does not hold.
#include "domain/local_file_error.h"
#include "domain/portal_errors.h"
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/engine/ranges.h"
#include "infrastructure/engine/upload_engine.h"
#include "infrastructure/store/json_job_store.h"
#include "platform/files.h"
#include "support/async.h"
#include "support/memory_job_store.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"

#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kChunk = 65536;

QStringList engineLines;
QtMessageHandler previousHandler = nullptr;

void captureEngineLines(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "loftbay.engine")
        engineLines << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

EngineSettings fastSettings() {
    EngineSettings s;
    s.retryPolicy.baseMs = 20;
    s.retryPolicy.capMs = 200;
    s.tickInterval = 50ms;
    s.heartbeatInterval = 200ms;
    s.stallTimeout = 2s;
    s.chunkTimeout = 10s;
    s.probeInterval = 200ms;
    s.confirmTimeout = 3s;
    s.confirmPollPause = 100ms;
    s.fullCoverageGrace = 300ms;
    return s;
}

} // namespace

class UploadEnginePortalTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    QTemporaryDir files;
    std::shared_ptr<SessionManager> manager;
    std::unique_ptr<PortalApiHttp> api;
    Bootstrap bootstrap;
    MemoryJobStore store;
    QList<JobProgress> events;
    // Called with every event of the run in progress, and the engine, to act in the middle of a run.
    std::function<void(UploadEngine&, const JobProgress&)> onEvent;

    QString writeFile(const QString& name, const QByteArray& bytes) { return writeTestFile(files.path(), name, bytes); }

    UploadJob newJob(const QString& path, qint64 size, qint64 chunk = kChunk, int workers = 3) {
        UploadJob job;
        job.id = QStringLiteral("job-") + QFileInfo(path).fileName();
        job.root = bootstrap.roots.value(0).relativePath;
        job.companyId = bootstrap.roots.value(0).companyId;
        job.folder = QStringLiteral("engine");
        job.localPath = path;
        job.originalName = QFileInfo(path).fileName();
        job.size = size;
        job.chunkSize = chunk;
        job.concurrency = workers;
        return job;
    }

    UploadJob run(const UploadJob& job, EngineSettings settings = fastSettings()) {
        UploadEngine engine(*api, store, std::move(settings));
        connect(&engine, &UploadEngine::progress, this, [this, &engine](const JobProgress& e) {
            events.append(e);
            if (onEvent)
                onEvent(engine, e);
        });
        UploadJob result = runTask(engine.run(job), 120000);
        engine.dispose();
        return result;
    }

    // Runs a new one-worker job of the file with slowed chunks into `stopped`, stopping it once `acked` bytes are
    // acknowledged; the portal's faults and the event hook are cleared afterwards. False when the portal refused
    // to slow its chunks.
    bool runAndStopAfter(const QString& path, qint64 size, qint64 acked, UploadJob* stopped) {
        onEvent = [acked](UploadEngine& engine, const JobProgress& e) {
            if (e.job.ackedBytes() >= acked)
                engine.stop();
        };
        if (!portal.delayAfterBody(QStringLiteral("chunk"), 50, 1000))
            return false;
        *stopped = run(newJob(path, size, kChunk, 1));
        portal.clearFaults();
        onEvent = nullptr;
        return true;
    }

    QStringList messages() const {
        QStringList out;
        for (const auto& e : events)
            if (e.message)
                out << *e.message;
        return out;
    }

    nlohmann::json info(const UploadJob& job) { return portal.uploadInfo(job.storedName.value_or(QString())); }

    QByteArray portalBytes(const UploadJob& job) { return portal.uploadBytes(job.storedName.value_or(QString())); }

    // The job's recorded ranges lie within what the portal holds.
    bool recordsOnlyHeldBytes(const UploadJob& job) {
        QList<ByteRange> held;
        for (const auto& pair : info(job).value("ranges", nlohmann::json::array()))
            held.append({pair.at(0).get<qint64>(), pair.at(1).get<qint64>()});
        QList<ByteRange> both = held;
        both.append(job.ackedRanges);
        if (coveredBytes(both) == coveredBytes(held))
            return true;
        qWarning() << "job records" << rangesToJson(job.ackedRanges).dump().c_str() << "portal holds"
                   << rangesToJson(held).dump().c_str();
        return false;
    }

    int countLines(const QString& needle) const {
        int n = 0;
        for (const auto& line : engineLines)
            n += line.contains(needle);
        return n;
    }

private Q_SLOTS:
    void initTestCase() {
        QLoggingCategory::setFilterRules(QStringLiteral("loftbay.engine.debug=true"));
        previousHandler = qInstallMessageHandler(captureEngineLines);
        QVERIFY(portal.start());
        QVERIFY(files.isValid());
    }
    void init() {
        portal.clearFaults();
        manager = std::make_shared<SessionManager>(SessionManager::parseServer(portal.host()), QStringLiteral("dev"));
        api = std::make_unique<PortalApiHttp>(manager);
        bootstrap = runTask(manager->login(kSeedEmail, kSeedPassword));
        QVERIFY(!bootstrap.roots.isEmpty());
        portal.resetCounters();
        events.clear();
        engineLines.clear();
        onEvent = nullptr;
    }
    void cleanup() {
        onEvent = nullptr;
        api.reset();
        manager.reset();
    }

    void uploadsEveryShapeByteForByte_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("workers");
        QTest::newRow("empty") << qint64(0) << 2;
        QTest::newRow("one byte") << qint64(1) << 2;
        QTest::newRow("one chunk") << kChunk << 2;
        QTest::newRow("one chunk and a byte") << kChunk + 1 << 2;
        QTest::newRow("several chunks, several workers") << 7 * kChunk + 321 << 4;
    }
    void uploadsEveryShapeByteForByte() {
        QFETCH(qint64, size);
        QFETCH(int, workers);
        const QByteArray source = randomBytes(size, quint32(size));
        const QString path = writeFile(QStringLiteral("shape-%1.bin").arg(size), source);
        const UploadJob result = run(newJob(path, size, kChunk, workers));
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(info(result).value("status", std::string()), "complete");
        QCOMPARE(portalBytes(result), source);
        QCOMPARE(result.ackedRanges, (QList<ByteRange>{{0, size - 1}}));
        QCOMPARE(info(result).value("bytes_duplicate", -1), 0);
        QCOMPARE(store.find(result.id)->status, JobStatus::complete);
    }

    void resumeAfterStopSendsOnlyTheMissingRanges() {
        const qint64 size = 24 * kChunk + 99;
        const QByteArray source = randomBytes(size, 7);
        const QString path = writeFile(QStringLiteral("resume.bin"), source);
        const int workers = 3;
        // Slow answers so that the stop lands halfway.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 100, 1000));
        onEvent = [&](UploadEngine& engine, const JobProgress& e) {
            if (e.job.ackedBytes() >= size / 2)
                engine.stop();
        };
        const UploadJob stopped = run(newJob(path, size, kChunk, workers));
        QCOMPARE(stopped.status, JobStatus::paused);
        QCOMPARE(messages().last(), QStringLiteral("stopped"));
        QCOMPARE(portal.counter(QStringLiteral("stop")), 1);
        QVERIFY(recordsOnlyHeldBytes(stopped));
        QCOMPARE(info(stopped).value("status", std::string()), "paused");
        const qint64 sentBeforeStop = info(stopped).value("bytes_received", qint64(-1));

        portal.clearFaults();
        onEvent = nullptr;
        const UploadJob resumed = run(stopped);
        QCOMPARE(resumed.status, JobStatus::complete);
        QCOMPARE(portalBytes(resumed), source);
        const auto after = info(resumed);
        QCOMPARE(after.value("bytes_duplicate", qint64(-1)), 0);
        // Besides the file itself, only the chunks in flight at the stop went out twice (in part).
        QVERIFY2(after.value("bytes_received", qint64(0)) <= size + workers * kChunk,
                 qPrintable(QStringLiteral("received %1 of %2, %3 before the stop")
                                .arg(after.value("bytes_received", qint64(0)))
                                .arg(size)
                                .arg(sentBeforeStop)));
    }

    // A portal that answers the resume with ranges far past the file (to 2^62, from below 0) does not make the
    // engine plan chunks for them: the ranges are cut to the file and the upload completes byte for byte.
    void resumeRangesPastTheFileAreCutToIt() {
        const qint64 size = 6 * kChunk + 5;
        const QByteArray source = randomBytes(size, 31);
        const QString path = writeFile(QStringLiteral("huge-ranges.bin"), source);
        UploadJob stopped;
        QVERIFY(runAndStopAfter(path, size, 2 * kChunk, &stopped));
        QCOMPARE(stopped.status, JobStatus::paused);
        const qint64 huge = qint64(1) << 62;
        const nlohmann::json answer = {{"ok", true},
                                       {"upload_id", "u-hostile"},
                                       {"size", size},
                                       {"ranges_complete", {{-huge, -1}, {huge - 10, huge}}},
                                       {"ranges_needed", {{-5, huge}}}};
        QVERIFY(portal.fault(QStringLiteral("resume_upload"), QStringLiteral("replace_after_body"), 1,
                             {{"status", 200}, {"body", answer.dump()}}));
        events.clear();
        const UploadJob resumed = run(stopped);
        QCOMPARE(resumed.status, JobStatus::complete);
        QCOMPARE(portalBytes(resumed), source);
        const auto planned = std::find_if(events.begin(), events.end(), [](const JobProgress& e) {
            return e.message && e.message->startsWith("uploading ");
        });
        QVERIFY(planned != events.end());
        // The whole file, in chunks of the job's size: nothing beyond it was planned.
        QCOMPARE(*planned->message, QStringLiteral("uploading 7 chunk(s)"));
        QVERIFY(planned->job.ackedRanges.isEmpty());
    }

    void killedProcessLeavesAJobTheNextRunCompletes() {
        const qint64 size = 32 * kChunk;
        const QByteArray source = randomBytes(size, 11);
        const QString path = writeFile(QStringLiteral("killed.bin"), source);
        const QString jobsFile = files.filePath(QStringLiteral("killed-jobs.json"));
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 150, 1000));

        QProcess runner;
        runner.setProgram(QStringLiteral(LOFTBAY_ENGINE_RUNNER));
        runner.setArguments({portal.host(), kSeedEmail, kSeedPassword, jobsFile, path,
                             bootstrap.roots.value(0).relativePath, QString::number(kChunk), QStringLiteral("2")});
        runner.start();
        QVERIFY(runner.waitForStarted());
        // Kill it once some acknowledged ranges are on disk.
        bool killed = false;
        for (int i = 0; i < 400 && !killed; ++i) {
            runner.waitForReadyRead(100);
            runner.readAllStandardOutput();
            JsonJobStore peek(jobsFile);
            const QList<UploadJob> jobs = runTask(peek.all());
            if (!jobs.isEmpty() && jobs.first().ackedBytes() >= 4 * kChunk) {
                runner.kill(); // no teardown, no flush
                killed = true;
            }
        }
        QVERIFY(killed);
        QVERIFY(runner.waitForFinished(10000));
        portal.clearFaults();

        JsonJobStore reopened(jobsFile);
        const QList<UploadJob> jobs = runTask(reopened.all());
        QCOMPARE(jobs.size(), 1);
        const UploadJob left = jobs.first();
        // The file still says running; nobody runs it any more, so it is offered to be resumed.
        QCOMPARE(left.status, JobStatus::paused);
        QVERIFY(left.storedName);
        QVERIFY(left.ackedBytes() < size);
        QVERIFY(recordsOnlyHeldBytes(left));

        const UploadJob finished = run(left);
        QCOMPARE(finished.status, JobStatus::complete);
        QCOMPARE(portalBytes(finished), source);
        QCOMPARE(info(finished).value("bytes_duplicate", qint64(-1)), 0);
    }

    // Faults the workers get through by retrying; the upload completes all the same.
    void retriedFaultsStillComplete_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("diagnostic"); // a line the engine must have written
        QTest::newRow("connections dropped mid-chunk") << "drop"
                                                       << "transient: ";
        QTest::newRow("a burst of 503") << "503"
                                        << "transient: ";
        QTest::newRow("chunks rejected six times") << "reject"
                                                   << "gave up after 6 attempts";
        QTest::newRow("answer later than the stall time-out") << "stall"
                                                              << "no send progress for 2s (attempt 1)";
    }
    void retriedFaultsStillComplete() {
        QFETCH(QString, fault);
        QFETCH(QString, diagnostic);
        const qint64 size = 6 * kChunk + 5;
        const QByteArray source = randomBytes(size, 3);
        const QString path = writeFile(QStringLiteral("fault-%1.bin").arg(fault), source);
        const QString chunk = QStringLiteral("chunk");
        int workers = 2;
        if (fault == "drop")
            QVERIFY(portal.dropAfterBodyBytes(chunk, kChunk / 2, 3));
        if (fault == "503")
            QVERIFY(portal.fault(chunk, QStringLiteral("status"), 4, {{"status", 503}}));
        if (fault == "reject") {
            // One worker: the first range takes all six refusals, is parked, and goes through in the second pass.
            workers = 1;
            QVERIFY(portal.fault(chunk, QStringLiteral("status"), 6,
                                 {{"status", 200}, {"body", R"({"ok":false,"error":"chunk out of order"})"}}));
        }
        if (fault == "stall")
            QVERIFY(portal.delayAfterBody(chunk, 3000, 1));
        const UploadJob result = run(newJob(path, size, kChunk, workers));
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(portalBytes(result), source);
        QVERIFY2(countLines(diagnostic) >= 1, qPrintable(engineLines.join('\n')));
        if (fault == "reject") {
            QCOMPARE(countLines(QStringLiteral("retrying 1 parked chunk(s)")), 1);
            QCOMPARE(portal.counter(chunk), 7 + 6);
        }
    }

    // A rotated CSRF token is renewed, whether the upload root's selection or a chunk meets it first.
    void csrfRotationIsRenewedWithoutAnAttempt_data() {
        QTest::addColumn<bool>("beforeTheRun");
        QTest::newRow("after two chunks") << false;
        QTest::newRow("before the run") << true;
    }
    void csrfRotationIsRenewedWithoutAnAttempt() {
        QFETCH(bool, beforeTheRun);
        const qint64 size = 8 * kChunk;
        const QByteArray source = randomBytes(size, 5);
        const QString path = writeFile(QStringLiteral("csrf.bin"), source);
        if (beforeTheRun)
            QVERIFY(portal.rotateCsrf());
        else
            QVERIFY(portal.afterChunks(2, QStringLiteral("rotate_csrf")));
        const UploadJob result = run(newJob(path, size, kChunk, 2));
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(portalBytes(result), source);
        if (beforeTheRun)
            QCOMPARE(portal.counter(QStringLiteral("select_path")), 2);
        else
            QVERIFY(countLines(QStringLiteral("csrf stale; refreshing")) >= 1);
        QCOMPARE(countLines(QStringLiteral("(attempt")), 0);
    }

    void expiredSessionEndsAuthRequired() {
        const qint64 size = 8 * kChunk;
        const QByteArray source = randomBytes(size, 6);
        const QString path = writeFile(QStringLiteral("expired.bin"), source);
        QVERIFY(portal.afterChunks(2, QStringLiteral("expire_sessions")));
        // One worker: with two, the other chunk in flight when the sessions end may be refused or not,
        // depending on which request the portal finishes first.
        const UploadJob result = run(newJob(path, size, kChunk, 1));
        QCOMPARE(result.status, JobStatus::authRequired);
        QCOMPARE(result.error, QStringLiteral("Sign in again to continue"));
        QCOMPARE(events.last().phase, UploadPhase::authRequired);
        QCOMPARE(portal.counter(QStringLiteral("stop")), 0);
        QVERIFY(result.ackedBytes() >= 2 * kChunk);
        QVERIFY(recordsOnlyHeldBytes(result));
    }

    void outageWaitsOfflineAndUsesNoAttempt() {
        const qint64 size = 12 * kChunk;
        const QByteArray source = randomBytes(size, 8);
        const QString path = writeFile(QStringLiteral("outage.bin"), source);
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 50, 1000));
        bool wentOffline = false;
        onEvent = [&](UploadEngine&, const JobProgress& e) {
            if (!wentOffline && e.job.ackedBytes() >= 2 * kChunk) {
                wentOffline = true;
                QVERIFY(portal.goOffline(2));
            }
        };
        const UploadJob result = run(newJob(path, size, kChunk, 3));
        QVERIFY(wentOffline);
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(portalBytes(result), source);
        const QStringList m = messages();
        QVERIFY2(m.contains(QStringLiteral("offline, waiting for connection")), qPrintable(m.join('|')));
        QVERIFY(m.indexOf("offline, waiting for connection") < m.indexOf("connection restored"));
        QVERIFY(std::any_of(events.begin(), events.end(), [](auto& e) { return e.phase == UploadPhase::offline; }));
        QCOMPARE(countLines(QStringLiteral("(attempt")), 0);
    }

    // The local file changes under the engine.
    void changedLocalFileFailsTheJob_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("deleted before the run") << "deleted"
                                                << "Local file not found: ";
        QTest::newRow("grown before the run") << "grown"
                                              << "Local file size changed (";
        QTest::newRow("shortened during the upload") << "shortened"
                                                     << "Chunk body was ";
        QTest::newRow("appended to during the upload") << "appended"
                                                       << "changed-appended.bin has changed since its upload began";
        // Same size, same modification time, other bytes: only the identity on disk tells.
        QTest::newRow("replaced during the upload") << "replaced"
                                                    << "changed-replaced.bin has changed since its upload began";
    }
    void changedLocalFileFailsTheJob() {
        QFETCH(QString, change);
        QFETCH(QString, message);
        const qint64 size = 16 * kChunk;
        const QByteArray source = randomBytes(size, 9);
        const QString path = writeFile(QStringLiteral("changed-%1.bin").arg(change), source);
        if (change == "deleted")
            QFile::remove(path);
        if (change == "grown")
            QFile(path).resize(size + 1);
        bool refused = false; // the system kept the file from being replaced
        bool changed = false; // outside the block: the handler below runs during the upload, after it
        if (change == "shortened" || change == "appended" || change == "replaced") {
            QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 100, 1000));
            onEvent = [&](UploadEngine&, const JobProgress& e) {
                if (changed || e.job.ackedBytes() < kChunk)
                    return;
                changed = true;
                if (change == "shortened") {
                    QFile(path).resize(size / 4);
                } else if (change == "replaced") {
                    const QString other = writeFile(QStringLiteral("replacement.bin"), randomBytes(size, 10));
                    {
                        QFile file(other);
                        QVERIFY(file.open(QIODevice::ReadWrite));
                        QVERIFY(file.setFileTime(QFileInfo(path).lastModified(), QFileDevice::FileModificationTime));
                    } // closed, so that it can be moved on Windows
                    // As an editor saves: the new file takes the place of the one being read. Windows refuses
                    // that while the file is open (Wine always; Windows unless it may use POSIX semantics).
                    const auto failed = platform::replaceFileDurably(other.toStdString(), path.toStdString());
#ifdef Q_OS_WIN
                    refused = failed.has_value();
#else
                    QVERIFY2(!failed, failed ? failed->c_str() : "");
#endif
                } else {
                    QFile file(path);
                    QVERIFY(file.open(QIODevice::Append));
                    file.write("more");
                }
            };
        }
        const UploadJob result = run(newJob(path, size, kChunk, 2));
        if (refused) { // the file stayed as it was: it is sent whole
            QCOMPARE(result.status, JobStatus::complete);
            QCOMPARE(portalBytes(result), source);
            return;
        }
        QCOMPARE(result.status, JobStatus::failed);
        QVERIFY(std::none_of(events.begin(), events.end(),
                             [](const JobProgress& e) { return e.job.status == JobStatus::complete; }));
        QVERIFY2(result.error->startsWith(message), qPrintable(*result.error));
        QCOMPARE(messages().last(), *result.error);
        if (change == "deleted" || change == "grown")
            QCOMPARE(portal.counter(QStringLiteral("init")), 0);
        else
            QVERIFY(recordsOnlyHeldBytes(result));
    }

    // A file moved away while it is sent cannot be read: the run ends with the system's reason and keeps the
    // job resumable with what the portal acknowledged. Located where it went, it resumes and completes. (Put
    // back at its path it would be refused: the move shows in its change time, as a hidden edit would.)
    void fileMovedAwayDuringTheUploadStaysResumable() {
        const qint64 size = 16 * kChunk;
        const QByteArray source = randomBytes(size, 12);
        const QString path = writeFile(QStringLiteral("moved.bin"), source);
        const QString away = path + QStringLiteral(".away");
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 100, 1000));
        onEvent = [&](UploadEngine&, const JobProgress& e) {
            if (e.job.ackedBytes() >= kChunk && QFile::exists(path))
                QVERIFY(QFile::rename(path, away));
        };
        const UploadJob job = newJob(path, size, kChunk, 2);
        const UploadJob kept = run(job);
        // The system's reason, not a short chunk body; what was acknowledged stays recorded.
        QCOMPARE(kept.status, JobStatus::failed);
        QVERIFY(kept.error);
#ifdef Q_OS_WIN
        // The words are the system's own, and Wine's differ from Windows's.
        QVERIFY2(kept.error->startsWith(QStringLiteral("Cannot read %1: ").arg(path)), qPrintable(*kept.error));
#else
        QCOMPARE(*kept.error, QStringLiteral("Cannot read %1: No such file or directory").arg(path));
#endif
        QCOMPARE(*store.find(job.id), kept);
        QVERIFY(kept.ackedBytes() >= kChunk);
        QVERIFY(recordsOnlyHeldBytes(kept));

        onEvent = nullptr;
        portal.clearFaults();
        UploadJob located = kept;
        located.localPath = away;
        const UploadJob resumed = run(located);
        QCOMPARE(resumed.status, JobStatus::complete);
        QCOMPARE(portalBytes(resumed), source);
    }

    // Between a stop and a resume the file is edited in place with its size and modification time kept: in a
    // sampled block the samples tell, between them only the change time does. The resume is refused before any
    // byte is sent, and a new upload of it completes. Left alone, moved and located again, or recorded by a
    // version that kept no change time, it resumes.
    void resumeChecksTheFileFirst_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("untouched") << "untouched" << true;
        QTest::newRow("recorded without a change time") << "old-record" << true;
        QTest::newRow("moved and located again") << "moved" << true;
        QTest::newRow("edited in a sampled block") << "sampled" << false;
        QTest::newRow("edited between the samples") << "unsampled" << false;
    }
    void resumeChecksTheFileFirst() {
        QFETCH(QString, change);
        QFETCH(bool, resumes);
        const qint64 size = 64 * kChunk; // 4 MiB: sampled, not read whole
        const QByteArray source = randomBytes(size, 21);
        const QString path = writeFile(QStringLiteral("edited-%1.bin").arg(change), source);
        UploadJob stopped;
        QVERIFY(runAndStopAfter(path, size, 2 * kChunk, &stopped));
        QCOMPARE(stopped.status, JobStatus::paused);
        QVERIFY(stopped.content && stopped.content->ctimeNs);

        QByteArray edited = source;
        if (change == "old-record")
            stopped.content->ctimeNs.reset();
        if (change == "moved") {
            const QString moved = path + QStringLiteral(".moved");
            QVERIFY(QFile::rename(path, moved));
            stopped.localPath = moved;
        }
        if (change == "sampled" || change == "unsampled") {
            const qint64 at = change == "sampled" ? 0 : 1024 * 1024 + 4096;
            edited.replace(at, 4, "EDIT");
            QVERIFY(editKeepingModificationTime(path, at, "EDIT"));
        }
        portal.resetCounters();
        const UploadJob result = run(stopped);
        if (resumes) {
            QCOMPARE(result.status, JobStatus::complete);
            QCOMPARE(portalBytes(result), source);
            QCOMPARE(result.storedName, stopped.storedName); // resumed, not begun anew
            QCOMPARE(portal.counter(QStringLiteral("init")), 0);
            return;
        }
        QCOMPARE(result.status, JobStatus::failed);
        QCOMPARE(*result.error, QStringLiteral("%1 has changed since its upload began").arg(stopped.originalName));
        QCOMPARE(portal.counter(QStringLiteral("chunk")), 0);

        UploadJob again = newJob(path, size);
        again.id += QStringLiteral("-again");
        const UploadJob fresh = run(again);
        QCOMPARE(fresh.status, JobStatus::complete);
        QCOMPARE(portalBytes(fresh), edited);
    }

    void uploadThePortalAlreadyHoldsCompletesAtOnce() {
        const qint64 size = 3 * kChunk;
        const QByteArray source = randomBytes(size, 10);
        const QString path = writeFile(QStringLiteral("done-twice.bin"), source);
        UploadJob done = run(newJob(path, size));
        QCOMPARE(done.status, JobStatus::complete);
        portal.resetCounters();
        UploadJob again = done;
        again.ackedRanges = {{0, kChunk - 1}};
        const UploadJob result = run(again);
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(result.ackedRanges, (QList<ByteRange>{{0, size - 1}}));
        QCOMPARE(portal.counter(QStringLiteral("chunk")), 0);
    }

    // The portal holds other bytes than the job recorded: its view wins and only what it lacks is sent.
    void portalViewReplacesTheRecordedRanges_data() {
        QTest::addColumn<bool>("portalHoldsMore");
        QTest::newRow("portal lost a range") << false;
        QTest::newRow("portal holds more than recorded") << true;
    }
    void portalViewReplacesTheRecordedRanges() {
        QFETCH(bool, portalHoldsMore);
        const qint64 size = 10 * kChunk;
        const QByteArray source = randomBytes(size, 12);
        const QString path = writeFile(QStringLiteral("view-%1.bin").arg(portalHoldsMore), source);
        UploadJob stopped;
        QVERIFY(runAndStopAfter(path, size, 6 * kChunk, &stopped));
        QCOMPARE(stopped.status, JobStatus::paused);
        if (portalHoldsMore) {
            // The data bytes of the first six chunks are on the portal; the job remembers only two.
            stopped.ackedRanges = {{0, 2 * kChunk - 1}};
        } else {
            // The portal lost chunks 2 and 3 (the job still records them).
            QVERIFY(portal.setUploadRanges(*stopped.storedName, {{0, 2 * kChunk - 1}, {4 * kChunk, 6 * kChunk - 1}}));
        }
        QList<ByteRange> portalView;
        for (const auto& pair : info(stopped).value("ranges", nlohmann::json::array()))
            portalView.append({pair.at(0).get<qint64>(), pair.at(1).get<qint64>()});
        const qint64 before = info(stopped).value("bytes_received", qint64(0));
        events.clear();
        const UploadJob result = run(stopped);
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(portalBytes(result), source);
        // Exactly what the portal lacked went out, whatever the job had recorded.
        const qint64 sent = info(result).value("bytes_received", qint64(0)) - before;
        QCOMPARE(sent, size - coveredBytes(portalView));
        const auto planned = std::find_if(events.begin(), events.end(), [](const JobProgress& e) {
            return e.message && e.message->startsWith("uploading ");
        });
        QVERIFY(planned != events.end());
        QCOMPARE(planned->job.ackedRanges, portalView);
        if (!portalHoldsMore)
            QCOMPARE(portalView.value(0), (ByteRange{0, 2 * kChunk - 1}));
    }

    void confirmationThatNeverComesFails() {
        const qint64 size = 2 * kChunk;
        const QString path = writeFile(QStringLiteral("never.bin"), randomBytes(size, 13));
        QVERIFY(portal.statusOverride(QStringLiteral("incomplete"), 10000));
        const UploadJob result = run(newJob(path, size));
        QCOMPARE(result.status, JobStatus::failed);
        QCOMPARE(result.error, QStringLiteral("Server did not confirm completion in time"));
        QVERIFY(countLines(QStringLiteral("status=in_progress covered=%1/%1").arg(size)) >= 1);
        QVERIFY(recordsOnlyHeldBytes(result));
    }

    void pausedAnswerDuringConfirmationIsResumed() {
        const qint64 size = 3 * kChunk;
        const QByteArray source = randomBytes(size, 14);
        const QString path = writeFile(QStringLiteral("paused.bin"), source);
        QVERIFY(portal.statusOverride(QStringLiteral("paused"), 2));
        const UploadJob result = run(newJob(path, size));
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(portalBytes(result), source);
        QCOMPARE(portal.counter(QStringLiteral("resume_upload")), 2);
        // Each paused answer got the last mebibyte (here the whole file) once more.
        QCOMPARE(portal.counter(QStringLiteral("chunk")), 3 + 2);
    }

    void stopDuringAnOutageEndsPausedAtOnce() {
        const qint64 size = 12 * kChunk;
        const QString path = writeFile(QStringLiteral("stop-offline.bin"), randomBytes(size, 15));
        EngineSettings settings = fastSettings();
        settings.probeInterval = 500ms;
        bool wentOffline = false;
        onEvent = [&](UploadEngine& engine, const JobProgress& e) {
            if (!wentOffline && e.job.ackedBytes() >= 2 * kChunk) {
                wentOffline = true;
                QVERIFY(portal.goOffline(600));
            }
            if (e.phase == UploadPhase::offline && e.message)
                engine.stop();
        };
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 50, 1000));
        const UploadJob result = run(newJob(path, size, kChunk, 3), settings);
        portal.goOnline();
        QCOMPARE(result.status, JobStatus::paused);
        QCOMPARE(messages().last(), QStringLiteral("stopped"));
        QCOMPARE(countLines(QStringLiteral("gave up")), 0);
        QVERIFY(recordsOnlyHeldBytes(result));
    }
};

QTEST_GUILESS_MAIN(UploadEnginePortalTest)
#include "upload_engine_portal_test.moc"
