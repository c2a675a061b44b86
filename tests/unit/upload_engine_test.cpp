// The upload engine and its chunk workers against a scripted portal: planning, every failure kind, stop,
// outages and the confirmation of completion. Timings are shrunk; nothing here asserts a duration.
#include "domain/portal_errors.h"
#include "infrastructure/engine/ranges.h"
#include "infrastructure/engine/upload_engine.h"
#include "support/async.h"
#include "support/fake_portal_api.h"
#include "support/memory_job_store.h"
#ifdef Q_OS_UNIX
#include "support/wall_clock_shift.h"
#endif
#include "util/gate.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <optional>

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;

namespace {

// Delays are cut to milliseconds so that retries, stalls and timeouts play out within a test.
// Their order still matters: a stall (300 ms) must be noticed well before the chunk timeout (5 s),
// and the full coverage grace (100 ms) has to fit several times into the confirmation limit (1500
// ms).
EngineSettings fastSettings() {
    EngineSettings s;
    s.retryPolicy.baseMs = 2;
    s.retryPolicy.capMs = 20;
    s.tickInterval = 20ms;
    s.heartbeatInterval = 50ms;
    // A send that hangs costs this long per attempt. The stalled row below makes 12 of them, about
    // 3.6 s in all.
    s.stallTimeout = 300ms;
    s.chunkTimeout = 5s;
    s.probeInterval = 30ms;
    s.confirmTimeout = 1500ms;
    s.confirmPollPause = 20ms;
    s.fullCoverageGrace = 100ms;
    return s;
}

// Waits until the gate fires, then fails as a cancelled send does.
QCoro::Task<ChunkAck> hangUntilCancelled(Gate* cancel) {
    co_await cancel->wait();
    // Throwing instead of returning matters: a normal return would count as an acknowledgement of
    // a range that never arrived.
    throw CancelledError();
}

// A coroutine of its own, so that a handler without co_await can return it directly. Some tests
// pass 0 as the received count and still see the range recorded as acknowledged, so the engine
// goes by the range it sent and not by this number.
QCoro::Task<ChunkAck> ackNow(qint64 received) {
    co_return ChunkAck{received};
}

// Answers once the gate fires, or after `atMost` when it does not.
QCoro::Task<ChunkAck> ackOnceFired(Gate* gate, std::chrono::milliseconds atMost, qint64 received) {
    co_await gate->wait(atMost);
    co_return ChunkAck{received};
}

} // namespace

// Each test scripts the portal through the handlers of the fake api, runs a job on a real
// UploadEngine and then compares several records: the job the run returns, the copy in the store,
// the progress events and the list of sends. The engine works on the event loop of the test
// thread, so the handlers and counters need no locking.
class UploadEngineTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Engines take api and store by reference. They are locals of a test or of runJob, so they are
    // gone before init replaces these two objects for the next test.
    std::unique_ptr<FakePortalApi> api;
    std::unique_ptr<MemoryJobStore> store;
    QList<JobProgress> events;
    // Every chunk attempt: the range and the 1-based worker id.
    QList<QPair<ByteRange, int>> sends;
    // Counts calls to the portal's stop, not calls to engine.stop(). Two of the latter in one run
    // still give one here.
    int stopCalls = 0;
    int heartbeats = 0;
    // Not reset by init, so it says something about the current test only once heartbeats is above
    // zero.
    HeartbeatMetrics lastMetrics;

    // The file is opened truncated and then grown with resize, so no content is written even for
    // sizes of several megabytes. The name depends on the size alone: two jobs of the same size
    // share one file.
    QString writeFile(qint64 size) {
        const QString path = dir.filePath(QStringLiteral("source-%1.bin").arg(size));
        QFile file(path);
        // QVERIFY returns without a value and cannot be used in a helper that returns a string,
        // hence qFatal.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The job has no storedName, which makes the engine start a new upload through onInit. Tests
    // of a resume fill it in. The id is always job-1, so a test with two jobs has to change it on
    // the second.
    UploadJob makeJob(qint64 size, qint64 chunk, int workers) {
        UploadJob job;
        job.id = QStringLiteral("job-1");
        job.root = QStringLiteral("acme/uploads");
        job.localPath = writeFile(size);
        job.originalName = QStringLiteral("clip.bin");
        job.size = size;
        job.chunkSize = chunk;
        job.concurrency = workers;
        return job;
    }

    // Events without a message are left out, so a position in this list is not a position in
    // events.
    QStringList messages() const {
        QStringList out;
        for (const auto& e : events)
            if (e.message)
                out << *e.message;
        return out;
    }

    // Counts exact matches only. In a file of 3 MiB, a send of the last 10 bytes does not count as
    // an attempt at the last 1 MiB chunk. Handlers append to sends before they ask, so the number
    // they get includes the attempt in progress.
    int attemptsOf(const ByteRange& range) const {
        int n = 0;
        for (const auto& s : sends)
            n += s.first == range;
        return n;
    }

    // Runs the job to its end on a fresh engine, recording every event.
    UploadJob runJob(const UploadJob& job, EngineSettings settings = fastSettings(),
                     std::function<void(UploadEngine&)> started = {}) {
        UploadEngine engine(*api, *store, std::move(settings));
        // Connected before run is called, because the run emits its first events, such as
        // "preparing", before the caller gets control back.
        connect(&engine, &UploadEngine::progress, this, [this](const JobProgress& e) { events.append(e); });
        // A QCoro task starts at once and runs to its first suspension here. The started hook
        // therefore meets an engine that is already at work, and a connection made in it can miss
        // the earliest events.
        auto task = engine.run(job);
        if (started)
            started(engine);
        UploadJob result = runTask(std::move(task));
        engine.dispose();
        // A leftover job would make the engine refuse its next run as busy, so every test that
        // goes through here checks for it.
        if (engine.currentJob())
            qFatal("engine still holds a job after its run");
        return result;
    }

private Q_SLOTS:
    // Runs before each test function and before each data row. The handlers set here describe a
    // portal where everything works; a test replaces just those it is about.
    void init() {
        QVERIFY(dir.isValid());
        events.clear();
        sends.clear();
        stopCalls = 0;
        heartbeats = 0;
        store = std::make_unique<MemoryJobStore>();
        api = std::make_unique<FakePortalApi>();
        // The "no root" row gets its failure from this handler: the engine passes the empty root
        // on, and the FatalError thrown here becomes the error of the job.
        api->onSelectPath = [](QString root) -> QCoro::Task<> {
            if (root.isEmpty())
                throw FatalError(QStringLiteral("relative_path is required"));
            co_return;
        };
        api->onInit = [](QString, qint64, qint64, int, std::optional<QString>, QString) -> QCoro::Task<InitResult> {
            co_return InitResult{QStringLiteral("up-1"), QStringLiteral("stored-1"), QStringLiteral("db-1")};
        };
        api->onSendChunk = [this](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                                  Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            // Recorded before the answer. Handlers that replace this one do the same, so failed
            // attempts are counted too.
            sends.append({range, worker});
            return ackNow(range.end + 1);
        };
        // Complete from the first call: a new upload is confirmed by its first poll, and a resumed
        // one ends before it sends anything.
        api->onStatus = [](QString) -> QCoro::Task<UploadStatus> {
            co_return UploadStatus{.status = QStringLiteral("complete"), .complete = true};
        };
        api->onStop = [this](QString) -> QCoro::Task<qint64> {
            ++stopCalls;
            co_return 0;
        };
        api->onHeartbeat = [this](QString, QString, HeartbeatMetrics metrics) -> QCoro::Task<> {
            ++heartbeats;
            lastMetrics = metrics;
            co_return;
        };
    }

    void localChecksFailBeforeAnyChunk_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("file deleted") << "deleted"
                                      << "Local file not found: ";
        // The job records 100 bytes when it is made, and the file is then grown to 101, which
        // gives the two numbers in the message.
        QTest::newRow("file grew") << "grew"
                                   << "Local file size changed (101 != 100); cannot resume";
        QTest::newRow("no root") << "root"
                                 << "relative_path is required";
    }
    void localChecksFailBeforeAnyChunk() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        // The job is made intact and damaged afterwards, since makeJob itself writes the file.
        UploadJob job = makeJob(100, 40, 2);
        if (fault == "deleted")
            QFile::remove(job.localPath);
        if (fault == "grew")
            QFile(job.localPath).resize(101);
        if (fault == "root")
            job.root.clear();
        // Failures of this kind come back as a job with status failed and an error text; the run
        // does not throw.
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::failed);
        // The path lies in a temporary folder, so it is known only here and not in the data table.
        const QString expected = fault == "deleted" ? message + job.localPath : message;
        QCOMPARE(result.error, expected);
        QCOMPARE(store->find(job.id)->status, JobStatus::failed);
        QCOMPARE(messages().first(), QStringLiteral("preparing"));
        QCOMPARE(messages().last(), expected);
        QVERIFY(sends.isEmpty());
    }

    void opensInTheJobsRootAndTenant_data() {
        QTest::addColumn<std::optional<QString>>("tenant");
        QTest::newRow("job of a tenant") << std::optional<QString>(QStringLiteral("7"));
        QTest::newRow("job of a portal without tenants") << std::optional<QString>();
    }
    void opensInTheJobsRootAndTenant() {
        QFETCH(std::optional<QString>, tenant);
        UploadJob job = makeJob(3000, 1000, 2);
        job.owner = JobOwner{.server = QStringLiteral("portal.test"), .tenantId = tenant};
        QCOMPARE(runJob(job).status, JobStatus::complete);
        // One entry although two workers send three chunks: the target is opened once per run. A
        // job without a tenant opens it with an empty tenant id.
        QCOMPARE(api->targets, (QList<UploadTarget>{{.root = job.root, .tenantId = tenant.value_or(QString())}}));
    }

    void newUploadSendsEachChunkOnceAndCompletes() {
        const UploadJob job = makeJob(10 * 1000, 1000, 3);
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(result.storedName, QStringLiteral("stored-1"));
        QCOMPARE(result.uploadId, QStringLiteral("up-1"));
        QCOMPARE(result.dbId, QStringLiteral("db-1"));
        // Range ends are inclusive. The ten acknowledged chunks, from [0,999] to [9000,9999], have
        // been merged into one range.
        QCOMPARE(result.ackedRanges, (QList<ByteRange>{{0, 9999}}));
        QVERIFY(!result.error);
        QVERIFY(result.durationSec && result.rateMbps);
        // The returned job and the stored one must match in every compared field, so the final
        // result has been saved before the run ends.
        QCOMPARE(*store->find(job.id), result);

        QCOMPARE(sends.size(), 10);
        QList<ByteRange> sent;
        for (const auto& s : sends) {
            sent << s.first;
            QVERIFY(s.second >= 1 && s.second <= 3);
        }
        // Ten sends of at most 1000 bytes that together cover 10000 leave no room for a repeat or
        // an overlap, so the count above and this line prove that each chunk went out once.
        QCOMPARE(mergeRanges(sent), (QList<ByteRange>{{0, 9999}}));
        QCOMPARE(messages(), (QStringList{"preparing", "uploading 10 chunk(s)", "confirming with server", "complete"}));
        const JobProgress& last = events.last();
        QCOMPARE(last.phase, UploadPhase::complete);
        QCOMPARE(last.overall->doneChunks, 10);
        QCOMPARE(last.workers.size(), 3);
        int done = 0;
        for (const auto& w : last.workers)
            done += w.done;
        // Only the sum is fixed. How the ten chunks are shared among the three workers depends on
        // scheduling.
        QCOMPARE(done, 10);
        // A lower bound, since the number of heartbeats depends on how long the run takes.
        QVERIFY(heartbeats >= 1);
        QCOMPARE(lastMetrics.activeWorkers, 3);
        QCOMPARE(stopCalls, 0);
    }

    void everyAcknowledgementIsSavedBeforeTheNext() {
        const UploadJob job = makeJob(4000, 1000, 2);
        QList<qint64> covered;
        api->onSendChunk = [&](QString, ByteRange range, qint64, int, QString, std::function<void(qint64)>, Gate*,
                               std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            // Read from the store as a send starts, so each entry is the coverage a resume would
            // find if the process ended at that moment. Two workers can start on the same
            // coverage, which is_sorted accepts.
            covered << coveredBytes(store->find(job.id)->ackedRanges);
            return ackNow(range.end + 1);
        };
        runJob(job);
        // Concurrent acknowledgements never overwrite each other: the stored coverage only grows.
        QVERIFY(std::is_sorted(covered.begin(), covered.end()));
        // The last acknowledgement has no send after it to sample its effect, so it is checked
        // here.
        QCOMPARE(coveredBytes(store->find(job.id)->ackedRanges), 4000);
    }

    void resumeSendsOnlyWhatThePortalLacks() {
        UploadJob job = makeJob(10485760, 4194304, 2);
        job.storedName = QStringLiteral("stored-9");
        job.ackedRanges = {{0, 9999999}}; // claims more than the portal holds: the portal's view wins
        int statusCalls = 0;
        api->onStatus = [&](QString) -> QCoro::Task<UploadStatus> {
            // The first call comes as the resume starts and must not say complete, or the engine
            // would end there without asking which ranges are needed. The second call is the
            // confirmation.
            ++statusCalls;
            const bool done = statusCalls > 1;
            co_return UploadStatus{.status = done ? QStringLiteral("complete") : QStringLiteral("in_progress"),
                                   .complete = done};
        };
        api->onResumeUpload = [](QString) -> QCoro::Task<ResumeInfo> {
            co_return ResumeInfo{.uploadId = QStringLiteral("up-9"),
                                 .size = 10485760,
                                 .rangesComplete = {{0, 4194303}},
                                 .rangesNeeded = {{4194304, 10485759}}};
        };
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::complete);
        QList<ByteRange> sent;
        for (const auto& s : sends)
            sent << s.first;
        // Two workers send at the same time, so the order of the sends is not part of the
        // contract.
        std::sort(sent.begin(), sent.end(), [](auto a, auto b) { return a.start < b.start; });
        // The needed range is cut into chunks from its own start: 4194304 + 4194304 - 1 = 8388607
        // ends the first, and the remaining 2097152 bytes form a shorter second one.
        QCOMPARE(sent, (QList<ByteRange>{{4194304, 8388607}, {8388608, 10485759}}));
        // The planning event carries the job after the portal's view has replaced the local claim
        // and before a new acknowledgement is added, which makes it the place to check that
        // replacement.
        const auto planned = std::find_if(events.begin(), events.end(), [](const JobProgress& e) {
            return e.message == QStringLiteral("uploading 2 chunk(s)");
        });
        QVERIFY(planned != events.end());
        QCOMPARE(planned->job.ackedRanges, (QList<ByteRange>{{0, 4194303}}));
        QCOMPARE(planned->job.uploadId, QStringLiteral("up-9"));
        // Progress counts bytes and not chunks: 4194304 of 10485760 is 0.4, while one chunk of
        // three would be 0.33.
        QCOMPARE(planned->overall->fraction, 0.4);
    }

    void resumeEndsAtOnceWhenThePortalIsComplete() {
        UploadJob job = makeJob(5000, 1000, 2);
        job.storedName = QStringLiteral("stored-9");
        job.ackedRanges = {{0, 999}};
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::complete);
        // The stored claim covered only the first 1000 bytes. The portal's word that the upload is
        // complete extends it to the whole file.
        QCOMPARE(result.ackedRanges, (QList<ByteRange>{{0, 4999}}));
        // Nothing was sent in this run, so there is no duration to report.
        QVERIFY(!result.durationSec);
        QVERIFY(sends.isEmpty());
    }

    void resumeOfAnotherSizeFails() {
        UploadJob job = makeJob(5000, 1000, 2);
        job.storedName = QStringLiteral("stored-9");
        // The default status is not complete, which leads the engine on to the resume call and its
        // size.
        api->onStatus = [](QString) -> QCoro::Task<UploadStatus> { co_return UploadStatus{}; };
        api->onResumeUpload = [](QString) -> QCoro::Task<ResumeInfo> { co_return ResumeInfo{.size = 6000}; };
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::failed);
        QCOMPARE(result.error, QStringLiteral("Server size 6000 != local 5000"));
    }

    void emptyFileGoesStraightToConfirmation() {
        const UploadJob result = runJob(makeJob(0, 1000, 2));
        QCOMPARE(result.status, JobStatus::complete);
        // With inclusive ends, a file of size 0 is the range from 0 to size - 1 = -1, so full
        // coverage of nothing still has an entry.
        QCOMPARE(result.ackedRanges, (QList<ByteRange>{{0, -1}}));
        QVERIFY(sends.isEmpty());
        QVERIFY(messages().contains(QStringLiteral("uploading 0 chunk(s)")));
    }

    // A range that keeps failing uses 6 attempts, is parked, and gets 6 more in the second pass.
    void failingRangeIsGivenUpParkedAndRetriedOnce_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("rejected") << "rejected";
        QTest::newRow("transient while the portal answers") << "transient";
        QTest::newRow("stalled") << "stall";
    }
    void failingRangeIsGivenUpParkedAndRetriedOnce() {
        QFETCH(QString, kind);
        // Four chunks, of which just the second, [100,199], fails. The others show that one bad
        // range holds up neither its neighbours nor the rest of the queue.
        const UploadJob job = makeJob(400, 100, 2);
        const ByteRange bad{100, 199};
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate* cancel, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sends.append({range, worker});
            if (range != bad)
                return ackNow(0);
            // This send ends when the engine fires the cancel gate after the stall timeout, and
            // the resulting CancelledError has to count as a failed attempt, not as a stop.
            if (kind == "stall")
                return hangUntilCancelled(cancel);
            // The kind is a parameter and not a capture on purpose. A coroutine keeps copies of
            // its parameters, while captures live in the lambda object, which is destroyed at the
            // end of this statement.
            return [](QString kind) -> QCoro::Task<ChunkAck> {
                if (kind == "rejected")
                    throw ChunkRejected(QStringLiteral("bad chunk"));
                throw TransientError(QStringLiteral("HTTP 503"), 503);
            }(kind);
        };
        // An answering status call is what separates a bad chunk from an outage. Since it succeeds
        // here, the HTTP 503 of the transient row uses up attempts instead of putting the run
        // offline.
        api->onStatus = [](QString) -> QCoro::Task<UploadStatus> { co_return UploadStatus{.status = "in_progress"}; };
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::failed);
        QCOMPARE(result.error, QStringLiteral("Upload incomplete: 1 chunk(s) failed, e.g. [100,199]"));
        // 6 attempts in the first pass and 6 in the second.
        QCOMPARE(attemptsOf(bad), 12);
        for (const ByteRange& good : {ByteRange{0, 99}, ByteRange{200, 299}, ByteRange{300, 399}})
            QCOMPARE(attemptsOf(good), 1);
        // Every acknowledged range is kept for a later resume.
        QCOMPARE(result.ackedRanges, (QList<ByteRange>{{0, 99}, {200, 399}}));
    }

    void threeParkedRangesAreNamedByTheFirst() {
        // A single worker makes the order of parking certain: 0, then 200, then 400, so the error
        // has to name [0,99].
        const UploadJob job = makeJob(500, 100, 1);
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sends.append({range, worker});
            // This handler is a plain function, so the exception leaves the call itself and no
            // task exists yet. In the test above it comes out of the returned task. Both have to
            // end as a failed attempt.
            if (range.start % 200 == 0) // 0, 200 and 400 always fail
                throw ChunkRejected();
            return ackNow(0);
        };
        const UploadJob result = runJob(job);
        QCOMPARE(result.error, QStringLiteral("Upload incomplete: 3 chunk(s) failed, e.g. [0,99]"));
    }

    void parkedRangeThatSucceedsInTheSecondPassCompletes() {
        const UploadJob job = makeJob(300, 100, 2);
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sends.append({range, worker});
            // The count includes the current send, so attempts 1 to 6 are rejected and the range
            // is parked. Attempt 7, the first of the second pass, is acknowledged.
            if (range.start == 0 && attemptsOf(range) <= 6)
                throw ChunkRejected();
            return ackNow(0);
        };
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(attemptsOf({0, 99}), 7);
    }

    // A renewed CSRF token is not the chunk's fault: the first renewals in a row use no attempt (the range is
    // not parked, so it is done before the next range starts). A portal that rejects every fresh token ends
    // the range as failed instead of looping.
    void csrfRenewal_data() {
        QTest::addColumn<int>("csrfRejections"); // -1: every time
        QTest::addColumn<int>("chunkRejections");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<int>("expectedSends"); // of the first range
        // Three rejections, each followed by a renewal, and then one send that succeeds: 3 + 1 =
        // 4.
        QTest::newRow("a rotation") << 3 << 0 << true << 4;
        // 3 free renewals, 5 counted failures and a success make 9. Five is one short of the six
        // attempts of a pass, so if any of the renewals were counted, the range would be parked.
        QTest::newRow("renewals, then five counted failures") << 3 << 5 << true << 9;
        // Each pass takes 3 free renewals and 6 counted attempts, 9 sends, and the range gets two
        // passes: 18. The free renewals are granted anew in the second pass.
        QTest::newRow("every fresh token rejected") << -1 << 0 << false << 18;
    }
    void csrfRenewal() {
        QFETCH(int, csrfRejections);
        QFETCH(int, chunkRejections);
        QFETCH(bool, completes);
        QFETCH(int, expectedSends);
        // With one worker, the second range starts only when the first is done or parked, which is
        // what the check on the last send relies on.
        const UploadJob job = makeJob(200, 100, 1);
        int refreshes = 0;
        api->onRefreshAuth = [&]() -> QCoro::Task<> {
            ++refreshes;
            co_return;
        };
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sends.append({range, worker});
            const int n = attemptsOf(range);
            // The second argument of AuthError says that a new token may help, so the engine calls
            // onRefreshAuth and sends the range again instead of ending the run.
            if (range.start == 0 && (csrfRejections < 0 || n <= csrfRejections))
                throw AuthError(QStringLiteral("CSRF token invalid"), true);
            if (range.start == 0 && n <= csrfRejections + chunkRejections)
                throw ChunkRejected(QStringLiteral("bad chunk"));
            return ackNow(0);
        };
        const UploadJob result = runJob(job);
        QCOMPARE(attemptsOf({0, 99}), expectedSends);
        if (completes) {
            QCOMPARE(result.status, JobStatus::complete);
            QCOMPARE(refreshes, csrfRejections);
            // A parked first range would be retried after this one and would then be the last
            // send.
            QCOMPARE(sends.last().first, (ByteRange{100, 199})); // never parked
        } else {
            QCOMPARE(result.status, JobStatus::failed);
            QCOMPARE(result.error, QStringLiteral("Upload incomplete: 1 chunk(s) failed, e.g. [0,99]"));
            // Rejections that use an attempt are still followed by a renewal, so the number of
            // renewals equals the number of sends.
            QCOMPARE(refreshes, expectedSends);
        }
    }

    // The network goes down while chunks are sent, or while a rotated CSRF token is renewed: either way the
    // workers wait for it without using attempts.
    void outageWaitsForTheNetworkWithoutUsingAttempts_data() {
        QTest::addColumn<bool>("whileRenewingToken");
        QTest::newRow("chunks fail") << false;
        QTest::newRow("the token renewal fails") << true;
    }
    void outageWaitsForTheNetworkWithoutUsingAttempts() {
        QFETCH(bool, whileRenewingToken);
        const UploadJob job = makeJob(400, 100, 2);
        bool down = true;
        bool staleToken = whileRenewingToken;
        int probes = 0;
        api->onRefreshAuth = [&]() -> QCoro::Task<> {
            if (down)
                throw TransientError(QStringLiteral("Network error: refused"));
            staleToken = false;
            co_return;
        };
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sends.append({range, worker});
            // Checked before the network, so that in the token row the chunk fails for its token
            // and the renewal is the call that meets the outage.
            if (staleToken)
                throw AuthError(QStringLiteral("Invalid CSRF token"), true);
            if (down)
                throw TransientError(QStringLiteral("Network error during chunk: refused"));
            return ackNow(0);
        };
        api->onStatus = [&](QString) -> QCoro::Task<UploadStatus> {
            // Counts only while the network is down: calls 1 to 4 throw, and the fifth clears the
            // flag and is answered. After that the same handler confirms completion.
            if (down && ++probes >= 5)
                down = false; // the fifth status call gets through
            if (down)
                throw TransientError(QStringLiteral("refused"));
            co_return UploadStatus{.status = "complete", .complete = true};
        };
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::complete);
        const QStringList m = messages();
        // Two workers run into the same outage, but it is announced once and ended once.
        QCOMPARE(m.count(QStringLiteral("offline, waiting for connection")), 1);
        QCOMPARE(m.count(QStringLiteral("connection restored")), 1);
        QVERIFY(m.indexOf("offline, waiting for connection") < m.indexOf("connection restored"));
        QVERIFY(std::any_of(events.begin(), events.end(), [](auto& e) { return e.phase == UploadPhase::offline; }));
        // No attempt was used: no worker was ever marked as retrying.
        for (const JobProgress& e : events)
            for (const WorkerStats& w : e.workers)
                QVERIFY(!w.retrying);
        // Each range failed at most once before the outage was noticed (and once more for the stale token
        // after it), then went through.
        for (const auto& range : splitFile(400, 100))
            QVERIFY(attemptsOf(range) <= (whileRenewingToken ? 3 : 2));
    }

    // A stop during an outage ends the run while its probe loop waits for its next probe. The next run on the
    // same engine has a working network: that loop must neither probe for it nor announce a connection it
    // never lost.
    void nextRunSeesNoProbeOfTheLastOne() {
        EngineSettings settings = fastSettings();
        // Long enough for the stop to arrive while the probe loop sleeps, and short enough for a
        // leftover loop to wake during the second run.
        settings.probeInterval = 200ms;
        UploadEngine engine(*api, *store, settings);
        bool down = true;
        bool secondRunSending = false;
        int statusWhileSending = 0;
        Gate probed;
        // This coroutine reads its captures after it resumes, so the lambda is a local of the test
        // and outlives both runs.
        auto holdUntilProbed = [&]() -> QCoro::Task<ChunkAck> {
            // Long enough for a loop left over from the first run to probe.
            secondRunSending = true;
            // A probe ends the wait early. Without one it lasts the full 2 s, which is ten probe
            // intervals.
            co_await probed.wait(2s);
            secondRunSending = false;
            co_return ChunkAck{1000};
        };
        api->onSendChunk = [&](QString, ByteRange, qint64, int, QString, std::function<void(qint64)>, Gate*,
                               std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            if (down)
                throw TransientError(QStringLiteral("Network error during chunk: refused"));
            return holdUntilProbed();
        };
        api->onStatus = [&](QString) -> QCoro::Task<UploadStatus> {
            if (down)
                throw TransientError(QStringLiteral("refused"));
            // Only calls made while the chunk is in flight are counted. The confirmation poll of
            // the second run comes after the flag is cleared.
            if (secondRunSending) {
                ++statusWhileSending;
                probed.fire();
            }
            co_return UploadStatus{.status = "complete", .complete = true};
        };
        connect(&engine, &UploadEngine::progress, this, [&](const JobProgress& e) {
            events.append(e);
            // Stops from inside the progress event, so the run ends in the outage with its next
            // probe still ahead.
            if (e.phase == UploadPhase::offline)
                engine.stop();
        });
        const UploadJob first = runTask(engine.run(makeJob(1000, 1000, 1)));
        QCOMPARE(first.status, JobStatus::paused);

        down = false;
        events.clear();
        UploadJob job = makeJob(1000, 1000, 1);
        job.id = QStringLiteral("job-2");
        const UploadJob second = runTask(engine.run(job));
        QCOMPARE(second.status, JobStatus::complete);
        QCOMPARE(statusWhileSending, 0);
        QVERIFY2(!messages().contains(QStringLiteral("connection restored")), qPrintable(messages().join('|')));
        QVERIFY(std::none_of(events.begin(), events.end(), [](auto& e) { return e.phase == UploadPhase::offline; }));
    }

#ifdef Q_OS_UNIX
    // Setting the system clock during a run neither ends the confirmation early nor freezes the speeds.
    void systemClockSetDuringTheRun_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("shiftHours");
        QTest::newRow("forward while confirming") << "confirming" << 1;
        QTest::newRow("back while sending") << "sending" << -1;
    }
    void systemClockSetDuringTheRun() {
        QFETCH(QString, when);
        QFETCH(int, shiftHours);
        std::optional<WallClockShift> shift;
        const UploadJob job = makeJob(1000, 1000, 1);
        Gate spedUp;
        api->onSendChunk = [&](QString, ByteRange, qint64, int, QString, std::function<void(qint64)> onSent, Gate*,
                               std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            // The shift is set once, from inside a handler, so the clock jumps in the middle of
            // the run and not before it.
            if (when == "sending" && !shift)
                shift.emplace(std::chrono::hours(shiftHours));
            onSent(500);
            // Half of the chunk is out: once a speed sample has been taken, a speed shows.
            return ackOnceFired(&spedUp, 10s, 1000);
        };
        int polls = 0;
        api->onStatus = [&](QString) -> QCoro::Task<UploadStatus> {
            if (when == "confirming" && !shift)
                shift.emplace(std::chrono::hours(shiftHours));
            // Two polls say in progress and the third completes. With a deadline taken from the
            // system clock, a jump of one hour at the first poll would pass the 1500 ms limit and
            // fail the job before the third.
            const bool done = ++polls >= 3;
            co_return UploadStatus{.status = done ? "complete" : "in_progress", .complete = done, .covered = 1000};
        };
        QObject listener;
        const UploadJob result = runJob(job, fastSettings(), [&](UploadEngine& engine) {
            connect(&engine, &UploadEngine::progress, &listener, [&](const JobProgress& e) {
                // A speed above zero proves that samples are still taken after the clock went
                // back, and it releases the send.
                if (e.overall && e.overall->speedMbps > 0)
                    spedUp.fire();
            });
        });
        QVERIFY(shift);
        QCOMPARE(result.status, JobStatus::complete);
        QCOMPARE(polls, 3);
        // With frozen speeds the send would still end after its 10 s limit and the job could
        // complete, so the gate is what shows the difference.
        QVERIFY(spedUp.isFired());
        for (const JobProgress& e : events) {
            if (!e.overall)
                continue;
            // A clock set back by one hour must not show up as negative elapsed time.
            QVERIFY(e.overall->elapsed >= 0ms);
            QVERIFY(e.overall->avgMbps >= 0);
        }
    }
#endif

    void sessionLossEndsTheRunWithoutAStopCall_data() {
        QTest::addColumn<bool>("viaRefresh");
        QTest::newRow("session gone") << false;
        QTest::newRow("token renewal refused") << true;
    }
    void sessionLossEndsTheRunWithoutAStopCall() {
        QFETCH(bool, viaRefresh);
        const UploadJob job = makeJob(400, 100, 2);
        api->onRefreshAuth = []() -> QCoro::Task<> {
            throw AuthError(QStringLiteral("Session expired"));
            // Never reached, but its presence makes the lambda a coroutine, so the AuthError is
            // stored in the returned task instead of leaving the call.
            co_return;
        };
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate* cancel, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sends.append({range, worker});
            // With the flag false the session counts as lost at once. With true the engine first
            // tries a renewal, which the handler above refuses.
            if (range.start == 100)
                throw AuthError(QStringLiteral("HTTP 403"), viaRefresh);
            return hangUntilCancelled(cancel);
        };
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::authRequired);
        // Both rows end with the same prompt. Neither "HTTP 403" nor "Session expired" is passed
        // on to the user.
        QCOMPARE(result.error, QStringLiteral("Sign in again to continue"));
        QCOMPARE(messages().last(), QStringLiteral("Sign in again to continue"));
        QCOMPARE(stopCalls, 0);
        QCOMPARE(sends.size(), 2); // the other worker's send was cancelled and nothing more was sent
    }

    void fatalChunkErrorStopsEveryWorker() {
        const UploadJob job = makeJob(400, 100, 3);
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate* cancel, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sends.append({range, worker});
            // The three workers hold 0, 100 and 200, and the third fails while the other two hang.
            if (range.start == 200)
                throw FatalError(QStringLiteral("Chunk body was 40 bytes, expected 100"));
            return hangUntilCancelled(cancel);
        };
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, JobStatus::failed);
        QCOMPARE(result.error, QStringLiteral("Chunk body was 40 bytes, expected 100"));
        // The fatal error is not retried, the two hanging sends are cancelled, and the chunk at
        // 300 never starts.
        QCOMPARE(sends.size(), 3);
    }

    void stopCancelsSendsAndBackOffAtOnce() {
        EngineSettings settings = fastSettings();
        settings.stallTimeout = 10min; // only the stop can end these waits
        // 600000 ms is ten minutes, like the stall timeout, so a stop that failed to wake the
        // sleeping worker would show as a test that hangs.
        settings.retryPolicy.baseMs = 600000;
        settings.retryPolicy.capMs = 600000;
        const UploadJob job = makeJob(800, 100, 4);
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate* cancel, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sends.append({range, worker});
            if (worker == 4)
                throw ChunkRejected(); // this one backs off
            return hangUntilCancelled(cancel);
        };
        UploadEngine* running = nullptr;
        bool stopped = false;
        QObject stopper;
        const UploadJob result = runJob(job, settings, [&](UploadEngine& engine) {
            running = &engine;
            connect(&engine, &UploadEngine::progress, &stopper, [&](const JobProgress& e) {
                // Once all four are busy (three sending, one backing off), stop twice.
                if (!stopped && sends.size() == 4 && e.workers.value(3).retrying) {
                    // Set before the calls to stop, so that a progress event they cause cannot
                    // enter this branch again. Worker ids start at 1 and the list at 0, so worker
                    // 4 is entry 3 in the condition.
                    stopped = true;
                    running->stop();
                    running->stop();
                }
            });
        });
        QVERIFY(stopped);
        QCOMPARE(result.status, JobStatus::paused);
        // A stop is not a failure, so no error is left on the job.
        QVERIFY(!result.error);
        QCOMPARE(messages().last(), QStringLiteral("stopped"));
        QCOMPARE(events.last().phase, UploadPhase::stopped);
        QCOMPARE(stopCalls, 1);
        QCOMPARE(sends.size(), 4); // nothing parked, nothing sent again
        QVERIFY(result.ackedRanges.isEmpty());
    }

    void errorOutsideThePortalKindsEndsTheRunAndKeepsTheJob() {
        const UploadJob job = makeJob(400, 100, 2);
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sends.append({range, worker});
            // FormatError is none of the errors the engine turns into a retry or a job status, so
            // it leaves the run as an exception.
            if (range.start == 0)
                throw FormatError(QStringLiteral("Malformed chunk answer"));
            return ackNow(0);
        };
        // Built here and not through runJob, because the same engine has to run a second time
        // after the error.
        UploadEngine engine(*api, *store, fastSettings());
        const auto error = expectError<FormatError>(engine.run(job));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("Malformed chunk answer"));
        // The job is released even when the run throws; otherwise the second run below would be
        // refused as busy.
        QVERIFY(!engine.currentJob());
        const UploadJob stored = *store->find(job.id);
        // The exception skips the step that would set a final status, so the stored job still says
        // running, with the ranges acknowledged so far.
        QCOMPARE(stored.status, JobStatus::running);
        QCOMPARE(stored.ackedRanges, (QList<ByteRange>{{100, 399}})); // the other worker finished the queue

        // Idle again: the next run starts from the stored job and completes.
        api->onSendChunk = [&](QString, ByteRange range, qint64, int, QString, std::function<void(qint64)>, Gate*,
                               std::chrono::milliseconds) -> QCoro::Task<ChunkAck> { return ackNow(range.end + 1); };
        api->onStatus = [](QString) -> QCoro::Task<UploadStatus> { co_return UploadStatus{.status = "in_progress"}; };
        int statusCalls = 0;
        api->onStatus = [&](QString) -> QCoro::Task<UploadStatus> {
            // The first call belongs to the resume and must leave work to do, the second confirms.
            const bool done = ++statusCalls > 1;
            co_return UploadStatus{.status = done ? "complete" : "in_progress", .complete = done};
        };
        api->onResumeUpload = [](QString) -> QCoro::Task<ResumeInfo> {
            // Matches what the first run left behind: [100,399] is stored and the failed range
            // [0,99] is sent again.
            co_return ResumeInfo{.size = 400, .rangesComplete = {{100, 399}}, .rangesNeeded = {{0, 99}}};
        };
        QCOMPARE(runTask(engine.run(stored)).status, JobStatus::complete);
    }

    void secondRunWhileBusyIsRefused() {
        const UploadJob job = makeJob(200, 100, 1);
        api->onSendChunk = [&](QString, ByteRange, qint64, int, QString, std::function<void(qint64)>, Gate* cancel,
                               std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            return hangUntilCancelled(cancel);
        };
        UploadEngine engine(*api, *store, fastSettings());
        // The run starts at once and holds the engine before the next line, so no event loop is
        // needed to make it busy.
        auto first = engine.run(job);
        UploadJob other = job;
        other.id = QStringLiteral("job-2");
        const auto busy = expectError<EngineStateError>(engine.run(other));
        QVERIFY(busy);
        QCOMPARE(busy->message(), QStringLiteral("engine busy"));
        // A refused run must leave no trace: the engine keeps its first job, and the second one is
        // not written to the store.
        QCOMPARE(engine.currentJob()->id, job.id);
        QVERIFY(!store->find(QStringLiteral("job-2")));
        // The send hangs until it is cancelled, so the stop is what lets the first task finish
        // while the engine still exists.
        engine.stop();
        QCOMPARE(runTask(std::move(first)).status, JobStatus::paused);
    }

    // What the portal says while the engine waits for it to confirm completion.
    void confirmation_data() {
        QTest::addColumn<QStringList>("answers"); // one per status poll after the first; the last one repeats
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<int>("tailResends");
        QTest::addColumn<int>("resyncs");
        // Each paused answer costs one resume call and one new send of the last chunk, so five of
        // them give 5.
        QTest::newRow("paused on every poll, then complete")
            << QStringList{"paused", "paused", "paused", "paused", "paused", "complete"} << true << 5 << 0;
        // Re-sending the last chunk ends after three tries when the portal has all bytes but does
        // not complete. The paused row above gets five, so this limit does not apply to it.
        QTest::newRow("full coverage that never completes") << QStringList{"in_progress full"} << false << 3 << 0;
        QTest::newRow("missing ranges re-sent, then complete")
            << QStringList{"in_progress missing", "complete"} << true << 0 << 1;
        // Here the ranges the portal asks for are sent again three times, and then the run waits
        // for the confirmation limit and fails.
        QTest::newRow("missing ranges that never arrive") << QStringList{"in_progress missing"} << false << 0 << 3;
        // Failed polls are no answer from the portal, so they trigger neither kind of new send.
        QTest::newRow("network down, then complete") << QStringList{"down", "down", "complete"} << true << 0 << 0;
    }
    void confirmation() {
        QFETCH(QStringList, answers);
        QFETCH(bool, confirmed);
        QFETCH(int, tailResends);
        QFETCH(int, resyncs);
        const qint64 size = 3 * 1048576;
        const UploadJob job = makeJob(size, 1048576, 2);
        int polls = 0;
        int resumeCalls = 0;
        bool confirming = false;
        api->onStatus = [&](QString) -> QCoro::Task<UploadStatus> {
            // Set by the first status call, which a new upload makes only after its chunks are
            // done.
            confirming = true;
            // The index stops at the last entry, so {"down", "down", "complete"} answers complete
            // from the third call on.
            const QString answer = answers.value(std::min<int>(polls++, answers.size() - 1));
            if (answer == "down")
                throw TransientError(QStringLiteral("refused"));
            if (answer == "complete")
                co_return UploadStatus{.status = "complete", .complete = true, .covered = size};
            // The first word is the status. A second word "missing" reports 10 bytes less than the
            // size; without it the coverage is full, as in the paused row.
            co_return UploadStatus{.status = answer.section(' ', 0, 0),
                                   .covered = answer.endsWith("missing") ? size - 10 : size};
        };
        api->onResumeUpload = [&](QString) -> QCoro::Task<ResumeInfo> {
            ++resumeCalls;
            co_return ResumeInfo{.size = size, .rangesNeeded = {{size - 10, size - 1}}};
        };
        api->onSendChunk = [&](QString, ByteRange range, qint64, int worker, QString, std::function<void(qint64)>,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            // The normal upload also sends the last chunk once. Leaving that out keeps the counts
            // below to what the confirmation sends again.
            if (confirming)
                sends.append({range, worker});
            return ackNow(0);
        };
        const UploadJob result = runJob(job);
        QCOMPARE(result.status, confirmed ? JobStatus::complete : JobStatus::failed);
        if (!confirmed)
            QCOMPARE(result.error, QStringLiteral("Server did not confirm completion in time"));
        // The last chunk runs from 2097152 to 3145727, a full 1 MiB, and cannot be confused with
        // the 10 bytes counted on the next line.
        QCOMPARE(attemptsOf({size - 1048576, size - 1}), tailResends);
        QCOMPARE(attemptsOf({size - 10, size - 1}), resyncs);
        for (const auto& s : sends)
            QCOMPARE(s.second, 1); // sent as the first worker
        // A paused upload is resumed before each new send. The ranges that call returns are not
        // sent here, since this row expects no resyncs.
        if (answers.first() == "paused")
            QCOMPARE(resumeCalls, tailResends);
    }

    void stopWhileConfirmingEndsPaused() {
        const UploadJob job = makeJob(100, 100, 1);
        api->onStatus = [](QString) -> QCoro::Task<UploadStatus> {
            // All bytes are covered but completion never comes, so the run stays in confirmation
            // until it is stopped or times out.
            co_return UploadStatus{.status = "in_progress", .covered = 100};
        };
        UploadEngine engine(*api, *store, fastSettings());
        connect(&engine, &UploadEngine::progress, this, [&](const JobProgress& e) {
            // More than one event can carry this phase, so stop may be called repeatedly; the
            // portal still hears of it once.
            if (e.phase == UploadPhase::finalizing)
                engine.stop();
        });
        const UploadJob result = runTask(engine.run(job));
        QCOMPARE(result.status, JobStatus::paused);
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(stopCalls, 1);
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QTEST_GUILESS_MAIN(UploadEngineTest)
#include "upload_engine_test.moc"
