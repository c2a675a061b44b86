// The portal API against a real loftbay-portal over HTTPS on loopback.
#include "infrastructure/api/session_selections.h"
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/engine/ranges.h"
#include "support/async.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"
#include "util/gate.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;

namespace {} // namespace

// Runs PortalApiHttp against one portal that lives for the whole run, while init() gives each test
// its own manager, api and fresh sign-in. A typical test writes a source file, registers the
// upload with open(), arms a fault if it needs one, and then drives the coroutine with runTask()
// or expectError(). The outcome is checked twice: in what the client returns or throws, and in
// what the portal itself reports through status(), uploadInfo() or its request counters. Uploads,
// folders and account changes stay in the portal between tests, so tests put back shared settings
// they alter.
class PortalApiHttpTest : public QObject {
    Q_OBJECT
    PortalFixture portal;
    // One folder for the whole run, removed with the test object. Tests therefore pick distinct
    // file names; the rows of rejectedChunk share one name but write the same bytes.
    QTemporaryDir files;
    // The session behind `api`. Tests also use it directly, to sign in and to read the account
    // back with refreshBootstrap().
    std::shared_ptr<SessionManager> manager;
    std::unique_ptr<PortalApiHttp> api;
    // The answer to the sign-in in init(). Later calls do not update it, so its roots and tenants
    // are those of the moment of login.
    Bootstrap bootstrap;

    QString writeFile(const QString& name, const QByteArray& bytes) { return writeTestFile(files.path(), name, bytes); }

    // Opens an upload of `size` bytes in the first root.
    InitResult open(const QString& name, qint64 size, qint64 chunk) {
        // init() is given a company but no root, so the root has to be selected in the session
        // first. value(0) yields an empty entry rather than asserting on an empty list; init() has
        // already checked that there is a root.
        runTask(api->selectPath(bootstrap.roots.value(0).relativePath));
        return runTask(api->init(name, size, chunk, 4, bootstrap.roots.value(0).companyId, QString()));
    }

    // Reads the portal's own data file from disk, at the path the portal reports. A missing path
    // or an unreadable file gives an empty array, which fails the comparison because the sources
    // compared here are never empty.
    QByteArray storedBytes(const QString& storedName) {
        QFile file(QString::fromStdString(portal.uploadInfo(storedName).value("data_file", std::string())));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    // Qt Test calls this once, before the first test, and runs none of the tests if it fails.
    void initTestCase() {
        QVERIFY(portal.start());
        QVERIFY(files.isValid());
    }
    // Runs before each test and each data row. Faults go first, so one left armed by an earlier
    // test cannot hit the sign-in. The counters are reset last, so that the login is not counted
    // among a test's own requests.
    void init() {
        portal.clearFaults();
        manager = std::make_shared<SessionManager>(SessionManager::parseServer(portal.host()), QStringLiteral("dev"));
        api = std::make_unique<PortalApiHttp>(manager);
        bootstrap = runTask(manager->login(kSeedEmail, kSeedPassword));
        QVERIFY(!bootstrap.roots.isEmpty());
        portal.resetCounters();
    }
    // Runs after a failed test as well. The api is dropped before the manager it was built on.
    void cleanup() {
        api.reset();
        manager.reset();
    }

    // The size is 3145728 + 12345 = 3158073 bytes, so three full chunks leave a tail of 12345
    // bytes, and the last range is shorter than the rest.
    void parallelOutOfOrderChunksCompleteTheFile() {
        const QByteArray source = randomBytes(3 * 1048576 + 12345);
        const QString path = writeFile(QStringLiteral("clip.bin"), source);
        const qint64 chunk = 1048576;
        const InitResult upload = open(QStringLiteral("clip.bin"), source.size(), chunk);
        QVERIFY(!upload.uploadId.isEmpty());
        QVERIFY(!upload.storedName.isEmpty());
        QVERIFY(!upload.dbId.isEmpty());

        QList<ByteRange> ranges = splitFile(source.size(), chunk);
        // Reversed, so the portal has to accept bytes for the end of the file before it holds the
        // start.
        std::reverse(ranges.begin(), ranges.end());
        // QCoro tasks start running when they are created, so all the sends are under way before
        // the first one is awaited below.
        std::vector<QCoro::Task<ChunkAck>> sends;
        QMap<int, qint64> lastReported;
        for (int i = 0; i < ranges.size(); ++i) {
            sends.push_back(api->sendChunk(
                upload.storedName, ranges[i], source.size(), i + 1, path,
                [&lastReported, i](qint64 total) { lastReported[i] = total; }, nullptr, 30s));
        }
        // An ack reports the portal's total at the moment its chunk went in, and chunks may finish
        // in another order than they are awaited here. The last ack awaited need not show the full
        // size, but the largest one must.
        qint64 mostReceived = 0;
        for (int i = 0; i < ranges.size(); ++i) {
            const ChunkAck ack = runTask(std::move(sends[i]));
            // What the portal holds of the whole upload once this chunk is in.
            QVERIFY(ack.received >= ranges[i].length() && ack.received <= source.size());
            mostReceived = std::max(mostReceived, ack.received);
            QCOMPARE(lastReported.value(i), ranges[i].length()); // every byte reported, cumulative
        }
        QCOMPARE(mostReceived, source.size());
        const UploadStatus status = runTask(api->status(upload.storedName));
        QVERIFY(status.complete);
        QCOMPARE(status.covered, std::optional<qint64>(source.size()));
        QCOMPARE(storedBytes(upload.storedName), source);
        const auto info = portal.uploadInfo(upload.storedName);
        // The default of -1 makes a missing key fail; a default of 0 would let it pass as "no
        // duplicates".
        QCOMPARE(info.value("bytes_duplicate", -1), 0);
        // As many requests as ranges means that no chunk was sent a second time.
        QCOMPARE(info.value("chunk_requests", -1), int(ranges.size()));

        // The finished file is listed in its folder.
        const Listing listing = runTask(api->list(QString()));
        QVERIFY(std::any_of(listing.files.begin(), listing.files.end(),
                            [](const FileEntry& f) { return f.name == QStringLiteral("clip.bin"); }));
    }

    // Range ends are inclusive, so {0, 0} is one byte long. This is the smallest body there is,
    // and the chunk size is far larger than the file.
    void oneByteFile() {
        const QString path = writeFile(QStringLiteral("one.bin"), QByteArray("x"));
        const InitResult upload = open(QStringLiteral("one.bin"), 1, 1048576);
        // The portal checks "bytes 0-0/1" against the upload's size and the body length.
        const ChunkAck ack = runTask(api->sendChunk(upload.storedName, {0, 0}, 1, 1, path, {}, nullptr, 30s));
        QCOMPARE(ack.received, 1);
        QVERIFY(runTask(api->status(upload.storedName)).complete);
        QCOMPARE(storedBytes(upload.storedName), QByteArray("x"));
    }

    // The upload is registered for 1048576 bytes while the file on disk holds 100, as if it had
    // been cut short after the upload was opened.
    void shortenedFileFails() {
        const QString path = writeFile(QStringLiteral("short.bin"), QByteArray(100, 'a'));
        const InitResult upload = open(QStringLiteral("short.bin"), 1048576, 1048576);
        auto error = expectError<FatalError>(
            api->sendChunk(upload.storedName, {0, 1048575}, 1048576, 1, path, {}, nullptr, 30s));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("Chunk body was 100 bytes, expected 1048576"));
        // The portal holds nothing of the chunk. Comparing with an optional also demands that the
        // count was present in the answer, not merely absent.
        QCOMPARE(runTask(api->status(upload.storedName)).covered, std::optional<qint64>(0));
    }

    // A FIFO (or a device) where the file was is refused at once: opening or reading it would block. Windows
    // has no FIFO in the file system; a folder of that name is refused the same way.
    void bodyThatIsNotARegularFileFails() {
        const QString fifo = files.filePath(QStringLiteral("pipe.bin"));
#ifdef Q_OS_UNIX
        // mkfifo takes the path in the file system's encoding, hence encodeName. Nothing ever
        // opens the other end, so a blocking open for reading would hang the test.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
#else
        QVERIFY(QDir().mkpath(fifo));
#endif
        const InitResult upload = open(QStringLiteral("pipe.bin"), 1048576, 1048576);
        auto error = expectError<FatalError>(
            api->sendChunk(upload.storedName, {0, 1048575}, 1048576, 1, fifo, {}, nullptr, 30s));
        QVERIFY(error);
        QVERIFY2(error->message().contains(QStringLiteral("not a regular file")), qPrintable(error->message()));
    }

    // The whole file is one chunk of 64 MiB, so most of the body is still to be sent when the
    // progress callback passes 4 MiB and fires the gate.
    void cancelWhileSending() {
        const qint64 size = 64 * 1048576;
        const QString path = files.filePath(QStringLiteral("big.bin"));
        // Opening creates the file, which resize() needs to find there. resize() then extends it
        // to 64 MiB without the test having to hold that much in memory.
        QVERIFY(QFile(path).open(QIODevice::WriteOnly) && QFile::resize(path, size));
        const InitResult upload = open(QStringLiteral("big.bin"), size, size);
        Gate cancel;
        auto error = expectError<CancelledError>(api->sendChunk(
            upload.storedName, {0, size - 1}, size, 1, path,
            [&](qint64 total) {
                if (total > 4 * 1048576)
                    cancel.fire();
            },
            &cancel, 30s));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("cancelled"));
        // A body broken off part way leaves nothing recorded, so a later attempt has to send the
        // full range again.
        QCOMPARE(runTask(api->status(upload.storedName)).covered, std::optional<qint64>(0));
    }

    void cancelWhileWaitingForTheAnswer() {
        const QString path = writeFile(QStringLiteral("wait.bin"), QByteArray(1000, 'w'));
        const InitResult upload = open(QStringLiteral("wait.bin"), 1000, 1048576);
        // The portal takes the body at once and keeps the answer back for 3000 ms, which opens a
        // wait for the gate to interrupt.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 3000));
        Gate cancel;
        auto error = expectError<CancelledError>(api->sendChunk(
            upload.storedName, {0, 999}, 1000, 1, path,
            [&](qint64 total) {
                // A total of 1000 means the body is out. Firing 100 ms later lands inside the 3000
                // ms delay and far from the 30 s limit, so neither an answer nor a time-out can
                // end the call first. The gate is also the timer's context object, so the shot is
                // dropped if the gate is gone.
                if (total == 1000)
                    QTimer::singleShot(100, &cancel, &Gate::fire);
            },
            &cancel, 30s));
        QVERIFY(error);
    }

    // The answer is held for 3000 ms but awaited for 300 ms. Running out of time here is a
    // TransientError, not a FatalError, because the chunk may well succeed on another try.
    void noAnswerAfterChunk() {
        const QString path = writeFile(QStringLiteral("late.bin"), QByteArray(1000, 'l'));
        const InitResult upload = open(QStringLiteral("late.bin"), 1000, 1048576);
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 3000));
        auto error =
            expectError<TransientError>(api->sendChunk(upload.storedName, {0, 999}, 1000, 1, path, {}, nullptr, 300ms));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("No response from server after chunk"));
    }

    void connectionDroppedMidBody() {
        const QByteArray source = randomBytes(4 * 1048576);
        const QString path = writeFile(QStringLiteral("drop.bin"), source);
        const InitResult upload = open(QStringLiteral("drop.bin"), source.size(), source.size());
        // Twice: libcurl may send the body once more on a fresh connection when a reused one drops.
        QVERIFY(portal.dropAfterBodyBytes(QStringLiteral("chunk"), 1048576, 2));
        auto error = expectError<TransientError>(
            api->sendChunk(upload.storedName, {0, source.size() - 1}, source.size(), 1, path, {}, nullptr, 30s));
        QVERIFY(error);
        // Just the client's own part of the message is checked; what follows the colon is left
        // open.
        QVERIFY2(error->message().contains(QStringLiteral("during chunk: ")), qPrintable(error->message()));
        // The portal had read 1 MiB when it cut the connection, yet an unfinished chunk counts for
        // nothing.
        QCOMPARE(runTask(api->status(upload.storedName)).covered, std::optional<qint64>(0));
    }

    // The portal reads a whole chunk on a kept-alive connection and closes it unanswered: the transport sends
    // the body once more on a fresh connection. Progress follows the body being sent, from its start again,
    // rather than adding both sends up (which also started the answer wait before the second was out).
    void bodySentAgainByTheTransportIsCountedOnce() {
        const QByteArray source = randomBytes(4 * 1048576);
        const qint64 size = source.size();
        const QString path = writeFile(QStringLiteral("again.bin"), source);
        const InitResult upload = open(QStringLiteral("again.bin"), size, size); // leaves a kept-alive connection
        // The cut comes after exactly `size` bytes, so the portal has the whole body but gives no
        // answer. The second send then runs to its end.
        QVERIFY(portal.dropAfterBodyBytes(QStringLiteral("chunk"), size));
        QList<qint64> totals;
        auto onSent = [&totals](qint64 total) { totals << total; };
        const ChunkAck ack =
            runTask(api->sendChunk(upload.storedName, {0, size - 1}, size, 1, path, onSent, nullptr, 30s));
        QCOMPARE(ack.received, size);
        // The portal counts the bytes of both sends, 2 * 4194304 = 8388608, while its ack and the
        // stored file show the content once.
        QCOMPARE(portal.uploadInfo(upload.storedName).value("bytes_received", qint64(0)), 2 * size);
        QCOMPARE(storedBytes(upload.storedName), source);
        int restarts = 0;
        // A total below the one before it marks a fresh start of the body. Totals of 1, 4, 2 and 4
        // MiB, for example, hold one such drop. The comparison adds 0 or 1.
        for (qsizetype i = 1; i < totals.size(); ++i)
            restarts += totals[i] < totals[i - 1];
        QVERIFY2(restarts == 1,
                 qPrintable(QStringLiteral("%1 restarts in %2 reports").arg(restarts).arg(totals.size())));
        // last() needs a non-empty list, which the check above guarantees: one restart takes at
        // least two reports.
        QCOMPARE(totals.last(), size);
        QVERIFY(std::all_of(totals.begin(), totals.end(), [size](qint64 t) { return t >= 0 && t <= size; }));
    }

    // Both answers say ok:false; the second has no error text, so the client's own fallback words
    // are expected. Qt Test stores the plain literals as QString, matching the columns.
    void rejectedChunk_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("with error") << R"({"ok":false,"error":"disk full"})"
                                    << "disk full";
        QTest::newRow("without error") << R"({"ok":false})"
                                       << "chunk rejected";
    }
    void rejectedChunk() {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        const QString path = writeFile(QStringLiteral("rej.bin"), QByteArray(10, 'r'));
        const InitResult upload = open(QStringLiteral("rej.bin"), 10, 1048576);
        // The HTTP status is 200, so the refusal can be recognised from the body alone.
        QVERIFY(portal.fault(QStringLiteral("chunk"), QStringLiteral("status"), 1,
                             {{"status", 200}, {"body", answer.toStdString()}}));
        auto error =
            expectError<ChunkRejected>(api->sendChunk(upload.storedName, {0, 9}, 10, 1, path, {}, nullptr, 30s));
        QVERIFY(error);
        QCOMPARE(error->message(), message);
    }

    // A rotated token is renewed once and the call repeated: no call signs the user out for it.
    void staleCsrfRenewedOnceByPost_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("stop") << "stop";
        QTest::newRow("select_path") << "select_path";
    }
    // Contrast with chunks, which report a stale token to their caller; see
    // staleCsrfRenewedForChunksThroughRefreshAuth.
    void staleCsrfRenewedOnceByPost() {
        QFETCH(QString, action);
        const InitResult upload = open(QStringLiteral("csrf.bin"), 10, 1048576);
        QVERIFY(portal.rotateCsrf());
        // open() has just called select_path itself, so the counters have to start again here for
        // the expected count of 2 to hold.
        portal.resetCounters();
        if (action == "stop")
            QCOMPARE(runTask(api->stop(upload.storedName)), 0);
        else
            runTask(api->selectPath(bootstrap.roots.value(0).relativePath));
        // One bootstrap request fetches the new token; two requests of the action are the refused
        // one and its repeat.
        QCOMPARE(portal.counter(QStringLiteral("api_bootstrap")), 1);
        QCOMPARE(portal.counter(action), 2);
    }

    // sendChunk does not renew the token by itself. It fails with an AuthError whose csrf() is
    // true, the caller runs refreshAuth(), and the same chunk then goes through.
    void staleCsrfRenewedForChunksThroughRefreshAuth() {
        const QString path = writeFile(QStringLiteral("c.bin"), QByteArray(10, 'c'));
        const InitResult upload = open(QStringLiteral("c.bin"), 10, 1048576);
        QVERIFY(portal.rotateCsrf());
        auto error = expectError<AuthError>(api->sendChunk(upload.storedName, {0, 9}, 10, 1, path, {}, nullptr, 30s));
        QVERIFY(error && error->csrf());
        runTask(api->refreshAuth());
        QCOMPARE(runTask(api->sendChunk(upload.storedName, {0, 9}, 10, 1, path, {}, nullptr, 30s)).received, 10);
    }

    void selectPathNeedsAPath() {
        auto error = expectError<FatalError>(api->selectPath(QString()));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("relative_path is required"));
        // A count of zero shows that the empty path was refused before any request went out.
        QCOMPARE(portal.counter(QStringLiteral("select_path")), 0);
    }

    // The portal keeps one selected root per session, and processes that signed in with the same token share
    // it: a root is selected again whenever any of them may have changed it.
    // Two processes on one session (each its own manager with the same cookie and its own SessionSelections
    // over one folder), the portal forgetting, tenant switches and a rotated token: every upload opens in the
    // root and tenant it was meant for, or is refused.
    void uploadsOpenWhereTheyWereSent() {
        // The folder both SessionSelections objects work in. It is apart from the `api` member,
        // which this test does not use.
        QTemporaryDir records;
        const QString r0 = bootstrap.roots.value(0).relativePath;
        const QString r1 = bootstrap.roots.value(1).relativePath;
        QVERIFY(!r1.isEmpty() && bootstrap.tenant && bootstrap.tenants.size() >= 2);
        const QString tenant = bootstrap.tenant->id;
        // Takes whichever of the first two tenants is not the current one, so the test does not
        // depend on their order.
        const QString otherTenant = bootstrap.tenants.value(0).id == tenant ? bootstrap.tenants.value(1).id
                                                                             : bootstrap.tenants.value(0).id;
        PortalApiHttp first(*manager, std::make_shared<SessionSelections>(records.path()));
        SessionManager sharing(SessionManager::parseServer(portal.host()), QStringLiteral("dev"));
        // The cookie is copied instead of signing in again, because a second login would open a
        // session of its own and the two sides would share nothing.
        sharing.cookies().set(*manager->cookies().value(CookieJar::sessionCookie));
        runTask(sharing.refreshBootstrap());
        PortalApiHttp second(sharing, std::make_shared<SessionSelections>(records.path()));
        const auto openIn = [](PortalApiHttp& api, const UploadTarget& target) {
            return api.initAt(target, QStringLiteral("where.bin"), 10, 10, 1, std::nullopt, QString());
        };
        // Puts the portal's record of root and tenant into one text, such as "acme/uploads in 1",
        // so that a single comparison shows both when it fails.
        const auto rootOf = [&](const InitResult& opened) {
            const auto info = portal.uploadInfo(opened.storedName);
            return QStringLiteral("%1 in %2").arg(QString::fromStdString(info.value("root", std::string())),
                                                   QString::number(info.value("tenant_id", std::int64_t(0))));
        };
        const QString inR0 = r0 + QStringLiteral(" in ") + tenant;
        const QString inR1 = r1 + QStringLiteral(" in ") + tenant;

        // Both open uploads in different roots at once, every selection answered late: without a hold from
        // each selection to the opening it serves, the two would interleave.
        QVERIFY(portal.delayAfterBody(QStringLiteral("select_path"), 40, 1000));
        // Eight openings are started in turn, four for each root, before any of them is awaited.
        std::vector<QCoro::Task<InitResult>> mine;
        std::vector<QCoro::Task<InitResult>> theirs;
        for (int i = 0; i < 4; ++i) {
            mine.push_back(openIn(first, {.root = r0, .tenantId = tenant}));
            theirs.push_back(openIn(second, {.root = r1, .tenantId = tenant}));
        }
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(rootOf(runTask(std::move(mine[i]))), inR0);
            QCOMPARE(rootOf(runTask(std::move(theirs[i]))), inR1);
        }
        QVERIFY(portal.clearFaults());

        // The other selects a root, the portal forgets: each opening selects its own again.
        runTask(second.selectPath(r1));
        QCOMPARE(rootOf(runTask(openIn(first, {.root = r0, .tenantId = tenant}))), inR0);
        QVERIFY(portal.forgetSelections());
        QCOMPARE(rootOf(runTask(openIn(first, {.root = r0, .tenantId = tenant}))), inR0);

        // A token the portal dropped (with the selection, for all we know): renewed, and the round done again.
        QVERIFY(portal.rotateCsrf());
        QVERIFY(portal.forgetSelections());
        QCOMPARE(rootOf(runTask(openIn(first, {.root = r0, .tenantId = tenant}))), inR0);

        // The other switches the session's tenant: an upload of the old tenant is refused, not opened there.
        runTask(second.selectTenant(otherTenant));
        const auto refused = expectError<FatalError>(openIn(first, {.root = r0, .tenantId = tenant}));
        QVERIFY(refused);
        QCOMPARE(refused->message(),
                 QStringLiteral("This session was switched to another tenant by another Loftbay window or loftbay-cli"));
        // Once the session is back in the upload's tenant, the opening that was just refused
        // succeeds.
        runTask(second.selectTenant(tenant));
        QCOMPARE(rootOf(runTask(openIn(first, {.root = r0, .tenantId = tenant}))), inR0);

        // A switch whose answer never came leaves the tenant unknown: the next opening selects its own first.
        QVERIFY(portal.fault(QStringLiteral("select_tenant"), QStringLiteral("drop_before_head"), 10));
        QVERIFY(expectError<TransientError>(second.selectTenant(otherTenant)));
        QVERIFY(portal.clearFaults());
        const int switches = portal.counter(QStringLiteral("select_tenant"));
        QCOMPARE(rootOf(runTask(openIn(first, {.root = r0, .tenantId = tenant}))), inR0);
        // Exactly one more switch: the opening selected its tenant once and did not repeat it.
        QCOMPARE(portal.counter(QStringLiteral("select_tenant")), switches + 1);

        // A root that is not the tenant's fails with the portal's words; nothing is opened.
        const int inits = portal.counter(QStringLiteral("init"));
        const auto unknown = expectError<FatalError>(openIn(first, {.root = QStringLiteral("no/such"), .tenantId = tenant}));
        QVERIFY(unknown);
        QCOMPARE(unknown->message(), QStringLiteral("Unknown upload root"));
        // The count of init requests has not moved, so the failure came from selecting the root.
        QCOMPARE(portal.counter(QStringLiteral("init")), inits);

        // The records name no cookie.
        const QByteArray cookie = manager->cookies().value(CookieJar::sessionCookie)->toUtf8();
        // Looks at file names as well as contents, since a record could give the cookie away
        // through either.
        for (const QFileInfo& file : QDir(records.path()).entryInfoList(QDir::Files)) {
            QVERIFY(!file.fileName().contains(QString::fromUtf8(cookie)));
            QFile f(file.filePath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(!f.readAll().contains(cookie));
        }
    }

    // Follows one upload of 3000 bytes through a chunk, a heartbeat, a stop and a resume. Sending
    // just the middle 1000 bytes leaves a gap on both sides for the resume to report.
    void uploadBookkeeping() {
        const QByteArray source = randomBytes(3000);
        const QString path = writeFile(QStringLiteral("book.bin"), source);
        const InitResult upload = open(QStringLiteral("book.bin"), source.size(), 1000);
        runTask(api->sendChunk(upload.storedName, {1000, 1999}, 3000, 1, path, {}, nullptr, 30s));
        runTask(api->heartbeat(upload.storedName, upload.uploadId,
                               {.uploadedBytes = 1000, .speed = 12.5, .activeWorkers = 2}));

        const Activity activity = runTask(api->activity(QString()));
        QVERIFY(!activity.fingerprint.isEmpty());
        auto mine = std::find_if(activity.active.begin(), activity.active.end(),
                                 [&](const RemoteUpload& u) { return u.storedName == upload.storedName; });
        QVERIFY(mine != activity.active.end());
        QCOMPARE(mine->bytesReceived, 1000);
        QVERIFY(mine->lastHeartbeat.has_value());
        // Staleness is judged by the time the portal sent along, so a difference between the two
        // clocks does not matter.
        QVERIFY(!mine->isStale(activity.now));

        // stop() answers with the number of bytes the portal holds, here the one chunk of 1000.
        QCOMPARE(runTask(api->stop(upload.storedName)), 1000);
        QCOMPARE(runTask(api->status(upload.storedName)).status, QStringLiteral("paused"));
        const QList<ServerResumable> open = runTask(api->getResumable());
        QVERIFY(std::any_of(open.begin(), open.end(), [&](const ServerResumable& r) {
            return r.storedName == upload.storedName && r.originalName == QStringLiteral("book.bin") && r.size == 3000;
        }));
        const ResumeInfo resume = runTask(api->resumeUpload(upload.storedName));
        QCOMPARE(resume.uploadId, upload.uploadId);
        QCOMPARE(resume.size, 3000);
        QCOMPARE(resume.rangesComplete, (QList<ByteRange>{{1000, 1999}}));
        // The needed ranges are merged first, so the check holds however finely the portal divides
        // the two gaps.
        QCOMPARE(mergeRanges(resume.rangesNeeded), (QList<ByteRange>{{0, 999}, {2000, 2999}}));
    }

    void filesAndFolders() {
        runTask(api->selectPath(bootstrap.roots.value(0).relativePath));
        const QString root = bootstrap.roots.value(0).relativePath;
        runTask(api->createFolder(QStringLiteral("Renders"), QString(), root));
        runTask(api->renameFolder(QStringLiteral("Renders"), QStringLiteral("Final renders"), QString()));
        Listing top = runTask(api->list(QString()));
        QVERIFY(std::any_of(top.folders.begin(), top.folders.end(),
                            [](const FolderEntry& f) { return f.name == QStringLiteral("Final renders"); }));
        QVERIFY(!top.files.isEmpty());
        QVERIFY(!top.legacy.isEmpty());

        // A seeded file: rename, archive and back, delete.
        auto complete = std::find_if(top.files.begin(), top.files.end(),
                                     [](const FileEntry& f) { return f.status == QStringLiteral("complete"); });
        QVERIFY(complete != top.files.end());
        // A copy, because `top` is assigned again below and the iterator into its files would no
        // longer be valid.
        const FileEntry file = *complete;
        QVERIFY(!file.id.isEmpty());
        const std::optional<QString> renamedId =
            runTask(api->rename(file.id, QStringLiteral("renamed.bin"), false, file.folder));
        // A rename may hand back a new id. Where it does not, the old one still stands, and the
        // calls below go on with whichever applies.
        const QString id = renamedId.value_or(file.id);
        // The last argument is the state before the move and the result is the state after it:
        // false gives true here, and true gives false on the way back.
        QVERIFY(runTask(api->archiveMove(id, file.folder, false)));
        const Listing archive = runTask(api->list(QString(), true));
        QVERIFY(std::any_of(archive.files.begin(), archive.files.end(),
                            [](const FileEntry& f) { return f.name == QStringLiteral("renamed.bin") && f.archived; }));
        QVERIFY(!runTask(api->archiveMove(id, file.folder, true)));
        runTask(api->deleteFile(id, file.folder));
        top = runTask(api->list(QString()));
        QVERIFY(std::none_of(top.files.begin(), top.files.end(), [&](const FileEntry& f) { return f.id == id; }));
        QVERIFY(std::any_of(top.deleted.begin(), top.deleted.end(),
                            [](const DeletedFile& d) { return d.originalName == QStringLiteral("renamed.bin"); }));

        runTask(api->deleteFolder(QStringLiteral("Final renders"), QString()));
        top = runTask(api->list(QString()));
        QVERIFY(std::none_of(top.folders.begin(), top.folders.end(),
                             [](const FolderEntry& f) { return f.name == QStringLiteral("Final renders"); }));
    }

    // "a\\b" is one backslash and "a\nb" a real line break by the time the name reaches the call.
    void unsafeNamesRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("control") << "a\nb";
        QTest::newRow("empty") << "";
    }
    // The wording is left open; what counts is a FatalError with some message to show the user.
    void unsafeNamesRefused() {
        QFETCH(QString, name);
        runTask(api->selectPath(bootstrap.roots.value(0).relativePath));
        auto error = expectError<FatalError>(api->createFolder(name, QString(), bootstrap.roots.value(0).relativePath));
        QVERIFY(error);
        QVERIFY(!error->message().isEmpty());
    }

    void accountAndTenant() {
        runTask(api->saveDarkMode(true));
        // Read back through a new bootstrap, so the value comes from the portal and not from
        // anything the client remembered.
        QVERIFY(runTask(manager->refreshBootstrap()).darkMode);
        runTask(api->saveDarkMode(false));

        QVERIFY(bootstrap.tenants.size() >= 2);
        const QString other = bootstrap.tenants[1].id;
        runTask(api->selectTenant(other));
        // value_or turns a missing tenant into an empty id, which fails the comparison instead of
        // reading an empty optional.
        QCOMPARE(runTask(manager->refreshBootstrap()).tenant.value_or(TenantInfo{}).id, other);
        runTask(api->selectTenant(bootstrap.tenants[0].id));

        // No password is passed, because init() still signs in with the seeded one before later
        // tests.
        runTask(api->updateProfile(std::nullopt, QStringLiteral("+44 20 7946 0000")));
        auto wrong = expectError<FatalError>(api->deleteAccount(QStringLiteral("not my password")));
        QVERIFY(wrong);
    }

    void deleteAccountEndsTheSession() {
        // Carol's account goes; Alice's stays for the other tests.
        auto carol =
            std::make_shared<SessionManager>(SessionManager::parseServer(portal.host()), QStringLiteral("dev"));
        PortalApiHttp carolApi(carol);
        runTask(carol->login(QStringLiteral("carol@loftbay.test"), QStringLiteral("carol-password")));
        // Deleting with the new password also proves that the change of password took effect.
        runTask(carolApi.updateProfile(QStringLiteral("new-password-1"), std::nullopt));
        runTask(carolApi.deleteAccount(QStringLiteral("new-password-1")));
        QVERIFY(expectError<AuthError>(carol->refreshBootstrap()));
        QVERIFY(expectError<AuthError>(
            carol->login(QStringLiteral("carol@loftbay.test"), QStringLiteral("new-password-1"))));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PortalApiHttpTest)
#include "portal_api_http_test.moc"
