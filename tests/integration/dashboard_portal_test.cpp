// The dashboard controller against a real loftbay-portal: the first load, listing scopes, the error wrapper
// with a rotated token and an expired session, a dropped folder tree uploaded byte for byte, stop and resume,
// a session lost in the middle of the queue, and discarding uploads.
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "presentation/state/dashboard_controller.h"
#include "support/async.h"
#include "support/memory_job_store.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;

namespace {

// Keeps the order and duplicates of the listing, so comparing the result with a list also checks
// the number of entries.
QStringList fileNames(const QList<FileEntry>& files) {
    QStringList out;
    for (const auto& f : files)
        out << f.name;
    return out;
}

QStringList folderNames(const QList<FolderEntry>& folders) {
    QStringList out;
    for (const auto& f : folders)
        out << f.name;
    return out;
}

} // namespace

// The portal and the temporary directory serve the whole run, while the manager, API, session and
// controller are rebuilt before each test. What a test creates on the portal is not undone between
// tests here, so the tests use folder names of their own.
class DashboardPortalTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    // Shared by all tests; each one writes below its own subfolder (drop, stop, lost) so that
    // their files do not mix.
    QTemporaryDir files;
    std::shared_ptr<SessionManager> manager;
    std::shared_ptr<PortalApiHttp> api;
    // Handed to the controller by address in signInAndBuild, so it has to be a member and not a
    // local there.
    Session session;
    MemoryJobStore store;
    std::unique_ptr<DashboardController> controller;
    int sessionLostCalls = 0;

    QString writeFile(const QString& relative, const QByteArray& bytes) {
        return writeTestFile(files.path(), relative, bytes);
    }

    // Builds the chain in dependency order: the manager, the API that shares it, the login through
    // it, then the controller. It waits for the first load, so a test starts from a filled state.
    void signInAndBuild() {
        manager = std::make_shared<SessionManager>(SessionManager::parseServer(portal.host()), QStringLiteral("dev"));
        api = std::make_shared<PortalApiHttp>(manager);
        session = Session{.server = portal.host(),
                          .bootstrap = runTask(manager->login(kSeedEmail, kSeedPassword)),
                          .manager = manager,
                          .profileId = QStringLiteral("p-1")};
        DashboardTimings timings;
        // Longer than any test should last, which keeps periodic refreshes from adding to the list
        // requests that scopeDecidesTheRequests counts.
        timings.pollInterval = 1h;
        timings.clearFinishedAfter = 50ms;
        // Ticks, confirmation pauses and retries are cut to milliseconds so that the waits in the
        // tests end quickly.
        timings.engine.tickInterval = 50ms;
        timings.engine.confirmPollPause = 50ms;
        timings.engine.retryPolicy.baseMs = 20;
        // The callbacks capture this and read the members only when called. That is needed for
        // sessionLost, because the controller member is not yet assigned while its dependencies
        // are being put together.
        controller = std::make_unique<DashboardController>(
            DashboardDependencies{.api = [this] { return std::shared_ptr<PortalApi>(api); },
                                  .jobStore = &store,
                                  .preferences = nullptr,
                                  .sessionLost = [this]() -> QCoro::Task<> {
                                      // As the application does: the session ends and the dashboard starts over.
                                      ++sessionLostCalls;
                                      controller->build(nullptr);
                                      co_return;
                                  }},
            timings);
        controller->build(&session);
        WAIT_FOR(!controller->state().loading);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(portal.start());
        QVERIFY(files.isValid());
    }
    // Qt Test runs this before each test function and each data row. Faults go first so that one
    // left by an earlier test cannot hit the login; the counters then include the requests of the
    // first load.
    void init() {
        portal.clearFaults();
        portal.resetCounters();
        store.jobs.clear();
        sessionLostCalls = 0;
        signInAndBuild();
    }
    // Also runs after a failed check, which can leave an upload going. The upload is stopped
    // before anything is torn down, and the controller goes before the API and manager that its
    // callback and session refer to.
    void cleanup() {
        if (controller && controller->state().uploading) {
            runTask(controller->stopUpload());
            WAIT_FOR(!controller->state().uploading);
        }
        controller.reset();
        api.reset();
        manager.reset();
    }

    void firstLoadListsTheSelectedRoot() {
        const DashboardState& s = controller->state();
        QCOMPARE(s.roots, session.bootstrap.roots);
        QVERIFY(!s.selectedRoot.relativePath.isEmpty());
        QVERIFY2(folderNames(s.folders).contains("Projects"), qPrintable(folderNames(s.folders).join(',')));
        QVERIFY(fileNames(s.files).contains("intro.mp4"));
        QVERIFY(!fileNames(s.files).contains("old-master.mov")); // archived: not in the active scope
        QVERIFY(!s.error);

        controller->openFolder(QStringLiteral("Projects"));
        // openFolder is not awaited, so the test waits for a file found only in the new listing.
        WAIT_FOR(fileNames(controller->state().files).contains("notes.txt"));
        QCOMPARE(controller->state().breadcrumb(), QStringList{"Projects"});
        controller->goBack();
        WAIT_FOR(fileNames(controller->state().files).contains("intro.mp4"));
    }

    // The scope "both" is expected to cost two list requests, one more than either single scope.
    void scopeDecidesTheRequests_data() {
        QTest::addColumn<int>("scope");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("archivedShown");
        QTest::newRow("active") << int(ListScope::active) << 1 << false;
        QTest::newRow("archive") << int(ListScope::archive) << 1 << true;
        QTest::newRow("both") << int(ListScope::both) << 2 << true;
    }
    void scopeDecidesTheRequests() {
        QFETCH(int, scope);
        QFETCH(int, requests);
        QFETCH(bool, archivedShown);
        // The first load in init has already made list requests; without this reset they would be
        // counted too.
        portal.resetCounters();
        // The "active" row also expects one request, although the first load already showed the
        // active scope: setting the scope reloads even when it stays the same.
        controller->setScope(ListScope(scope));
        WAIT_FOR(portal.counter(QStringLiteral("list")) == requests);
        WAIT_FOR(fileNames(controller->state().files).contains("old-master.mov") == archivedShown);
        const QStringList folders = folderNames(controller->state().folders);
        // With "both", the two listings are merged and Projects must appear once, not twice. For
        // "archive" the count is compared with itself, so that row makes no demand on the folder.
        QCOMPARE(folders.count("Projects"), ListScope(scope) == ListScope::archive ? folders.count("Projects") : 1);
        // Checked again because the wait above ends as soon as the number is reached; a surplus
        // request sent since then would show here.
        QCOMPARE(portal.counter(QStringLiteral("list")), requests);
    }

    void guardRenewsARotatedTokenAndHandsAnExpiredSessionOver() {
        // The controller still holds the old token, so creating the folder succeeds only if the
        // token is renewed and the call repeated without showing an error.
        QVERIFY(portal.rotateCsrf());
        runTask(controller->createFolder(QStringLiteral("Fresh token")));
        QVERIFY(!controller->state().error);
        QVERIFY(folderNames(controller->state().folders).contains("Fresh token"));

        controller->openFolder(QStringLiteral("Projects"));
        WAIT_FOR(fileNames(controller->state().files).contains("notes.txt"));
        portal.clearFaults();
        // The refusal comes with HTTP status 200 and ok set to false, so it must be recognised
        // from the body and its text passed on unchanged.
        QVERIFY(portal.fault(QStringLiteral("create_folder"), QStringLiteral("status"), 1,
                             {{"status", 200}, {"body", R"({"ok":false,"error":"Folder name not allowed"})"}}));
        runTask(controller->createFolder(QStringLiteral("Refused")));
        // The refusal stays visible after the refresh that follows it.
        QCOMPARE(controller->state().error, QStringLiteral("Folder name not allowed"));

        QVERIFY(portal.expireSessions());
        // Removes the refusal from the previous step, so the error check below concerns only the
        // expired session.
        controller->clearError();
        runTask(controller->createFolder(QStringLiteral("Too late")));
        QCOMPARE(sessionLostCalls, 1);
        QVERIFY(!controller->state().error);
        QVERIFY(controller->state().roots.isEmpty()); // started over without a session
    }

    void droppedTreeIsUploadedByteForByte() {
        const QByteArray a = randomBytes(300000, 1);
        const QByteArray b = randomBytes(5, 2);
        writeFile(QStringLiteral("drop/Photos/a.jpg"), a);
        writeFile(QStringLiteral("drop/Photos/2020/b.jpg"), b);
        // Must be left out of the upload: three files are written, but the queue is expected to
        // hold two.
        writeFile(QStringLiteral("drop/Photos/.DS_Store"), "x");
        controller->setSettings({.concurrency = 2, .chunkMiB = 64});
        runTask(controller->enqueueDirectory(files.filePath(QStringLiteral("drop/Photos"))));
        QVERIFY(folderNames(controller->state().folders).contains("Photos"));
        QCOMPARE(controller->state().queue.size(), 2);
        WAIT_FOR(!controller->state().uploading);
        QCOMPARE(store.jobs.size(), 2);
        for (const UploadJob& job : std::as_const(store.jobs)) {
            QCOMPARE(job.status, JobStatus::complete);
            const QByteArray expected = job.originalName == "a.jpg" ? a : b;
            QCOMPARE(portal.uploadBytes(*job.storedName), expected);
            // The job's folder starts at the dropped directory's own name and keeps its
            // subfolders: drop/Photos/2020/b.jpg goes to Photos/2020, without "drop".
            QCOMPARE(job.folder,
                     job.originalName == "a.jpg" ? QStringLiteral("Photos") : QStringLiteral("Photos/2020"));
        }
        controller->openFolder(QStringLiteral("Photos/2020"));
        WAIT_FOR(fileNames(controller->state().files) == QStringList{"b.jpg"});
    }

    void stoppedUploadIsResumedToTheEnd() {
        const QByteArray source = randomBytes(3 * 1048576, 3);
        const QString path = writeFile(QStringLiteral("stop/clip.bin"), source);
        // Slows the chunk requests so that the upload is still under way when it is stopped.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 300, 1000));
        controller->setSettings({.concurrency = 1, .chunkMiB = controller->state().chunkChoices.first()});
        runTask(controller->enqueue({path}));
        // Stopping earlier could leave the job without a stored name, which the lookup and byte
        // comparison below dereference.
        WAIT_FOR(controller->engine() && controller->engine()->currentJob() &&
                 controller->engine()->currentJob()->storedName);
        runTask(controller->stopUpload());
        WAIT_FOR(!controller->state().uploading);
        QVERIFY(controller->state().queue.isEmpty());
        // A copy, so it keeps the paused state and stored name while the stored job moves on to
        // complete.
        const UploadJob paused = store.jobs.value(0);
        QCOMPARE(paused.status, JobStatus::paused);

        // The portal lists it as open; the row carries the job and its file.
        const auto rows = controller->state().resumables;
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const ResumableUpload& r) { return r.storedName == *paused.storedName; });
        QVERIFY(row != rows.end());
        QCOMPARE(row->jobId, paused.id);
        QCOMPARE(row->localPath, path);

        portal.clearFaults();
        QCOMPARE(runTask(controller->resume(*row, path)), std::nullopt);
        // The end of uploading alone is not enough, since the job's final status may be saved a
        // moment later.
        WAIT_FOR(!controller->state().uploading && store.find(paused.id)->status == JobStatus::complete);
        // The full content under the same stored name shows that the first upload was continued,
        // not replaced by a new one.
        QCOMPARE(portal.uploadBytes(*paused.storedName), source);
        runTask(controller->refreshResumables());
        for (const auto& r : controller->state().resumables)
            QVERIFY(r.storedName != *paused.storedName);
    }

    void sessionLostMidQueueKeepsTheRestQueued() {
        const QString one = writeFile(QStringLiteral("lost/one.bin"), randomBytes(200000, 4));
        const QString two = writeFile(QStringLiteral("lost/two.bin"), randomBytes(200, 5));
        const QString three = writeFile(QStringLiteral("lost/three.bin"), randomBytes(200, 6));
        // Sessions end after the first chunk, while one.bin still needs the portal to confirm it;
        // with a concurrency of 1, three.bin is still waiting.
        QVERIFY(portal.afterChunks(1, QStringLiteral("expire_sessions")));
        controller->setSettings({.concurrency = 1, .chunkMiB = controller->state().chunkChoices.first()});
        runTask(controller->enqueue({one, two, three}));
        // A job that was running is saved with its new status a moment after the queue stops.
        WAIT_FOR(!controller->state().uploading &&
                 std::none_of(store.jobs.begin(), store.jobs.end(),
                              [](const UploadJob& job) { return job.status == JobStatus::running; }));
        // Two jobs may each be refused, yet the loss of the session must be reported once.
        QCOMPARE(sessionLostCalls, 1);
        QCOMPARE(store.jobs.value(0).status, JobStatus::authRequired);
        // The second may have started while the first was being confirmed: it is then stopped, by its own refused
        // request (sign-in required) or by the controller as the session goes (paused), and kept either way.
        const JobStatus second = store.jobs.value(1).status;
        QVERIFY2(second == JobStatus::queued || second == JobStatus::authRequired || second == JobStatus::paused,
                 qPrintable(jobStatusName(second)));
        QCOMPARE(store.jobs.value(2).status, JobStatus::queued);
    }

    // The job is put straight into the store, so the row can come only from the local record and
    // not from the portal's open uploads.
    void discardingAnUploadThePortalNeverKnew() {
        UploadJob job;
        job.id = QStringLiteral("job-never-sent");
        job.status = JobStatus::paused;
        job.originalName = QStringLiteral("never.bin");
        job.size = 10;
        runTask(store.upsert(job));
        runTask(controller->refreshResumables());
        const auto rows = controller->state().resumables;
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const ResumableUpload& r) { return r.jobId == job.id; });
        QVERIFY(row != rows.end());
        // With no stored name from the portal, the job's id takes its place in the row, and
        // deleting by that row must still remove the local job without an error.
        QCOMPARE(row->storedName, job.id);
        runTask(controller->deleteResumable(*row));
        QVERIFY(!store.find(job.id));
        QVERIFY(!controller->state().error);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(DashboardPortalTest)
#include "dashboard_portal_test.moc"
