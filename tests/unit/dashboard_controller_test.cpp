// The dashboard controller against a scripted portal: the state built from a session, the client-side view of
// the listing, listing order and staleness, the error wrapper, the poll, folder drops, the upload queue, stop,
// and the resumable uploads.
#include "domain/local_file_error.h"
#include "domain/portal_errors.h"
#include "infrastructure/store/preference_store.h"
#include "presentation/state/dashboard_controller.h"
#include "support/async.h"
#include "support/fake_portal_api.h"
#include "support/memory_job_store.h"
#include "util/gate.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;

namespace {

// Drives the dashboard controller through a fake portal and an in-memory job store, and checks the
// state it publishes. Before each test init() installs fresh fakes with answers that succeed at
// once; a test replaces the callbacks it cares about. makeController() builds the controller,
// waits for the first load and clears the call log, so "calls" holds only what the test caused.
// Gates hold a portal answer back until the test lets it go, which fixes the order of events, and
// WAIT_FOR runs the event loop until the state has caught up. Tests about whole runs replay the
// recorded stateChanged payloads.
FileEntry file(const QString& name, qint64 createdMs, bool archived = false) {
    FileEntry f;
    f.id = name;
    f.name = name;
    f.createdAt = QDateTime::fromMSecsSinceEpoch(createdMs);
    f.archived = archived;
    return f;
}

// Without a path the folder sits at the root, where its path is the same as its name.
FolderEntry folder(const QString& name, const QString& path = {}) {
    FolderEntry f;
    f.name = name;
    f.path = path.isEmpty() ? name : path;
    return f;
}

// Keeps the order of the list, so a comparison checks sorting as well as content.
QStringList names(const QList<FileEntry>& files) {
    QStringList out;
    for (const auto& f : files)
        out << f.name;
    return out;
}

Bootstrap bootstrapWithRoots() {
    Bootstrap b;
    b.email = QStringLiteral("alice@loftbay.test");
    b.roots = {{QStringLiteral("acme/uploads"), QStringLiteral("Uploads"), QStringLiteral("acme")},
               {QStringLiteral("acme/media"), QStringLiteral("Media"), QStringLiteral("acme")}};
    // The second root is the selected one, so a test can tell a controller that honours the
    // session's choice from one that just takes the first root.
    b.selectedPath = QStringLiteral("acme/media");
    return b;
}

// Runs the event loop until the condition holds (or fails the test after a while).
#define WAIT_FOR(cond) QTRY_VERIFY_WITH_TIMEOUT(cond, 10000)

// Where the small-file batch's figures disagree with its rows, or empty: a file counts as done once the portal
// confirmed it (its row is complete), and the worker rows plan exactly the files done and still open (a failed
// file is neither). For a queue of small files only.
QString batchMismatch(const DashboardState& state) {
    // Without overall figures no batch is on show and there is nothing to compare, so such a state
    // passes.
    if (!state.overall)
        return {};
    int complete = 0;
    int open = 0;
    for (const QueueItem& item : state.queue) {
        // The comparisons add 0 or 1. A row in error adds to neither count, while one whose bytes
        // are out but not confirmed is still uploading and so counts as open.
        complete += item.status == QueueStatus::complete;
        open += item.status == QueueStatus::queued || item.status == QueueStatus::uploading;
    }
    int done = 0;
    int planned = 0;
    for (const WorkerStats& worker : state.workers) {
        // Checked for each worker separately, because a plan that is too small in one row could be
        // hidden by a larger one in another once they are added up.
        if (worker.planned < worker.done)
            return QStringLiteral("worker %1 plans %2 of %3 done").arg(worker.index).arg(worker.planned).arg(worker.done);
        done += worker.done;
        planned += worker.planned;
    }
    // Three independent counts have to agree: the overall figure, the sum over the workers and the
    // number of complete rows.
    if (state.overall->doneChunks != complete || done != complete)
        return QStringLiteral("%1 done overall, %2 by the workers, %3 rows complete")
            .arg(state.overall->doneChunks)
            .arg(done)
            .arg(complete);
    // With six files of which three are complete, one has failed and two are open, the workers
    // must plan 3 + 2 = 5: the failed file has left the plan.
    if (planned != complete + open)
        return QStringLiteral("%1 planned for %2 complete and %3 open").arg(planned).arg(complete).arg(open);
    return {};
}

// Throws the failure a table row names.
void throwKind(const QString& kind) {
    if (kind == "format")
        throw FormatError(QStringLiteral("Unexpected answer from the portal"));
    if (kind == "local")
        throw LocalFileError(QStringLiteral("Cannot read folder: /data/raw"));
    if (kind == "fatal")
        throw FatalError(QStringLiteral("Folder exists"), 409);
    if (kind == "transient")
        throw TransientError(QStringLiteral("Request timed out"));
    if (kind == "cancelled")
        throw CancelledError();
    // Stands for a programming error. Its text is technical detail, and the tests that use it
    // expect the banner to leave it out.
    if (kind == "std")
        throw std::out_of_range("QList::at: index 3 out of range");
    // Any other kind ends up here, so a thrown value that does not derive from std::exception is
    // covered too.
    throw 42;
}

// Fails as throwKind once the gate opens, so that the failure comes after the caller has let go of the task.
QCoro::Task<> failWhenOpened(Gate* gate, QString kind) {
    // The kind is taken by value because the coroutine goes on after the caller's expression has
    // ended, when a reference could dangle. The gate is only pointed to and must outlive the task.
    co_await gate->wait();
    throwKind(kind);
}

// The spy has to watch stateChanged, whose first argument is the state. The result is in the order
// of emission, one copy per change.
QList<DashboardState> statesOf(const QSignalSpy& spy) {
    QList<DashboardState> out;
    for (const QList<QVariant>& change : spy)
        out << change.at(0).value<DashboardState>();
    return out;
}

// The slices of the state the narrow signals stand for, named as ChangeLog names the signals.
QSet<QString> slicesChanged(const DashboardState& a, const DashboardState& b) {
    // Each block ties fields of the state to the one signal that announces them. A field compared
    // in none of them would change without any signal being expected, so a new field of the state
    // needs its place here.
    QSet<QString> out;
    if (a.error != b.error)
        out << "error";
    if (a.queue != b.queue)
        out << "queue";
    if (a.workers != b.workers)
        out << "workers";
    // The engine's message travels with the overall figures, so a new message alone must also
    // raise the overall signal.
    if (a.overall != b.overall || a.engineMessage != b.engineMessage)
        out << "overall";
    if (a.resumables != b.resumables)
        out << "resumables";
    if (a.settings != b.settings || a.chunkChoices != b.chunkChoices || a.concurrencyChoices != b.concurrencyChoices)
        out << "settings";
    if (a.uploading != b.uploading)
        out << "uploading";
    // Everything the file list depends on is one slice, from the loaded entries to sorting, search
    // and the expanded state of the deleted section.
    if (a.currentFolder != b.currentFolder || a.folders != b.folders || a.files != b.files || a.deleted != b.deleted ||
        a.scope != b.scope || a.view != b.view || a.sortField != b.sortField || a.sortDescending != b.sortDescending ||
        a.perPage != b.perPage || a.search != b.search || a.deletedExpanded != b.deletedExpanded)
        out << "listing";
    if (a.roots != b.roots || !(a.selectedRoot == b.selectedRoot))
        out << "roots";
    if (a.remoteUploads != b.remoteUploads || a.serverNow != b.serverNow)
        out << "remote";
    if (a.loading != b.loading)
        out << "loading";
    return out;
}

// Every change of a controller's state (each stateChanged with its state) and the narrow signals that followed
// it before the next one.
class ChangeLog : public QObject {
public:
    // One stateChanged together with the narrow signals heard since. A set is enough because a
    // signal heard a second time is recorded as a stray.
    struct Change {
        DashboardState state;
        QSet<QString> emitted;
    };
    DashboardState first; // the state before the first change
    QList<Change> changes;
    QStringList strays; // narrow signals with no change before them

    // Takes the state at construction as the baseline for the first comparison, so the log must be
    // created before the actions it is to judge.
    explicit ChangeLog(DashboardController& controller) : first(controller.state()) {
        // Opens a new entry; the narrow signals that follow are added to the last entry. This
        // relies on stateChanged being emitted before them: a narrow signal sent first would be
        // booked on the change before.
        connect(&controller, &DashboardController::stateChanged, this, [this](const DashboardState& state) {
            changes.append({state, {}});
        });
        connect(&controller, &DashboardController::errorChanged, this, note("error"));
        const UploadQueue* uploads = &controller.uploads();
        connect(uploads, &UploadQueue::queueChanged, this, note("queue"));
        connect(uploads, &UploadQueue::workersChanged, this, note("workers"));
        connect(uploads, &UploadQueue::overallChanged, this, note("overall"));
        connect(uploads, &UploadQueue::resumablesChanged, this, note("resumables"));
        connect(uploads, &UploadQueue::settingsChanged, this, note("settings"));
        connect(uploads, &UploadQueue::uploadingChanged, this, note("uploading"));
        // The narrow signals come from three objects: the error from the controller itself, the
        // others from its upload queue and its files browser.
        const FilesBrowser* browser = &controller.browser();
        connect(browser, &FilesBrowser::listingChanged, this, note("listing"));
        connect(browser, &FilesBrowser::rootsChanged, this, note("roots"));
        connect(browser, &FilesBrowser::remoteUploadsChanged, this, note("remote"));
        connect(browser, &FilesBrowser::loadingChanged, this, note("loading"));
    }

    // Each change was followed by exactly the signals of the slices it changed, each once.
    void verify() const {
        // QVERIFY2 returns from this method only, not from the test that called it. A caller with
        // more to check has to ask whether the test has already failed.
        QVERIFY2(strays.isEmpty(), qPrintable(strays.join(", ")));
        // Walks along the recorded states so that each is compared with the one right before it.
        // The pointers stay good because the list is not changed meanwhile.
        const DashboardState* before = &first;
        for (qsizetype i = 0; i < changes.size(); ++i) {
            const QSet<QString> expected = slicesChanged(*before, changes[i].state);
            // The sets must be equal, so both a signal that was left out and one for a slice that
            // did not change are failures.
            QVERIFY2(changes[i].emitted == expected,
                     qPrintable(QStringLiteral("change %1: emitted %2, changed %3")
                                    .arg(i)
                                    .arg(QStringList(changes[i].emitted.values()).join(','),
                                         QStringList(expected.values()).join(','))));
            before = &changes[i].state;
        }
    }

private:
    // The returned function keeps only the pointer to the name, so callers must pass a string
    // literal, which lives as long as the program.
    std::function<void()> note(const char* name) {
        return [this, name] {
            const QString slice = QString::fromLatin1(name);
            // A signal is a stray when no change has been recorded yet, or when the same one was
            // already heard for the latest change.
            if (changes.isEmpty() || changes.last().emitted.contains(slice))
                strays << slice;
            else
                changes.last().emitted.insert(slice);
        };
    }
};

} // namespace

// Needed for a table column of this type. The macro specialises a template and therefore stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<loftbay::JobOwner>)

class DashboardControllerTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The controller gets a function that returns this pointer, not the object itself, so a test
    // can assign another portal here and later calls go to that one.
    std::shared_ptr<FakePortalApi> api;
    // The controller holds plain pointers to the store and the preferences. The controller is
    // declared after both and is therefore destroyed before them.
    std::unique_ptr<MemoryJobStore> store;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<DashboardController> controller;
    // Handed to build() by address. Tests that need a server or a profile fill them in before
    // makeController().
    Session session;
    int sessionLostCalls = 0;
    QStringList calls; // portal calls, as "name arg..."
    // What the portal reports as open uploads. It is read when the request comes in, so a test can
    // set it after the controller was made.
    QList<ServerResumable> openOnPortal;

    // Shortens the waits that would slow the tests down and puts the poll out of the way. Tests
    // that need polls or a visible back-off start from these values and change single ones.
    DashboardTimings fastTimings() {
        DashboardTimings t;
        t.pollInterval = 1h; // polls are driven by hand
        t.clearFinishedAfter = 50ms;
        t.engine.tickInterval = 20ms;
        t.engine.confirmPollPause = 10ms;
        t.engine.retryPolicy.baseMs = 1;
        return t;
    }

    // Besides building the controller it returns only after the first load, which gives each test
    // a settled starting point. It may be called again in a test; the earlier controller is then
    // replaced.
    void makeController(const Bootstrap& bootstrap = bootstrapWithRoots(), DashboardTimings timings = {}) {
        // Whether the caller passed timings is judged by the poll interval alone: if it has the
        // default value, all the timings are replaced by the fast ones. Custom timings must
        // therefore differ from the default there, as those derived from fastTimings() with their
        // hour do.
        if (timings.pollInterval == DashboardTimings{}.pollInterval)
            timings = fastTimings();
        controller = std::make_unique<DashboardController>(
            DashboardDependencies{.api = [this] { return std::shared_ptr<PortalApi>(api); },
                                  .jobStore = store.get(),
                                  .preferences = preferences.get(),
                                  .sessionLost = [this]() -> QCoro::Task<> {
                                      ++sessionLostCalls;
                                      co_return;
                                  }},
            timings);
        session.bootstrap = bootstrap;
        controller->build(&session);
        WAIT_FOR(!controller->state().loading);
        // Forgets the requests of the first load, so that tests can compare the log exactly with
        // what they caused themselves.
        calls.clear();
    }

    // Makes the parent folders and a file of exactly the given size. Only the size matters:
    // several tests recognise a file by it in the send callback.
    QString writeFile(const QString& relative, qint64 size = 10) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // A file that cannot be written makes what follows meaningless, so the whole run is
        // aborted instead of failing one check.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Statuses in queue order, so that one comparison covers the number of rows, their order and
    // their progress.
    QList<QueueStatus> statuses() const {
        QList<QueueStatus> out;
        for (const auto& item : controller->state().queue)
            out << item.status;
        return out;
    }

    // Sends of the 100-byte files wait for their cancel and then for `mayEnd` before they give up (an engine slow
    // to stop); every other send is acknowledged at once.
    void slowToStopAt100Bytes(Gate& mayEnd, bool& sending) {
        // Gate and flag are captured by reference, so both must outlive every send of the test.
        // The files are told apart by their total size, since the send callback is not given their
        // names.
        api->onSendChunk = [&mayEnd, &sending](QString, ByteRange range, qint64 total, int, QString,
                                               std::function<void(qint64)>, Gate* cancel,
                                               std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            if (total == 100) {
                sending = true;
                // Two waits in a row: the cancel proves that the stop reached the send, and the
                // second gate lets the test decide how long the engine takes to end after it.
                co_await cancel->wait();
                co_await mayEnd.wait();
                throw CancelledError();
            }
            // The end of a range is inclusive, so the acknowledged position is one past it: for
            // the bytes 0 to 9 of a 10-byte file it is 10.
            co_return ChunkAck{range.end + 1};
        };
    }

private Q_SLOTS:
    // Runs before every test function and every table row, so nothing recorded or configured by
    // one row reaches the next.
    void init() {
        QVERIFY(dir.isValid());
        sessionLostCalls = 0;
        calls.clear();
        openOnPortal.clear();
        session = Session{};
        store = std::make_unique<MemoryJobStore>();
        // The clock goes into the file name so that settings saved by one test are not read back
        // by a later one.
        preferences = std::make_unique<PreferenceStore>(
            dir.filePath(QStringLiteral("prefs-%1.json")).arg(QDateTime::currentMSecsSinceEpoch()));
        api = std::make_shared<FakePortalApi>();
        api->onSelectPath = [this](QString path) -> QCoro::Task<> {
            calls << "selectPath " + path;
            co_return;
        };
        // The folder is empty at the root, which is why the expected log entries read "list
        // active" with two spaces.
        api->onList = [this](QString folder, bool archive) -> QCoro::Task<Listing> {
            calls << QStringLiteral("list %1 %2").arg(folder, archive ? "archive" : "active");
            co_return Listing{};
        };
        api->onGetResumable = [this]() -> QCoro::Task<QList<ServerResumable>> {
            calls << "getResumable";
            co_return openOnPortal;
        };
        api->onCreateFolder = [this](QString name, QString parent, QString root) -> QCoro::Task<> {
            calls << QStringLiteral("createFolder %1 in '%2' of %3").arg(name, parent, root);
            co_return;
        };
        // The callback captures the counter by value and is mutable, so the count lives inside the
        // callback after init() has returned and starts again for each test: the first upload is
        // "u1" with "stored-1".
        int uploads = 0;
        api->onInit = [this, uploads](QString name, qint64, qint64, int, std::optional<QString>,
                                      QString folder) mutable -> QCoro::Task<InitResult> {
            calls << QStringLiteral("init %1 -> %2").arg(name, folder);
            ++uploads;
            co_return InitResult{QStringLiteral("u%1").arg(uploads), QStringLiteral("stored-%1").arg(uploads),
                                 QStringLiteral("db%1").arg(uploads)};
        };
        api->onSendChunk = [](QString, ByteRange range, qint64, int, QString, std::function<void(qint64)>, Gate*,
                              std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            co_return ChunkAck{range.end + 1};
        };
        // By default the portal confirms an upload the first time it is asked, so a file is
        // complete as soon as its bytes are out.
        api->onStatus = [](QString) -> QCoro::Task<UploadStatus> {
            co_return UploadStatus{.status = "complete", .complete = true};
        };
        api->onHeartbeat = [](QString, QString, HeartbeatMetrics) -> QCoro::Task<> { co_return; };
        api->onStop = [](QString) -> QCoro::Task<qint64> { co_return 0; };
    }
    // Waits for a running upload before the controller goes away, and drops the controller before
    // the next init() replaces the store and the preferences it points to.
    void cleanup() {
        if (controller)
            WAIT_FOR(!controller->state().uploading);
        controller.reset();
    }

    // ---- The state ----

    void visibleEntries_data() {
        // Enums are passed as int, which needs no metatype. A perPage of 0 means that the list is
        // not capped.
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("scope");
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<int>("perPage");
        QTest::addColumn<QStringList>("expected");
        const int active = int(ListScope::active), archive = int(ListScope::archive), both = int(ListScope::both);
        const int created = int(SortField::dateCreated), updated = int(SortField::dateUpdated),
                  byName = int(SortField::name);
        // By creation time the order is delta (4000), Bravo (2000), alpha (1000). The archived
        // charlie with 3000 would come second, so its absence shows the scope at work.
        QTest::newRow("newest first, active only")
            << "" << active << created << true << 0 << QStringList{"delta.mov", "Bravo.txt", "alpha.bin"};
        QTest::newRow("updated sorts like created")
            << "" << active << updated << false << 0 << QStringList{"alpha.bin", "Bravo.txt", "delta.mov"};
        QTest::newRow("archive only") << "" << archive << created << true << 0 << QStringList{"charlie.zip"};
        QTest::newRow("both, by name ignoring case")
            << "" << both << byName << false << 0 << QStringList{"alpha.bin", "Bravo.txt", "charlie.zip", "delta.mov"};
        QTest::newRow("search ignores case") << "BRA" << both << byName << false << 0 << QStringList{"Bravo.txt"};
        // Sorting comes first: names descending give delta, charlie, Bravo, alpha, and the cap
        // keeps the first two. Capping first would keep Bravo and alpha, which head the unsorted
        // list.
        QTest::newRow("cap after sorting")
            << "" << both << byName << true << 2 << QStringList{"delta.mov", "charlie.zip"};
        QTest::newRow("cap above the count shows all")
            << "" << active << byName << false << 20 << QStringList{"alpha.bin", "Bravo.txt", "delta.mov"};
    }
    void visibleEntries() {
        QFETCH(QString, search);
        QFETCH(int, scope);
        QFETCH(int, sort);
        QFETCH(bool, descending);
        QFETCH(int, perPage);
        QFETCH(QStringList, expected);
        // The view is a pure function of the state, so a bare state without a controller is
        // enough.
        DashboardState state;
        state.files = {file("Bravo.txt", 2000), file("alpha.bin", 1000), file("charlie.zip", 3000, true),
                       file("delta.mov", 4000)};
        state.folders = {folder("Zeta"), folder("beta"), folder("Alpha")};
        state = state.copyWith({.scope = ListScope(scope),
                                .sortField = SortField(sort),
                                .sortDescending = descending,
                                .perPage = perPage,
                                .search = search});
        const VisibleEntries shown = loftbay::visibleEntries(state);
        QCOMPARE(names(shown.files), expected);
        // Folders are filtered by the search text but never capped.
        if (search.isEmpty())
            QCOMPARE(shown.folders.size(), 3);
    }

    // Percentages appear as whole numbers: 24.6 becomes 25 and 99.4 becomes 99. A folder is
    // appended in parentheses after two spaces.
    void resumableStatusLabel_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("label");
        QTest::newRow("paused at zero") << "paused" << 0.0 << ""
                                        << ""
                                        << "Paused at 0% (Queued)";
        QTest::newRow("paused, in a folder") << "paused" << 24.6 << "docs"
                                             << ""
                                             << "Paused at 25%  (docs)";
        QTest::newRow("abandoned") << "abandoned" << 10.0 << ""
                                   << ""
                                   << "Connection lost at 10%";
        QTest::newRow("queued") << "queued" << 0.0 << "a/b"
                                << ""
                                << "Not started  (a/b)";
        QTest::newRow("failed with a reason") << "failed" << 40.0 << ""
                                              << "Local file not found: /x"
                                              << "Failed at 40%: Local file not found: /x";
        QTest::newRow("failed without") << "failed" << 40.0 << ""
                                        << ""
                                        << "Failed at 40%";
        // A status without wording of its own gets the general "Incomplete" label.
        QTest::newRow("anything else") << "in_progress" << 99.4 << ""
                                       << ""
                                       << "Incomplete at 99%";
    }
    void resumableStatusLabel() {
        QFETCH(QString, status);
        QFETCH(double, percent);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        QFETCH(QString, label);
        ResumableUpload row{.percent = percent, .status = status, .folder = folder};
        // An empty cell leaves the error unset instead of setting it to an empty text, so the row
        // without a reason tests a truly absent one.
        if (!error.isEmpty())
            row.error = error;
        QCOMPARE(loftbay::resumableStatusLabel(row), label);
    }

    void buildTakesTheSessionsRootsAndSettings() {
        // Saved before the controller is made, because the settings are taken over while it is
        // built.
        preferences->set({preferences::chunkMiB(512), preferences::concurrency(6)}); // 512 is not offered, 6 is
        makeController();
        const DashboardState& s = controller->state();
        QCOMPARE(s.selectedRoot.relativePath, QStringLiteral("acme/media"));
        // The saved 512 is not among the choices, so 128 is expected in its place. Each setting is
        // judged by itself: the 6 beside it is kept.
        QCOMPARE(s.settings.chunkMiB, 128);
        QCOMPARE(s.settings.concurrency, 6);
        QVERIFY(!s.loading);

        // A selected path that matches none of the roots must not leave the selection empty; the
        // first root is expected instead.
        Bootstrap unknownPath = bootstrapWithRoots();
        unknownPath.selectedPath = QStringLiteral("elsewhere");
        makeController(unknownPath);
        QCOMPARE(controller->state().selectedRoot.relativePath, QStringLiteral("acme/uploads"));
    }

    // Settings that cannot be saved still apply, and the banner says they were not saved.
    void settingsThatCannotBeSavedApplyAndSaySo() {
        // A plain file where the preferences need a folder: nothing can be created below it, so
        // saving fails whatever the user's permissions are.
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        preferences = std::make_unique<PreferenceStore>(blocker + QStringLiteral("/preferences.ini"));
        makeController();
        controller->setSettings({.concurrency = 2, .chunkMiB = 64});
        QCOMPARE(controller->state().settings, (UploadSettings{.concurrency = 2, .chunkMiB = 64}));
        QVERIFY(controller->state().error);
        // Only the beginning of the message is compared, because the rest names a path that
        // differs from run to run.
        QVERIFY2(controller->state().error->startsWith(QStringLiteral("Could not save the preferences to ")),
                 qPrintable(*controller->state().error));
    }

    void noRootsGivesThePlaceholderAndNoSelectPath() {
        // Built by hand without preferences and without a session-lost handler, which also shows
        // that a controller can do without both. The call log is not cleared here, so the first
        // load can be checked.
        controller = std::make_unique<DashboardController>(
            DashboardDependencies{.api = [this] { return std::shared_ptr<PortalApi>(api); }, .jobStore = store.get()},
            fastTimings());
        session.bootstrap = Bootstrap{};
        controller->build(&session);
        WAIT_FOR(!controller->state().loading);
        QCOMPARE(controller->state().selectedRoot.relativePath, QString());
        QCOMPARE(controller->state().selectedRoot.displayName, QStringLiteral("\u2014"));
        // With no root there is no path to select on the portal, yet the listing is still
        // requested, for the empty folder.
        QVERIFY(!calls.join(',').contains("selectPath"));
        QVERIFY(calls.contains("list  active"));

        // Without a session nothing is loaded: the state must be idle and empty as soon as build()
        // returns, so there is no wait.
        controller->build(nullptr);
        QVERIFY(!controller->state().loading);
        QVERIFY(controller->state().roots.isEmpty());
    }

    // A crumb is the index of a path segment: for "a/b/c", crumb 1 keeps the first two segments
    // and opens "a/b". Since -1 already means the root, going back is marked by -2.
    void navigation_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("crumb"); // -2: go back
        QTest::addColumn<QString>("to");
        QTest::newRow("crumb -1 opens the root") << "a/b/c" << -1 << "";
        QTest::newRow("crumb 0 opens the first segment") << "a/b/c" << 0 << "a";
        QTest::newRow("crumb 1") << "a/b/c" << 1 << "a/b";
        QTest::newRow("back from a") << "a" << -2 << "";
        QTest::newRow("back from a/b") << "a/b" << -2 << "a";
        QTest::newRow("back from the root stays") << "" << -2 << "";
    }
    void navigation() {
        QFETCH(QString, from);
        QFETCH(int, crumb);
        QFETCH(QString, to);
        makeController();
        controller->openFolder(from);
        if (crumb == -2)
            controller->goBack();
        else
            controller->goToCrumb(crumb);
        // Checked without waiting: the folder changes at once, whether or not its listing has
        // arrived.
        QCOMPARE(controller->state().currentFolder, to);
    }

    void scopeDecidesWhichListingsAreAskedFor_data() {
        QTest::addColumn<int>("scope");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("active") << int(ListScope::active) << QStringList{"list  active"};
        QTest::newRow("archive") << int(ListScope::archive) << QStringList{"list  archive"};
        QTest::newRow("both") << int(ListScope::both) << QStringList{"list  active", "list  archive"};
    }
    void scopeDecidesWhichListingsAreAskedFor() {
        QFETCH(int, scope);
        QFETCH(QStringList, requests);
        makeController();
        // Replaced only after the controller is ready, so that the first load still gets the plain
        // answer. Both answers contain "shared", and each has one folder the other lacks.
        api->onList = [this](QString folderName, bool archive) -> QCoro::Task<Listing> {
            calls << QStringLiteral("list %1 %2").arg(folderName, archive ? "archive" : "active");
            Listing l;
            l.folders = {folder("shared"), folder(archive ? "old" : "new")};
            l.files = {file(archive ? "a.zip" : "b.txt", 1, archive)};
            l.deleted = {DeletedFile{archive ? "gone-from-archive" : "gone", 1, {}}};
            co_return l;
        };
        controller->setScope(ListScope(scope));
        WAIT_FOR(calls.size() == requests.size());
        QCOMPARE(calls, requests);
        WAIT_FOR(!controller->state().folders.isEmpty());
        const DashboardState& s = controller->state();
        // For both scopes the union is shared, new and old, which makes 3; a single listing has 2.
        QCOMPARE(s.folders.size(), ListScope(scope) == ListScope::both ? 3 : 2); // "shared" once
        // Both answers carry a deleted file. When both are asked for, the first one shown must
        // come from the active listing.
        QCOMPARE(s.deleted.value(0).originalName,
                 ListScope(scope) == ListScope::archive ? QStringLiteral("gone-from-archive") : QStringLiteral("gone"));
    }

    void olderListingArrivingLateChangesNothing() {
        makeController();
        Gate firstMayAnswer;
        int n = 0;
        api->onList = [&](QString folderName, bool) -> QCoro::Task<Listing> {
            // Each call keeps its own number before it waits. The counter itself has moved on by
            // the time the first call is resumed.
            const int mine = ++n;
            if (mine == 1)
                co_await firstMayAnswer.wait();
            Listing l;
            l.files = {file(folderName + "-file", 1)};
            co_return l;
        };
        controller->openFolder(QStringLiteral("old"));
        controller->openFolder(QStringLiteral("new"));
        WAIT_FOR(!controller->state().files.isEmpty());
        // The answer for "old" arrives only after the one for "new" is on show. The short wait
        // gives it time to do damage before the list is compared.
        firstMayAnswer.fire();
        QTest::qWait(20);
        QCOMPARE(names(controller->state().files), QStringList{"new-file"});
    }

    // The failures are used up one per call and a call without one succeeds. A stale token
    // therefore costs one renewal and one repeat; a second refusal ends in the banner instead of
    // in another round. A lost session is handed over and leaves no banner.
    void guardRenewsCsrfOnceAndHandsSessionLossOver_data() {
        QTest::addColumn<QString>("failures"); // what createFolder throws, call by call
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("lost");
        QTest::newRow("stale token renewed") << "csrf" << 1 << "" << 0;
        QTest::newRow("stale twice") << "csrf,csrf" << 1 << "CSRF token invalid" << 0;
        QTest::newRow("session gone") << "auth" << 0 << "" << 1;
        QTest::newRow("refused") << "fatal" << 0 << "Folder exists" << 0;
    }
    void guardRenewsCsrfOnceAndHandsSessionLossOver() {
        QFETCH(QString, failures);
        QFETCH(int, refreshes);
        QFETCH(QString, error);
        QFETCH(int, lost);
        makeController();
        QStringList plan = failures.split(',');
        int refreshed = 0;
        api->onRefreshAuth = [&]() -> QCoro::Task<> {
            ++refreshed;
            co_return;
        };
        api->onCreateFolder = [&](QString, QString, QString) -> QCoro::Task<> {
            // An exhausted plan yields an empty text, which matches no failure, so the repeated
            // call goes through.
            const QString next = plan.isEmpty() ? QString() : plan.takeFirst();
            // The second argument marks the refusal as a stale token; without it an AuthError
            // means that the session is gone.
            if (next == "csrf")
                throw AuthError(QStringLiteral("CSRF token invalid"), true);
            if (next == "auth")
                throw AuthError(QStringLiteral("Session expired"));
            if (next == "fatal")
                throw FatalError(QStringLiteral("Folder exists"));
            co_return;
        };
        runTask(controller->createFolder(QStringLiteral("x")));
        QCOMPARE(refreshed, refreshes);
        QCOMPARE(controller->state().error.value_or(QString()), error);
        QCOMPARE(sessionLostCalls, lost);
    }

    // A refusal that arrives after the session was replaced is about the old one: the new session is neither
    // ended nor has its token renewed, and the action is not run again under it.
    void lateAuthFailureLeavesTheNewSessionAlone_data() {
        QTest::addColumn<bool>("csrf");
        QTest::newRow("session gone") << false;
        QTest::newRow("stale token") << true;
    }
    void lateAuthFailureLeavesTheNewSessionAlone() {
        QFETCH(bool, csrf);
        makeController();
        Gate answer;
        int refreshed = 0;
        int created = 0;
        api->onRefreshAuth = [&]() -> QCoro::Task<> {
            ++refreshed;
            co_return;
        };
        api->onCreateFolder = [&](QString, QString, QString) -> QCoro::Task<> {
            ++created;
            co_await answer.wait();
            throw AuthError(QStringLiteral("Session expired"), csrf);
        };
        // The task starts running as soon as it is called and is kept here while it waits for the
        // portal, so that the session can be replaced in the middle of it.
        QCoro::Task<> creating = controller->createFolder(QStringLiteral("x"));
        controller->build(&session); // another session (or tenant) takes over while the portal answers
        answer.fire();
        runTask(std::move(creating));
        QCOMPARE(sessionLostCalls, 0);
        QCOMPARE(refreshed, 0);
        // Exactly one attempt: a repeat would have created the folder under the session that took
        // over.
        QCOMPARE(created, 1);
        QVERIFY(!controller->state().error);
    }

    void pollReloadsOnlyWhenTheFingerprintChanges() {
        // The store knows this upload under its stored name, so the portal's report of
        // "stored-mine" is recognised as this computer's own and left out of the remote uploads.
        UploadJob known;
        known.id = QStringLiteral("job-known");
        known.status = JobStatus::paused;
        known.storedName = QStringLiteral("stored-mine");
        runTask(store->upsert(known));
        QStringList fingerprints{"f1", "f1", "f2", "f2"};
        int polls = 0;
        api->onActivity = [&](QString) -> QCoro::Task<Activity> {
            Activity a;
            // The index stops at the last entry, so polls after the fourth keep reporting "f2" and
            // cause no further reload.
            a.fingerprint = fingerprints.value(std::min<int>(polls++, fingerprints.size() - 1));
            a.now = QDateTime::fromMSecsSinceEpoch(5000);
            RemoteUpload mine;
            mine.storedName = QStringLiteral("stored-mine");
            RemoteUpload theirs;
            theirs.storedName = QStringLiteral("stored-theirs");
            a.active = {mine, theirs};
            co_return a;
        };
        DashboardTimings timings = fastTimings();
        timings.pollInterval = 30ms;
        makeController(bootstrapWithRoots(), timings);
        WAIT_FOR(polls >= 4);
        // Only the change from f1 to f2 reloaded the listing and the resumable list.
        QCOMPARE(calls.count("list  active"), 1);
        QCOMPARE(calls.count("getResumable"), 1);
        const DashboardState& s = controller->state();
        QCOMPARE(s.remoteUploads.size(), 1);
        QCOMPARE(s.remoteUploads.first().storedName, QStringLiteral("stored-theirs"));
        QCOMPARE(s.serverNow, QDateTime::fromMSecsSinceEpoch(5000));
    }

    void pollHandsSessionLossOver() {
        api->onActivity = [](QString) -> QCoro::Task<Activity> {
            throw AuthError(QStringLiteral("Session expired"));
            // Never reached, but a co_return has to appear in the body to make this lambda a
            // coroutine. Without it the exception would leave the call itself rather than arrive
            // through the task.
            co_return Activity{};
        };
        DashboardTimings timings = fastTimings();
        timings.pollInterval = 30ms;
        makeController(bootstrapWithRoots(), timings);
        // More than one handover is allowed, since polling may go on until the session is really
        // replaced.
        WAIT_FOR(sessionLostCalls >= 1);
        QVERIFY(!controller->state().error);
    }

    // ---- Failures of work nobody waits for ----

    void startPutsTheFailureInTheBanner_data() {
        // Errors with a message meant for the user show it as it is. Anything else is described
        // only by the name of the operation passed to start(), and a cancelled task shows nothing.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("banner"); // "" for none
        QTest::newRow("unreadable answer") << "format"
                                           << "Unexpected answer from the portal";
        QTest::newRow("local file") << "local"
                                    << "Cannot read folder: /data/raw";
        QTest::newRow("portal refusal") << "fatal"
                                        << "Folder exists";
        QTest::newRow("portal unreachable") << "transient"
                                            << "Request timed out";
        QTest::newRow("cancelled is no failure") << "cancelled"
                                                 << "";
        QTest::newRow("programming error, no detail shown") << "std"
                                                            << "Something went wrong: test operation";
        QTest::newRow("not even an exception class") << "int"
                                                     << "Something went wrong: test operation";
    }
    void startPutsTheFailureInTheBanner() {
        QFETCH(QString, kind);
        QFETCH(QString, banner);
        makeController();
        Gate go;
        controller->start(failWhenOpened(&go, kind), "test operation");
        // The task is still held at the gate here, which proves that start() returned before the
        // failure happened.
        QVERIFY(!controller->state().error);
        go.fire();
        // Read right after the gate opens, without running the event loop, so the failure must be
        // in the state by the time fire() returns.
        QCOMPARE(controller->state().error.value_or(QString()), banner);
    }

    void startOutlivesTheController() {
        makeController();
        // The gate is local to the test and outlives the controller, so the task resumes after the
        // controller has been destroyed.
        Gate go;
        controller->start(failWhenOpened(&go, "fatal"), "test operation");
        controller.reset();
        go.fire(); // must not touch the gone controller
    }

    void pollShowsOnlyFailuresThatAreNotPortalErrors_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("banner");
        QTest::newRow("portal error: next tick") << "transient"
                                                 << "";
        QTest::newRow("unreadable answer") << "format"
                                           << "Unexpected answer from the portal";
        QTest::newRow("programming error") << "std"
                                           << "Something went wrong: activity poll";
    }
    void pollShowsOnlyFailuresThatAreNotPortalErrors() {
        QFETCH(QString, kind);
        QFETCH(QString, banner);
        int polls = 0;
        api->onActivity = [&](QString) -> QCoro::Task<Activity> {
            // Counted before throwing. Reaching a second poll shows that a failure does not end
            // the polling, whatever its kind.
            ++polls;
            throwKind(kind);
            co_return Activity{};
        };
        DashboardTimings timings = fastTimings();
        timings.pollInterval = 30ms;
        makeController(bootstrapWithRoots(), timings);
        WAIT_FOR(polls >= 2);
        QCOMPARE(controller->state().error.value_or(QString()), banner);
    }

    // ---- Uploads ----

    void droppedFolderRecreatesItsTree_data() {
        // A parent is created before its children. Inside "docs" the open folder itself is asked
        // for first, so that the tree has something to hang from.
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("created");
        QTest::addColumn<QStringList>("destinations");
        QTest::newRow("at the root") << ""
                                     << QStringList{"createFolder Photos in '' of acme/media",
                                                    "createFolder 2020 in 'Photos' of acme/media",
                                                    "createFolder .git in 'Photos' of acme/media"}
                                     << QStringList{"Photos", "Photos/.git", "Photos/2020"};
        QTest::newRow("inside docs") << "docs"
                                     << QStringList{"createFolder docs in '' of acme/media",
                                                    "createFolder Photos in 'docs' of acme/media",
                                                    "createFolder 2020 in 'docs/Photos' of acme/media",
                                                    "createFolder .git in 'docs/Photos' of acme/media"}
                                     << QStringList{"docs/Photos", "docs/Photos/.git", "docs/Photos/2020"};
    }
    void droppedFolderRecreatesItsTree() {
        QFETCH(QString, current);
        QFETCH(QStringList, created);
        QFETCH(QStringList, destinations);
        const QString top = dir.filePath(QStringLiteral("drop-%1/Photos").arg(current));
        writeFile(QStringLiteral("drop-%1/Photos/a.jpg").arg(current));
        writeFile(QStringLiteral("drop-%1/Photos/2020/b.jpg").arg(current));
        // Of the two hidden entries only this one is left out: the files inside .git are queued
        // like any other.
        writeFile(QStringLiteral("drop-%1/Photos/.DS_Store").arg(current));
        writeFile(QStringLiteral("drop-%1/Photos/.git/config").arg(current));
        // Folders with no file anywhere below them are not created, so neither "empty" nor
        // "deeper" appears among the expected calls.
        QDir().mkpath(top + QStringLiteral("/empty/deeper"));
#ifndef Q_OS_WIN
        // (On Windows this would make a shortcut, which is a file like any other.)
        QFile::link(top + QStringLiteral("/a.jpg"), top + QStringLiteral("/link.jpg"));
#endif
        makeController();
        controller->openFolder(current);
        // Waits for the listing that opening the folder requested, so that it cannot slip into the
        // log after it has been cleared.
        WAIT_FOR(calls.size() == 1);
        calls.clear();

        runTask(controller->enqueueDirectory(top));
        QStringList made = calls.filter("createFolder");
        // The order of sibling folders is free, so only the part behind the fixed start is sorted:
        // one entry at the root (Photos), two inside docs (docs, then Photos).
        std::sort(made.begin() + (current.isEmpty() ? 1 : 2), made.end());
        std::sort(created.begin() + (current.isEmpty() ? 1 : 2), created.end());
        QCOMPARE(made, created);
        // Destination and file name are joined for each job, which checks that every file goes to
        // the folder that mirrors its place on disk.
        QStringList queued;
        for (const UploadJob& job : std::as_const(store->jobs))
            queued << job.folder + "/" + QFileInfo(job.localPath).fileName();
        queued.sort();
        QStringList expected{destinations[0] + "/a.jpg", destinations[1] + "/config", destinations[2] + "/b.jpg"};
        expected.sort();
        QCOMPARE(queued, expected);
        // The parent of each folder is asked for before the folder itself.
        QVERIFY(calls.indexOf(created[0]) < calls.indexOf(created.last()));
        // The uploads started by the drop have to end within the test, and the finished rows leave
        // the queue before the next row of the table begins.
        WAIT_FOR(!controller->state().uploading && controller->state().queue.isEmpty());
    }

    void unreadableSubFolderFailsBeforeAnythingIsMade_data() {
        QTest::addColumn<bool>("removed");
        QTest::newRow("removed while the tree is listed") << true;
        QTest::newRow("no permission") << false;
    }
    void unreadableSubFolderFailsBeforeAnythingIsMade() {
        QFETCH(bool, removed);
        const QString top = dir.filePath(QStringLiteral("locked-%1/Photos").arg(removed));
        writeFile(QStringLiteral("locked-%1/Photos/a.jpg").arg(removed));
        writeFile(QStringLiteral("locked-%1/Photos/sub/b.jpg").arg(removed));
        const QString sub = top + QStringLiteral("/sub");
        makeController();
        std::optional<LocalFileError> error;
        if (removed) {
            QCoro::Task<> task = controller->enqueueDirectory(top); // lists Photos, then lets the loop run
            // Happens between the listing of Photos and that of its sub-folder, which the walk
            // already knows about but can no longer open.
            QVERIFY(QDir(sub).removeRecursively());
            error = expectError<LocalFileError>(std::move(task));
        } else {
#ifdef Q_OS_WIN
            QSKIP("Windows folders have no permission bits to take away");
#endif
            QVERIFY(QFile::setPermissions(sub, QFileDevice::Permissions()));
            // The superuser can read a folder without any permission bits, in which case the
            // failure cannot be provoked at all.
            const bool stillReadable = QFileInfo(sub).isReadable();
            if (!stillReadable)
                error = expectError<LocalFileError>(controller->enqueueDirectory(top));
            // The permissions come back before any check or skip can leave the test, since
            // otherwise the temporary folder could not be removed.
            QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            if (stillReadable)
                QSKIP("this user reads folders without permission (root)");
        }
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("Cannot read folder: ") + QDir::toNativeSeparators(sub));
        // The whole tree is read before the first request, so an unreadable part leaves neither
        // folders on the portal nor jobs in the store.
        QVERIFY(calls.filter("createFolder").isEmpty());
        QVERIFY(store->jobs.isEmpty());
        QVERIFY(controller->state().queue.isEmpty());
    }

    void changeDuringFolderCreationQueuesNothing_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("destination root switched") << "root";
        QTest::newRow("signed out") << "signOut";
        QTest::newRow("another session's portal") << "api";
        QTest::newRow("state rebuilt") << "rebuild";
    }
    void changeDuringFolderCreationQueuesNothing() {
        QFETCH(QString, change);
        const QString top = dir.filePath(QStringLiteral("moving-%1/Photos").arg(change));
        writeFile(QStringLiteral("moving-%1/Photos/a.jpg").arg(change));
        writeFile(QStringLiteral("moving-%1/Photos/2020/b.jpg").arg(change));
        makeController();
        // The callback below replaces the member while it is itself running on the old portal.
        // This second owner keeps that object, and the callback stored in it, alive until the call
        // is over.
        const std::shared_ptr<FakePortalApi> first = api; // the old session's portal outlives its call
        api->onCreateFolder = [&](QString name, QString parent, QString root) -> QCoro::Task<> {
            calls << QStringLiteral("createFolder %1 in '%2' of %3").arg(name, parent, root);
            // The change is made from inside the first folder request, so it falls between two
            // steps of the same action.
            if (change == "root")
                controller->start(controller->selectRoot(controller->state().roots.first()), "root");
            else if (change == "signOut")
                controller->build(nullptr);
            else if (change == "api") {
                api = std::make_shared<FakePortalApi>();
                // The new portal would log any folder request that went on under the new session,
                // and the comparison of the log below would then fail.
                api->onCreateFolder = [&](QString name, QString, QString) -> QCoro::Task<> {
                    calls << "createFolder " + name + " for the new session";
                    co_return;
                };
            } else
                controller->build(&session);
            co_return;
        };
        controller->start(controller->enqueueDirectory(top), "folder upload");
        WAIT_FOR(controller->state().error && !controller->state().loading);
        QCOMPARE(*controller->state().error,
                 QStringLiteral("The upload of Photos was cancelled because the session or destination changed."));
        // Only the request that was already under way is in the log: "2020" was not asked for and
        // no file was queued.
        QCOMPARE(calls.filter("createFolder"), QStringList{"createFolder Photos in '' of acme/media"});
        QVERIFY(store->jobs.isEmpty());
        QVERIFY(controller->state().queue.isEmpty());
        QVERIFY(!controller->isRunning());
    }

    void folderWithoutFilesCreatesNothing() {
        QDir().mkpath(dir.filePath(QStringLiteral("hollow/inner")));
        makeController();
        runTask(controller->enqueueDirectory(dir.filePath(QStringLiteral("hollow"))));
        // Only the refresh of the listing is requested: a tree without files needs no folders and
        // makes no jobs.
        QCOMPARE(calls, QStringList{"list  active"});
        QVERIFY(store->jobs.isEmpty());

        const auto error = expectError<LocalFileError>(controller->enqueueDirectory(dir.filePath("missing")));
        QVERIFY(error);
        QVERIFY(error->message().startsWith("Cannot read folder: "));
    }

    void jobsOfOneCallAreNumberedAndRunInOrder() {
        // The last path is not created on disk, so four paths must give three jobs, and the call
        // still succeeds for the others.
        const QStringList paths{writeFile("q/one.bin", 5), writeFile("q/two.bin", 0), writeFile("q/three.bin", 7),
                                dir.filePath("q/vanished.bin")};
        makeController();
        controller->setSettings({.concurrency = 2, .chunkMiB = 64});
        QSignalSpy changes(controller.get(), &DashboardController::stateChanged);
        runTask(controller->enqueue(paths));
        QCOMPARE(store->jobs.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const UploadJob& job = store->jobs[i];
            // The number at the end of the id is the position within this call; the part in the
            // middle is checked below to differ between jobs.
            QVERIFY2(job.id.startsWith("job-") && job.id.endsWith(QStringLiteral("-%1").arg(i)), qPrintable(job.id));
            // The setting is in MiB and the job stores bytes: 64 * 1048576 = 67108864.
            QCOMPARE(job.chunkSize, 64 * 1048576);
            QCOMPARE(job.concurrency, 2);
            QCOMPARE(job.root, QStringLiteral("acme/media"));
            QCOMPARE(job.companyId, QStringLiteral("acme"));
        }
        QVERIFY(store->jobs[0].id.section('-', 1, 1) != store->jobs[1].id.section('-', 1, 1));
        // A zero-byte file counts as done before it runs.
        QCOMPARE(controller->state().queue.value(1).progress, 1.0);

        WAIT_FOR(!controller->state().uploading);
        // Side by side, each opens its upload once its file is read: in any order.
        QStringList inits = calls.filter("init");
        inits.sort();
        QCOMPARE(inits, (QStringList{"init one.bin -> ", "init three.bin -> ", "init two.bin -> "}));
        for (const UploadJob& job : std::as_const(store->jobs))
            QCOMPARE(job.status, JobStatus::complete);
        // The finished rows are still there at this point; they are removed after
        // clearFinishedAfter, 50 ms in these timings.
        QCOMPARE(statuses(), (QList<QueueStatus>{QueueStatus::complete, QueueStatus::complete, QueueStatus::complete}));
        WAIT_FOR(controller->state().queue.isEmpty()); // finished rows leave a moment later
    }

    void filesQueuedWhileALargeOneRunsFollowItInOrder() {
        // Two full chunks and one of a single byte. More than one chunk means that the file is not
        // sent side by side with others.
        const qint64 large = 2 * 1048576 + 1; // three chunks of 1 MiB
        const QString first = writeFile("w/first.bin", large);
        const QStringList later{writeFile("w/a.bin", 10), writeFile("w/b.bin", 10), writeFile("w/c.bin", 10)};
        Gate release;
        api->onSendChunk = [&](QString, ByteRange range, qint64 total, int, QString, std::function<void(qint64)>, Gate*,
                               std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            if (total == large)
                co_await release.wait(); // the first job holds the runner until released
            co_return ChunkAck{range.end + 1};
        };
        makeController();
        controller->setSettings({.concurrency = 2, .chunkMiB = 1});
        runTask(controller->enqueue({first}));
        // The engine is made by the runner, so both the engine and its current job have to be
        // there before the next files are queued.
        WAIT_FOR(controller->engine() && controller->engine()->currentJob());
        runTask(controller->enqueue(later));
        // The added files wait behind the running one although a second worker is configured: a
        // large file shares its turn with no other.
        QCOMPARE(statuses(), (QList<QueueStatus>{QueueStatus::uploading, QueueStatus::queued, QueueStatus::queued,
                                                 QueueStatus::queued}));
        release.fire();
        WAIT_FOR(!controller->state().uploading);
        // The large one first; the small ones after it go side by side, each opening once its file is read.
        QStringList inits = calls.filter("init");
        QCOMPARE(inits.value(0), QStringLiteral("init first.bin -> "));
        inits = inits.mid(1);
        inits.sort();
        QCOMPARE(inits, (QStringList{"init a.bin -> ", "init b.bin -> ", "init c.bin -> "}));
    }

    // Files of one chunk go side by side, as many at once as the job's workers; a larger file runs alone.
    void smallFilesRunSideBySideUpToTheWorkerCount() {
        QStringList paths;
        // Sizes from 10 to 14 bytes keep each file within one chunk.
        for (int i = 0; i < 5; ++i)
            paths << writeFile(QStringLiteral("many/f%1.bin").arg(i), 10 + i);
        const QString large = writeFile("many/large.bin", 2 * 1048576);
        const QString after = writeFile("many/after.bin", 10);
        // One gate per small send, in the order the sends began. They are shared so that a gate
        // stays in place and alive for the waiting send while the list grows.
        QList<std::shared_ptr<Gate>> held;
        int sending = 0;
        int most = 0;
        api->onSendChunk = [&](QString, ByteRange range, qint64 total, int, QString, std::function<void(qint64)>, Gate*,
                               std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            ++sending;
            // Remembers the highest number of sends under way at the same time, for all files of
            // the test including the chunks of the large one.
            most = std::max(most, sending);
            if (total < 1048576) {
                auto gate = std::make_shared<Gate>();
                held << gate;
                co_await gate->wait();
            }
            --sending;
            co_return ChunkAck{range.end + 1};
        };
        makeController();
        controller->setSettings({.concurrency = 2, .chunkMiB = 1});
        QSignalSpy changes(controller.get(), &DashboardController::stateChanged);
        runTask(controller->enqueue(paths + QStringList{large, after}));

        // With two workers exactly two small files are held; the third row must still be queued.
        WAIT_FOR(held.size() == 2);
        QCOMPARE(statuses().mid(0, 3),
                 (QList<QueueStatus>{QueueStatus::uploading, QueueStatus::uploading, QueueStatus::queued}));
        // One worker row per file being sent; the batch counts the small files queued before the large one.
        QCOMPARE(controller->state().workers.size(), 2);
        // Seven files are queued, but the batch ends at the large one: five small files before it
        // count, and "after.bin" does not.
        QCOMPARE(controller->state().overall->totalChunks, 5);
        // The files are shared among the slots as a file's chunks among its workers.
        QCOMPARE(controller->state().workers[0].planned + controller->state().workers[1].planned, 5);
        // Six gates in all: the five files of the batch and later "after.bin". Each one opened
        // makes room for the next send.
        for (int released = 0; released < 6; ++released) {
            WAIT_FOR(held.size() > released);
            held[released]->fire();
        }
        WAIT_FOR(!controller->state().uploading);
        QCOMPARE(most, 2);
        // The small ones in any order (each opens its upload once its file is read), then the large one alone.
        QStringList inits = calls.filter("init");
        // Past the five files of the batch the order is fixed: the large file, then the small one
        // queued behind it.
        QCOMPARE(inits.mid(5), (QStringList{"init large.bin -> ", "init after.bin -> "}));
        inits = inits.mid(0, 5);
        inits.sort();
        QCOMPARE(inits, (QStringList{"init f0.bin -> ", "init f1.bin -> ", "init f2.bin -> ", "init f3.bin -> ",
                                     "init f4.bin -> "}));
        for (const UploadJob& job : std::as_const(store->jobs))
            QCOMPARE(job.status, JobStatus::complete);
        // The large file ran alone: no state showed it uploading beside another row.
        int batchDone = 0;
        // Goes through every published state, because a moment in which the large file ran beside
        // another would not show in the final result.
        for (const QList<QVariant>& change : std::as_const(changes)) {
            const auto state = change.at(0).value<DashboardState>();
            int uploading = 0;
            bool largeUp = false;
            for (const auto& item : state.queue) {
                uploading += item.status == QueueStatus::uploading;
                largeUp = largeUp || (item.name == "large.bin" && item.status == QueueStatus::uploading);
            }
            QVERIFY(uploading <= 4); // two sending, two being confirmed
            QVERIFY(!largeUp || uploading == 1);
            // A total of 5 picks out the states of the first batch; the large file and the last
            // one have other totals.
            if (state.overall && state.overall->totalChunks == 5)
                batchDone = std::max(batchDone, state.overall->doneChunks);
        }
        QCOMPARE(batchDone, 5);
    }

    // Small files side by side, one of them backing off, one confirmed late and one failing: the back-off
    // shows on the row of the slot that sends that file and on no other, a file counts once the portal has
    // confirmed it, and the rows' plans always add up to what is left.
    void batchShowsStalledOnTheFileThatBacksOffAndCountsConfirmedFiles() {
        QStringList paths;
        // Each file gets its own size from 10 to 15, by which the send callback recognises it: 10
        // is f0, 11 is f1 and 13 is f3.
        for (int i = 0; i < 6; ++i)
            paths << writeFile(QStringLiteral("batch/f%1.bin").arg(i), 10 + i);
        Gate releaseF0;
        Gate confirmF2;
        int f1Failures = 0;
        // Status requests carry only the stored name, and the files may open in any order, so the
        // mapping is recorded as each upload opens.
        QHash<QString, QString> storedOf;
        int uploads = 0;
        api->onInit = [&](QString name, qint64, qint64, int, std::optional<QString>,
                          QString) -> QCoro::Task<InitResult> {
            ++uploads;
            storedOf.insert(name, QStringLiteral("stored-%1").arg(uploads));
            co_return InitResult{QStringLiteral("u%1").arg(uploads), QStringLiteral("stored-%1").arg(uploads),
                                 QStringLiteral("db%1").arg(uploads)};
        };
        // f0 keeps the first slot busy throughout; f1, in the second, is refused twice and backs off; f3 is
        // refused for good.
        api->onSendChunk = [&](QString, ByteRange range, qint64 total, int, QString, std::function<void(qint64)>,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            if (total == 10)
                co_await releaseF0.wait();
            // The size is tested first, so only sends of f1 move the counter: its first and second
            // try fail, the third goes through.
            if (total == 11 && f1Failures++ < 2)
                throw TransientError(QStringLiteral("Service unavailable"), 503);
            if (total == 13)
                throw FatalError(QStringLiteral("Chunk rejected"), 422);
            co_return ChunkAck{range.end + 1};
        };
        api->onStatus = [&](QString stored) -> QCoro::Task<UploadStatus> {
            // Holds back the confirmation of f2 alone, after its bytes have all been sent.
            if (stored == storedOf.value(QStringLiteral("f2.bin")))
                co_await confirmF2.wait();
            co_return UploadStatus{.status = "complete", .complete = true};
        };
        DashboardTimings timings = fastTimings();
        timings.engine.retryPolicy.baseMs = 300; // long enough for the back-off to show for several ticks
        makeController(bootstrapWithRoots(), timings);
        controller->setSettings({.concurrency = 2, .chunkMiB = 1});
        QSignalSpy changes(controller.get(), &DashboardController::stateChanged);
        runTask(controller->enqueue(paths));

        // Looks the file up by name because the finished rows may change the queue; a row that is
        // not there reads as queued.
        const auto rowStatus = [&](const QString& name) {
            for (const QueueItem& item : controller->state().queue)
                if (item.name == name)
                    return item.status;
            return QueueStatus::queued;
        };
        WAIT_FOR(controller->state().workers.size() == 2 && controller->state().workers[1].retrying);
        QVERIFY(!controller->state().workers[0].retrying);
        // With f0 holding the first slot, f5 being done means that the second slot has worked
        // through all the files behind f1.
        WAIT_FOR(rowStatus("f5.bin") == QueueStatus::complete && rowStatus("f3.bin") == QueueStatus::error);
        // f2's bytes are all out but the portal has not confirmed it: it does not count yet.
        QCOMPARE(rowStatus("f2.bin"), QueueStatus::uploading);
        // The three are f1, f4 and f5. f0 is still held, f2 is not confirmed and f3 has failed.
        QCOMPARE(controller->state().overall->doneChunks, 3);
        QCOMPARE(controller->state().engineMessage, QStringLiteral("f3.bin: Chunk rejected"));
        confirmF2.fire();
        WAIT_FOR(controller->state().overall->doneChunks == 4);
        releaseF0.fire();
        WAIT_FOR(!controller->state().uploading);

        const QList<DashboardState> states = statesOf(changes);
        std::optional<OverallStats> last;
        int stalledStates = 0;
        for (const DashboardState& state : states) {
            const QString mismatch = batchMismatch(state);
            // Holds for every state published on the way, not only for the end: the figures may at
            // no moment contradict the rows.
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            if (!state.workers.isEmpty()) {
                // The first row belongs to f0, which waits but does not back off, so it must not
                // show the stalled mark in any state.
                QVERIFY(!state.workers[0].retrying);
                stalledStates += state.workers[1].retrying;
            }
            if (state.overall)
                last = state.overall;
        }
        // One state could be a passing flicker; at least two show that the mark stays while the
        // ticks go on.
        QVERIFY(stalledStates >= 2);
        QCOMPARE(last->totalChunks, 6);
        // The failed f3 remains in the total of 6 but is not counted as done.
        QCOMPARE(last->doneChunks, 5);
    }

    // Small files sending side by side while one of them waits for the network: the batch says it is offline
    // until that file is back, whatever the others report meanwhile.
    void batchStaysOfflineWhileAnyFileWaitsForTheNetwork() {
        const QStringList paths{writeFile("net/a.bin", 10), writeFile("net/b.bin", 11)};
        bool networkDown = true;
        Gate releaseB;
        api->onSendChunk = [&](QString, ByteRange range, qint64 total, int, QString, std::function<void(qint64)>,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            // Thrown without an HTTP status, unlike the 503 in the batch test before: nothing
            // answered at all, which is expected to read as being offline.
            if (total == 10 && networkDown)
                throw TransientError(QStringLiteral("Connection refused"));
            if (total == 11)
                co_await releaseB.wait();
            co_return ChunkAck{range.end + 1};
        };
        api->onStatus = [&](QString) -> QCoro::Task<UploadStatus> {
            // Status requests fail too while the network is down, so no answer from the portal can
            // suggest that it is back.
            if (networkDown)
                throw TransientError(QStringLiteral("Connection refused"));
            co_return UploadStatus{.status = "complete", .complete = true};
        };
        DashboardTimings timings = fastTimings();
        timings.engine.probeInterval = 100ms;
        makeController(bootstrapWithRoots(), timings);
        controller->setSettings({.concurrency = 2, .chunkMiB = 1});
        QSignalSpy changes(controller.get(), &DashboardController::stateChanged);
        runTask(controller->enqueue(paths));
        const QString offline = QStringLiteral("Offline, waiting for connection");
        WAIT_FOR(controller->state().engineMessage == offline);
        // The number of states so far, which is the index of the first one published after the
        // message appeared.
        const qsizetype wentOffline = changes.size();
        QTest::qWait(300); // b's engine ticks meanwhile
        networkDown = false;
        WAIT_FOR(!controller->state().engineMessage);
        const QList<DashboardState> states = statesOf(changes);
        // From the first state that said so until the network came back, every state said so.
        qsizetype until = wentOffline;
        while (until < states.size() && states[until].engineMessage == offline)
            ++until;
        // In 300 ms with a tick every 20 ms the other file's engine reports several times; five
        // states are enough to show that its reports did not clear the message.
        QVERIFY(until - wentOffline >= 5);
        for (qsizetype i = until; i < states.size(); ++i)
            QVERIFY(states[i].engineMessage != offline);
        releaseB.fire();
        WAIT_FOR(!controller->state().uploading);
    }

    // One worker: a file fails after the one before it is done, so for a moment no file runs: the file after
    // it still counts in the same batch, not in a new one that starts from zero.
    void batchGoesOnWhenNoFileRunsForAMoment() {
        const QStringList paths{writeFile("gap/a.bin", 10), writeFile("gap/b.bin", 11), writeFile("gap/c.bin", 12)};
        // Holds the second file until the first is complete, so that its failure leaves no file
        // running for a moment.
        Gate failB;
        api->onSendChunk = [&](QString, ByteRange range, qint64 total, int, QString, std::function<void(qint64)>,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            if (total == 11) {
                co_await failB.wait();
                throw FatalError(QStringLiteral("Chunk rejected"), 422);
            }
            co_return ChunkAck{range.end + 1};
        };
        makeController();
        controller->setSettings({.concurrency = 1, .chunkMiB = 1});
        QSignalSpy changes(controller.get(), &DashboardController::stateChanged);
        runTask(controller->enqueue(paths));
        WAIT_FOR(controller->state().queue[0].status == QueueStatus::complete);
        failB.fire();
        WAIT_FOR(!controller->state().uploading);
        std::optional<OverallStats> last;
        for (const DashboardState& state : statesOf(changes)) {
            const QString mismatch = batchMismatch(state);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            if (state.overall) {
                // A batch started anew for the last file would show a total of 1; every state with
                // figures must keep the 3.
                QCOMPARE(state.overall->totalChunks, 3);
                last = state.overall;
            }
        }
        // The failed file counts in the total only, so the last figures are 2 done of 3.
        QCOMPARE(last->doneChunks, 2);
        QStringList ended;
        for (const UploadJob& job : std::as_const(store->jobs))
            ended << job.originalName + (job.status == JobStatus::complete ? " complete" : " not complete");
        ended.sort();
        QCOMPARE(ended, (QStringList{"a.bin complete", "b.bin not complete", "c.bin complete"}));
    }

    void stopPausesTheRunningJobAndEveryQueuedOne() {
        const QStringList paths{writeFile("s/one.bin", 100), writeFile("s/two.bin", 100)};
        bool sending = false;
        api->onSendChunk = [&sending](QString, ByteRange, qint64, int, QString, std::function<void(qint64)>,
                                      Gate* cancel, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sending = true;
            // Without an acknowledgement the send stays open until the stop cancels it, so the
            // first file is surely running when the stop comes.
            co_await cancel->wait();
            throw CancelledError();
        };
        makeController();
        controller->setSettings({.concurrency = 1, .chunkMiB = 64}); // one file at a time
        runTask(controller->enqueue(paths));
        WAIT_FOR(sending);
        QCOMPARE(statuses(), (QList<QueueStatus>{QueueStatus::uploading, QueueStatus::queued}));
        runTask(controller->stopUpload());
        WAIT_FOR(!controller->state().uploading);
        QVERIFY(controller->state().queue.isEmpty()); // cleared at once after a stop
        QCOMPARE(store->jobs[0].status, JobStatus::paused);
        QCOMPARE(store->jobs[1].status, JobStatus::paused);
        // Both are offered for resuming, oldest first; the one that never ran goes by its job id.
        const auto& rows = controller->state().resumables;
        QCOMPARE(rows.size(), 2);
        // The first job had opened its upload and goes by the portal's name for it. The second has
        // no stored name yet, so its job id takes that place and its row reads as queued although
        // the job is saved as paused.
        QCOMPARE(rows[0].storedName, QStringLiteral("stored-1"));
        QCOMPARE(rows[1].jobId, store->jobs[1].id);
        QCOMPARE(rows[1].storedName, store->jobs[1].id);
        QCOMPARE(rows[1].status, QStringLiteral("queued"));
    }

    // A stop while nothing runs has to return and leave nothing behind that would hold up the next
    // file: the one queued afterwards runs to completion.
    void stopWithNothingRunningMarksQueuedRowsStopped() {
        makeController();
        const QString path = writeFile("idle/one.bin", 10);
        // Queue a row without a runner: a stop first, so that the runner started by enqueue is the one to test.
        runTask(controller->stopUpload());
        QVERIFY(controller->state().queue.isEmpty());
        runTask(controller->enqueue({path}));
        WAIT_FOR(!controller->state().uploading && store->jobs.value(0).status == JobStatus::complete);
    }

    void sessionLossDuringAnUploadStopsTheQueue() {
        const QStringList paths{writeFile("a/one.bin", 100), writeFile("a/two.bin", 100)};
        api->onSendChunk = [](QString, ByteRange, qint64, int, QString, std::function<void(qint64)>, Gate*,
                              std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            throw AuthError(QStringLiteral("Session expired"));
            // The co_return after the throw is there to make the lambda a coroutine, so the
            // failure arrives through the task.
            co_return ChunkAck{};
        };
        makeController();
        controller->setSettings({.concurrency = 1, .chunkMiB = 64}); // one file at a time
        runTask(controller->enqueue(paths));
        WAIT_FOR(!controller->state().uploading);
        // The loss is handed over once although two files were queued: the second is not tried, as
        // the single init request below confirms.
        QCOMPARE(sessionLostCalls, 1);
        QCOMPARE(store->jobs[0].status, JobStatus::authRequired);
        QCOMPARE(store->jobs[1].status, JobStatus::queued); // never ran, still waiting
        QCOMPARE(calls.filter("init").size(), 1);
    }

    void resumablesMergeThePortalsUploadsWithLocalJobs() {
        makeController();
        const QString here = writeFile("r/here.bin", 100);
        // Writes one job into the store. Bytes 0 to 24 of 100 are acknowledged, 25 bytes, which is
        // where the expected 25 percent come from.
        auto job = [&](const QString& id, JobStatus status, std::optional<QString> stored, const QString& path) {
            UploadJob j;
            j.id = id;
            j.status = status;
            j.storedName = stored;
            j.localPath = path;
            j.originalName = QFileInfo(path).fileName();
            j.size = 100;
            j.root = QStringLiteral("acme/uploads");
            j.ackedRanges = {{0, 24}};
            if (status == JobStatus::failed)
                j.error = QStringLiteral("Server did not confirm completion in time");
            runTask(store->upsert(j));
        };
        // Each job stands for one rule: one that the portal also lists, one finished, one failed
        // before it had a stored name, one running, and one whose file is no longer on disk.
        job("job-server", JobStatus::paused, QStringLiteral("stored-a"), here);
        job("job-done", JobStatus::complete, QStringLiteral("stored-b"), here);
        job("job-failed", JobStatus::failed, std::nullopt, here);
        job("job-running", JobStatus::running, QStringLiteral("stored-c"), here);
        job("job-gone", JobStatus::paused, std::nullopt, dir.filePath("r/gone.bin"));
        openOnPortal = {ServerResumable{.storedName = "stored-a",
                                        .originalName = "here.bin",
                                        .size = 100,
                                        .progressPercent = 25,
                                        .status = "paused"},
                        ServerResumable{.storedName = "stored-x", .originalName = "other.bin", .size = 7}};
        runTask(controller->refreshResumables());
        const auto& rows = controller->state().resumables;
        // Two rows from the portal, then the failed and the gone job. The complete and the running
        // ones are not offered, and the job the portal also knows appears once, merged into its
        // row.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].storedName, QStringLiteral("stored-a"));
        QCOMPARE(rows[0].jobId, QStringLiteral("job-server"));
        QCOMPARE(rows[0].localPath, here);
        QCOMPARE(rows[0].status, QStringLiteral("paused"));
        QCOMPARE(rows[1].storedName, QStringLiteral("stored-x"));
        // The portal lists an upload that no local job belongs to, so there is no job to link.
        QVERIFY(!rows[1].jobId);
        QCOMPARE(rows[2].storedName, QStringLiteral("job-failed"));
        QCOMPARE(rows[2].status, QStringLiteral("failed"));
        QCOMPARE(rows[2].percent, 25.0);
        QCOMPARE(rows[2].error, QStringLiteral("Server did not confirm completion in time"));
        QCOMPARE(rows[3].storedName, QStringLiteral("job-gone"));
        QCOMPARE(rows[3].status, QStringLiteral("queued"));
        // The path is offered only if the file still exists, so this row needs the user to pick a
        // file.
        QVERIFY(!rows[3].localPath);

        // Without the portal's list, the local rows remain and the failure is shown.
        api->onGetResumable = []() -> QCoro::Task<QList<ServerResumable>> {
            throw TransientError(QStringLiteral("HTTP 503"), 503);
            co_return QList<ServerResumable>{};
        };
        runTask(controller->refreshResumables());
        // Now the row of job-server comes from the local job, beside the failed and the gone one.
        // The portal's own "stored-x" is not known here and drops out.
        QCOMPARE(controller->state().resumables.size(), 3);
        QCOMPARE(controller->state().error, QStringLiteral("HTTP 503"));
    }

    void resumablesAreOnlyTheSessionsOwnJobs_data() {
        QTest::addColumn<std::optional<JobOwner>>("owner");
        QTest::addColumn<bool>("listed");
        const JobOwner own{.server = "portal.test", .profileId = "p-1", .tenantId = "t-1"};
        QTest::newRow("made for this session") << std::optional(own) << true;
        QTest::newRow("written before jobs had an owner") << std::optional<JobOwner>() << true;
        // Each of these rows starts from the own owner and changes one field, so a difference in
        // any single field must be enough to hide the job.
        JobOwner other = own;
        other.server = "other.test";
        QTest::newRow("another server") << std::optional(other) << false;
        other = own;
        other.profileId = "p-2";
        QTest::newRow("another profile") << std::optional(other) << false;
        other = own;
        other.tenantId = "t-2";
        QTest::newRow("another tenant") << std::optional(other) << false;
    }

    // Neither the local row nor the portal's row of the same stored name brings in another session's job.
    void resumablesAreOnlyTheSessionsOwnJobs() {
        QFETCH(std::optional<JobOwner>, owner);
        QFETCH(bool, listed);
        // Two parts of the owner come from the session and the tenant from its bootstrap, so all
        // three have to be set before the controller is made.
        session.server = "portal.test";
        session.profileId = "p-1";
        Bootstrap bootstrap = bootstrapWithRoots();
        bootstrap.tenant = TenantInfo{.id = "t-1", .name = "Acme"};
        makeController(bootstrap);
        const QString here = writeFile("own/here.bin", 100);
        // Two jobs with the same owner: one that only the store knows, and one that the portal
        // lists under the same stored name.
        for (const QString& stored : {QStringLiteral("local"), QStringLiteral("on-portal")}) {
            UploadJob job;
            job.id = "job-" + stored;
            job.status = JobStatus::paused;
            if (stored == QLatin1String("on-portal"))
                job.storedName = stored;
            job.localPath = here;
            job.originalName = "here.bin";
            job.size = 100;
            job.root = "acme/uploads";
            job.owner = owner;
            runTask(store->upsert(job));
        }
        openOnPortal = {ServerResumable{.storedName = "on-portal", .originalName = "here.bin", .size = 100}};
        runTask(controller->refreshResumables());
        const auto& rows = controller->state().resumables;
        // The portal's row stays in either case. For a foreign job it comes without job id and
        // path, so nothing of that job shows, and the purely local row is left out.
        QCOMPARE(rows.size(), listed ? 2 : 1);
        QCOMPARE(rows[0].storedName, QStringLiteral("on-portal"));
        QCOMPARE(rows[0].jobId.has_value(), listed);
        QCOMPARE(rows[0].localPath.has_value(), listed);

        // A new job is made for this session.
        runTask(controller->enqueue({writeFile("own/new.bin", 10)}));
        const JobOwner expected{.server = "portal.test", .profileId = "p-1", .tenantId = "t-1"};
        // Searches by name instead of position, because the two earlier jobs are in the store as
        // well.
        QVERIFY(std::any_of(store->jobs.cbegin(), store->jobs.cend(), [&](const UploadJob& job) {
            return job.originalName == QLatin1String("new.bin") && job.owner == expected;
        }));
    }

    void resumeChecksTheFileThenQueuesTheJob() {
        makeController();
        const QString moved = writeFile("m/moved.bin", 100);
        const QString wrong = writeFile("m/wrong.bin", 99);
        UploadJob job;
        job.id = QStringLiteral("job-old");
        job.status = JobStatus::failed;
        job.error = QStringLiteral("Local file not found: /nowhere/clip.bin");
        job.storedName = QStringLiteral("stored-old");
        job.localPath = QStringLiteral("/nowhere/clip.bin");
        job.originalName = QStringLiteral("clip.bin");
        job.size = 100;
        job.root = QStringLiteral("acme/uploads");
        runTask(store->upsert(job));
        runTask(controller->refreshResumables());
        // A copy, because the list in the state changes while this row is still used for several
        // attempts.
        const ResumableUpload row = controller->state().resumables.value(0);
        QCOMPARE(row.jobId, job.id);

        QCOMPARE(runTask(controller->resume(row, dir.filePath("m/none.bin"))),
                 QStringLiteral("File not found: ") + dir.filePath("m/none.bin"));
        QCOMPARE(runTask(controller->resume(row, wrong)),
                 QStringLiteral("Selected file is 99 bytes; the upload was 100 bytes"));
        // Another process has started it since the list was read: refused, nothing saved or queued.
        store->runningElsewhere.insert(job.id);
        QCOMPARE(runTask(controller->resume(row, moved)), QStringLiteral("clip.bin is being uploaded elsewhere"));
        // The stored job is compared as a whole, so the refusal must not even have saved the newly
        // picked path or cleared the old error.
        QCOMPARE(store->find(job.id), job);
        QVERIFY(controller->state().queue.isEmpty());
        store->runningElsewhere.clear();
        QCOMPARE(controller->state().resumables.size(), 1);

        api->onStatus = [](QString) -> QCoro::Task<UploadStatus> { co_return UploadStatus{.status = "in_progress"}; };
        // The portal asks for bytes 0 to 99, the whole file of 100, so all of it is sent again.
        api->onResumeUpload = [](QString) -> QCoro::Task<ResumeInfo> {
            co_return ResumeInfo{.size = 100, .rangesNeeded = {{0, 99}}};
        };
        int statusCalls = 0;
        api->onStatus = [&](QString) -> QCoro::Task<UploadStatus> {
            // The first answer says that the upload is still open, so it is resumed; the later
            // ones confirm it as complete.
            const bool done = ++statusCalls > 1;
            co_return UploadStatus{.status = done ? "complete" : "in_progress", .complete = done};
        };
        QCOMPARE(runTask(controller->resume(row, moved)), std::nullopt);
        // The row leaves the list as soon as the job is queued again, before the upload has ended.
        QVERIFY(controller->state().resumables.isEmpty());
        WAIT_FOR(store->find(job.id)->status == JobStatus::complete);
        QCOMPARE(store->find(job.id)->localPath, moved); // the file the user picked was sent
        // The old "file not found" message must not survive a resume that succeeded.
        QVERIFY(!store->find(job.id)->error);
    }

    void deleteResumableForgetsTheJobAndTheUpload_data() {
        QTest::addColumn<bool>("portalKnowsIt");
        QTest::newRow("partial data on the portal") << true;
        QTest::newRow("portal knows nothing of it") << false;
    }
    void deleteResumableForgetsTheJobAndTheUpload() {
        QFETCH(bool, portalKnowsIt);
        makeController();
        UploadJob job;
        job.id = QStringLiteral("job-discard");
        job.status = JobStatus::paused;
        job.folder = QStringLiteral("docs");
        runTask(store->upsert(job));
        runTask(controller->refreshResumables());
        api->onStatus = [&](QString name) -> QCoro::Task<UploadStatus> {
            calls << "status " + name;
            // An upload the portal does not know is no reason to keep the local job: it is
            // forgotten and no banner appears.
            if (!portalKnowsIt)
                throw FatalError(QStringLiteral("Unknown upload"));
            co_return UploadStatus{.dbId = QStringLiteral("db-7")};
        };
        api->onDeleteFile = [&](QString id, QString folderName, bool archive) -> QCoro::Task<> {
            calls << QStringLiteral("delete %1 %2 %3").arg(id, folderName).arg(archive);
            co_return;
        };
        runTask(controller->deleteResumable(controller->state().resumables.value(0)));
        QVERIFY(store->jobs.isEmpty());
        QVERIFY(controller->state().resumables.isEmpty());
        // The portal's own id from the status answer and the job's folder go into the request. The
        // 0 is the archive flag, false printed as a number.
        QCOMPARE(calls.contains("delete db-7 docs 0"), portalKnowsIt);
        QVERIFY(!controller->state().error);
    }

    void eachJobStartsWithEmptyProgressCards() {
        // Files of two chunks each: they run one after the other, each with its own figures.
        const QStringList paths{writeFile("cards/one.bin", 1048576 + 100), writeFile("cards/two.bin", 1048576 + 100)};
        makeController();
        controller->setSettings({.concurrency = 2, .chunkMiB = 1});
        QSignalSpy changes(controller.get(), &DashboardController::stateChanged);
        runTask(controller->enqueue(paths));
        WAIT_FOR(!controller->state().uploading);
        const QList<DashboardState> states = statesOf(changes);
        bool firstShowedFigures = false;
        bool secondStarted = false;
        for (const DashboardState& state : states) {
            // Skips the states before both files are queued and after rows have left, so that the
            // indexes 0 and 1 are safe.
            if (state.queue.size() != 2)
                continue;
            if (state.queue[0].status == QueueStatus::uploading && state.overall && !state.workers.isEmpty())
                firstShowedFigures = true;
            // Only the first state that shows the second file uploading is examined, since its own
            // figures may appear right after it.
            if (state.queue[1].status == QueueStatus::uploading) {
                QVERIFY(!state.overall);
                QVERIFY(state.workers.isEmpty());
                secondStarted = true;
                break;
            }
        }
        // Guards against an empty success: the second job's blank cards prove something only if
        // the first job had filled them.
        QVERIFY(firstShowedFigures);
        QVERIFY(secondStarted);
    }

    void stopUploadEndsOnceTheJobIsSavedPaused() {
        const QString path = writeFile("slow-stop/one.bin", 100);
        Gate mayEnd;
        bool sending = false;
        api->onSendChunk = [&](QString, ByteRange, qint64, int, QString, std::function<void(qint64)>, Gate* cancel,
                               std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sending = true;
            co_await cancel->wait();
            co_await mayEnd.wait(); // a send that takes its time to give up
            throw CancelledError();
        };
        // A check that fails returns from the test at once. The guard then opens the gate on the
        // way out, so the send can end and cleanup() does not wait in vain.
        const auto release = qScopeGuard([&] { mayEnd.fire(); }); // also when a check below fails
        makeController();
        runTask(controller->enqueue({path}));
        WAIT_FOR(sending);
        bool stopped = false;
        std::optional<JobStatus> savedWhenStopped;
        // The lambda is kept in a variable because a coroutine lambda reads its captures from the
        // closure object, which must therefore outlive the task.
        auto stop = [&]() -> QCoro::Task<> {
            co_await controller->stopUpload();
            stopped = true;
            // Read in the same step in which the stop returned, so it shows what was in the store
            // at that moment and not what was written later.
            savedWhenStopped = store->jobs.value(0).status;
        };
        QCoro::Task<> stopping = stop();
        // The stop was requested, but the send has not given up yet, so the stop must still be
        // waiting and the runner still be there.
        QVERIFY(!stopped);
        QVERIFY(controller->isRunning());
        mayEnd.fire();
        runTask(std::move(stopping));
        QCOMPARE(savedWhenStopped, JobStatus::paused);
        QVERIFY(!controller->isRunning());
        QVERIFY(!controller->state().uploading);
    }

    // A file queued while a stop is still finishing (its engine slow to give up) is not the stop's: it starts
    // once the stop has finished, and the rows the stop marked stay paused.
    void fileQueuedWhileAStopFinishesStartsAfterwards() {
        const QString running = writeFile("stopping/running.bin", 100);
        const QString waiting = writeFile("stopping/waiting.bin", 100);
        const QString later = writeFile("stopping/later.bin", 10);
        Gate mayEnd;
        bool sending = false;
        // The two files of 100 bytes are slow to stop, while the 10-byte one is acknowledged at
        // once.
        slowToStopAt100Bytes(mayEnd, sending);
        const auto release = qScopeGuard([&] { mayEnd.fire(); }); // also when a check below fails
        makeController();
        controller->setSettings({.concurrency = 1, .chunkMiB = 64}); // one file at a time
        runTask(controller->enqueue({running, waiting}));
        WAIT_FOR(sending);
        bool stopped = false;
        auto stop = [&]() -> QCoro::Task<> {
            co_await controller->stopUpload();
            stopped = true;
        };
        QCoro::Task<> stopping = stop();
        // Queued between the request to stop and its end. The enqueue itself must return although
        // the stop cannot finish yet.
        runTask(controller->enqueue({later}));
        QVERIFY(!stopped);
        mayEnd.fire();
        runTask(std::move(stopping));
        // The new file gets no help after the stop: it has to start by itself once the old engine
        // is done.
        WAIT_FOR(store->jobs.size() == 3 && store->jobs[2].status == JobStatus::complete);
        WAIT_FOR(!controller->state().uploading);
        QCOMPARE(store->jobs[0].status, JobStatus::paused);
        QCOMPARE(store->jobs[1].status, JobStatus::paused);
        // The two are the running file and the later one.
        QCOMPARE(calls.filter("init").size(), 2); // the stopped waiting file never started
    }

    void rowsQueuedAfterARebuildRunOnceTheOldEngineHasStopped() {
        const QString old = writeFile("rebuild/old.bin", 100);
        const QString fresh = writeFile("rebuild/new.bin", 10);
        Gate oldMayEnd;
        bool oldSending = false;
        slowToStopAt100Bytes(oldMayEnd, oldSending); // the old engine is slow to stop
        const auto release = qScopeGuard([&] { oldMayEnd.fire(); }); // also when a check below fails
        // Filled at the moment the new file opens its upload, with the status the old job had in
        // the store by then.
        std::optional<JobStatus> oldWhenNewStarted;
        api->onInit = [&](QString name, qint64, qint64, int, std::optional<QString>,
                          QString) -> QCoro::Task<InitResult> {
            if (name == "new.bin")
                oldWhenNewStarted = store->jobs.value(0).status;
            co_return InitResult{"u-" + name, "stored-" + name, "db-" + name};
        };
        makeController();
        runTask(controller->enqueue({old}));
        // The old engine is sending when the rebuild comes (it reads the file before it sends anything).
        WAIT_FOR(oldSending);
        // Watches the old engine itself, so that the test can wait until it has reported progress
        // after the rebuild instead of guessing how long that takes.
        QSignalSpy oldEvents(controller->engine(), &UploadEngine::progress);

        controller->build(&session); // a tenant switch, say: the old engine is told to stop
        WAIT_FOR(!controller->state().loading);
        QSignalSpy changes(controller.get(), &DashboardController::stateChanged);
        runTask(controller->enqueue({fresh}));
        QCOMPARE(statuses(), QList<QueueStatus>{QueueStatus::queued});
        QVERIFY(controller->isRunning()); // the old runner, waiting for its engine
        // At least two reports were sent by the old engine, yet the new state has neither overall
        // figures nor workers, so they were kept out.
        WAIT_FOR(oldEvents.count() >= 2);
        QVERIFY(!controller->state().overall);
        QVERIFY(controller->state().workers.isEmpty());

        oldMayEnd.fire();
        WAIT_FOR(store->jobs.size() == 2 && store->jobs[1].status == JobStatus::complete);
        QCOMPARE(oldWhenNewStarted, JobStatus::paused); // one engine at a time
        QCOMPARE(store->jobs[0].status, JobStatus::paused);
        // Nothing of the old engine reached the new state: no figures before the new job, never its last word.
        bool newStarted = false;
        for (const DashboardState& state : statesOf(changes)) {
            // Stays set once the new row has left the queued status. Until then any figure or
            // message could only come from the old engine.
            newStarted = newStarted || state.queue.value(0).status != QueueStatus::queued;
            if (!newStarted)
                QVERIFY(!state.overall && state.workers.isEmpty() && !state.engineMessage);
            QVERIFY(state.engineMessage != QStringLiteral("stopped"));
        }
        QVERIFY(newStarted);
    }

    void runnerFailureEndsItsRowsAsErrors() {
        const QStringList paths{writeFile("broken/one.bin", 10), writeFile("broken/two.bin", 10)};
        // A malformed answer is not an error of one file: it ends the runner. Both rows must then
        // read as errors although the second file was never tried, so that none is left looking as
        // if it still waited.
        api->onInit = [this](QString name, qint64, qint64, int, std::optional<QString>,
                             QString) -> QCoro::Task<InitResult> {
            calls << "init " + name;
            throw FormatError(QStringLiteral("Unexpected answer from the portal"));
            co_return InitResult{};
        };
        DashboardTimings timings = fastTimings();
        timings.clearFinishedAfter = 1h; // keep the rows to look at
        makeController(bootstrapWithRoots(), timings);
        controller->setSettings({.concurrency = 1, .chunkMiB = 64}); // one file at a time
        runTask(controller->enqueue(paths));
        WAIT_FOR(controller->state().error);
        QCOMPARE(*controller->state().error, QStringLiteral("Unexpected answer from the portal"));
        QCOMPARE(statuses(), (QList<QueueStatus>{QueueStatus::error, QueueStatus::error}));
        QCOMPARE(calls.filter("init"), QStringList{"init one.bin"});
        QVERIFY(!controller->state().uploading);
        QVERIFY(!controller->isRunning());
        // The runner is gone, so a stop now has to return at once and not wait for an end that
        // already happened.
        runTask(controller->stopUpload()); // nothing left to wait for
    }

    void selectRootIsIgnoredWhileUploading() {
        const QString path = writeFile("busy/one.bin", 100);
        api->onSendChunk = [](QString, ByteRange, qint64, int, QString, std::function<void(qint64)>, Gate* cancel,
                              std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            co_await cancel->wait();
            throw CancelledError();
        };
        makeController();
        runTask(controller->enqueue({path}));
        WAIT_FOR(controller->state().uploading);
        runTask(controller->selectRoot(controller->state().roots.first()));
        // The files under way belong to the root they were queued for, so the choice is dropped
        // without an error. The same call works after the upload has ended.
        QCOMPARE(controller->state().selectedRoot.relativePath, QStringLiteral("acme/media"));
        runTask(controller->stopUpload());
        WAIT_FOR(!controller->state().uploading);
        runTask(controller->selectRoot(controller->state().roots.first()));
        QCOMPARE(controller->state().selectedRoot.relativePath, QStringLiteral("acme/uploads"));
        QVERIFY(calls.contains("selectPath acme/uploads"));
        QVERIFY(!controller->state().loading);
    }

    // Work of an earlier build (another session or tenant) that answers late leaves the new build alone: a
    // root choice does not end its loading, and a poll still waiting holds back none of its polls.
    void lateWorkOfAnEarlierBuildLeavesTheNewOneAlone() {
        makeController();
        Gate oldSelectMayAnswer;
        Gate newListingMayAnswer;
        int selects = 0;
        api->onSelectPath = [&](QString) -> QCoro::Task<> {
            // Only the first selection is held, the one made under the earlier build; the new
            // build's own goes through.
            if (++selects == 1)
                co_await oldSelectMayAnswer.wait();
        };
        // The new build's first listing waits; any later one (the earlier build's refresh) answers at once.
        int listings = 0;
        api->onList = [&](QString, bool) -> QCoro::Task<Listing> {
            if (++listings == 1)
                co_await newListingMayAnswer.wait();
            co_return Listing{};
        };
        controller->start(controller->selectRoot(controller->state().roots.first()), "root");
        QVERIFY(controller->state().loading);
        // A second session object, so that the next build is given a different address and counts
        // as another session.
        Session next = session;
        controller->build(&next);
        QVERIFY(controller->state().loading);
        oldSelectMayAnswer.fire();
        QTest::qWait(30);
        // The earlier root choice has finished by now. Loading must still be on, because the new
        // build's own listing is held back.
        QVERIFY(controller->state().loading);
        newListingMayAnswer.fire();
        WAIT_FOR(!controller->state().loading);

        // Polls: the earlier session's first poll never answers until the end, then says the session is gone.
        Gate oldPollMayAnswer;
        int polls = 0;
        api->onActivity = [&](QString) -> QCoro::Task<Activity> {
            // The first poll belongs to the earlier build. It is held, then ends with a lost
            // session that no longer concerns anyone.
            if (++polls == 1) {
                co_await oldPollMayAnswer.wait();
                throw AuthError(QStringLiteral("Session expired"));
            }
            co_return Activity{};
        };
        DashboardTimings timings = fastTimings();
        timings.pollInterval = 20ms;
        controller.reset();
        controller = std::make_unique<DashboardController>(
            DashboardDependencies{.api = [this] { return std::shared_ptr<PortalApi>(api); },
                                  .jobStore = store.get(),
                                  .sessionLost = [this]() -> QCoro::Task<> {
                                      ++sessionLostCalls;
                                      co_return;
                                  }},
            timings);
        controller->build(&session);
        WAIT_FOR(polls == 1);
        controller->build(&next);
        // One held poll and at least two more: the new build polls on its own and does not wait
        // for the old request to return.
        WAIT_FOR(polls >= 3);
        oldPollMayAnswer.fire();
        QTest::qWait(50);
        // The old poll's refusal has arrived during the wait, but it speaks of the earlier
        // session, so the present one must not be ended.
        QCOMPARE(sessionLostCalls, 0);
    }

    // ---- The narrow signals ----

    // Over a session's life (a rebuild, listings, the view's settings, a failure and its dismissal, polls,
    // a switch of root, an upload with its progress, the settings) every change is followed by the signals of
    // exactly the slices it changed: a view that follows them misses nothing and repaints nothing idle.
    void narrowSignalsFollowExactlyTheSlicesThatChanged() {
        Listing listing;
        listing.files = {file("alpha.bin", 1000)};
        listing.folders = {folder("Docs")};
        bool listingFails = false;
        api->onList = [&](QString, bool archive) -> QCoro::Task<Listing> {
            if (listingFails)
                throw FatalError(QStringLiteral("Folder is gone"), 404);
            co_return archive ? Listing{} : listing;
        };
        int polls = 0;
        api->onActivity = [&](QString) -> QCoro::Task<Activity> {
            Activity a;
            // Integer division gives "f0" for polls 1 and 2, "f1" for 3 to 5 and so on, so a
            // reload is triggered now and then. The portal's time below moves with every poll and
            // changes the remote slice each time.
            a.fingerprint = QStringLiteral("f%1").arg(++polls / 3);
            a.now = QDateTime::fromMSecsSinceEpoch(1000 * polls);
            RemoteUpload theirs;
            theirs.storedName = QStringLiteral("stored-theirs");
            a.active = {theirs};
            co_return a;
        };
        // One file of two chunks, which runs alone, and one of a single chunk, so both ways of
        // running jobs contribute their signals.
        const QStringList paths{writeFile("narrow/one.bin", 1048576 + 10), writeFile("narrow/two.bin", 10)};
        DashboardTimings timings = fastTimings();
        timings.pollInterval = 30ms;
        UploadJob paused; // listed as resumable by every first load
        paused.id = QStringLiteral("job-paused");
        paused.status = JobStatus::paused;
        paused.storedName = QStringLiteral("stored-paused");
        runTask(store->upsert(paused));
        makeController(bootstrapWithRoots(), timings);
        // Attached after the first load, so the recording begins in a settled state; the rebuild
        // that follows is part of what is checked.
        ChangeLog log(*controller);

        controller->build(&session);
        WAIT_FOR(!controller->state().loading && controller->state().files.size() == 1);
        controller->setSearch(QStringLiteral("alp"));
        controller->setView(ViewMode::list);
        controller->toggleDeleted();
        // Makes just one refresh fail so that the error slice changes twice, when the banner
        // appears and when it is cleared.
        listingFails = true;
        runTask(controller->refreshListing());
        controller->clearError();
        listingFails = false;
        WAIT_FOR(polls >= 4 && !controller->state().remoteUploads.isEmpty());
        runTask(controller->selectRoot(controller->state().roots.first()));
        controller->setSettings({.concurrency = 2, .chunkMiB = 1});
        runTask(controller->enqueue(paths));
        WAIT_FOR(!controller->state().uploading && controller->state().queue.isEmpty());

        log.verify();
        // A failed check inside verify() ends only verify(), so the test has to leave by itself.
        if (QTest::currentTestFailed())
            return;
        // Collects every signal heard during the run. Without this a slice that never changed
        // would pass unnoticed, since nothing was expected of it.
        QSet<QString> seen;
        for (const ChangeLog::Change& change : log.changes)
            seen += change.emitted;
        QCOMPARE(seen, (QSet<QString>{"error", "queue", "workers", "overall", "resumables", "settings", "uploading",
                                      "listing", "roots", "remote", "loading"}));
    }

    // The cards that do not show progress hear nothing of it; the upload cards nothing of a listing.
    void progressTicksAndListingsReachOnlyTheirOwnSignals() {
        const QString path = writeFile("ticks/one.bin", 100);
        Gate mayFinish;
        bool sending = false;
        api->onSendChunk = [&](QString, ByteRange range, qint64, int, QString, std::function<void(qint64)> onSent,
                               Gate*, std::chrono::milliseconds) -> QCoro::Task<ChunkAck> {
            sending = true;
            // Reports half of the 100 bytes and then holds the send, so the upload goes on ticking
            // without getting any further.
            onSent(50);
            co_await mayFinish.wait();
            co_return ChunkAck{range.end + 1};
        };
        const auto release = qScopeGuard([&] { mayFinish.fire(); });
        makeController();
        runTask(controller->enqueue({path}));
        WAIT_FOR(sending);

        const UploadQueue* uploads = &controller->uploads();
        const FilesBrowser* browser = &controller->browser();
        // The spies are created while the file is being sent, so the signals of the start are not
        // counted, only those of the ticks.
        QSignalSpy queue(uploads, &UploadQueue::queueChanged);
        QSignalSpy workers(uploads, &UploadQueue::workersChanged);
        QSignalSpy overall(uploads, &UploadQueue::overallChanged);
        QSignalSpy resumables(uploads, &UploadQueue::resumablesChanged);
        QSignalSpy settings(uploads, &UploadQueue::settingsChanged);
        QSignalSpy uploading(uploads, &UploadQueue::uploadingChanged);
        QSignalSpy listing(browser, &FilesBrowser::listingChanged);
        QSignalSpy roots(browser, &FilesBrowser::rootsChanged);
        QSignalSpy remote(browser, &FilesBrowser::remoteUploadsChanged);
        QSignalSpy error(controller.get(), &DashboardController::errorChanged);
        const QList<QSignalSpy*> all{&queue,     &workers, &overall, &resumables, &settings,
                                     &uploading, &listing, &roots,   &remote,     &error};
        WAIT_FOR(overall.count() >= 3); // the batch's ticks: the elapsed time moves on
        // The queue and worker signals are left out of this check because progress may rightly
        // change them.
        for (QSignalSpy* other : {&resumables, &settings, &uploading, &listing, &roots, &remote, &error})
            QCOMPARE(other->count(), 0);

        mayFinish.fire();
        // Waits until the runner has ended and the finished row has been removed; a late signal
        // from either would otherwise be counted against the listing.
        WAIT_FOR(!controller->isRunning() && controller->state().queue.isEmpty());
        for (QSignalSpy* spy : all)
            spy->clear();
        api->onList = [](QString, bool archive) -> QCoro::Task<Listing> {
            Listing l;
            // The new listing has to differ from the empty one shown so far, or there would be no
            // change to announce.
            if (!archive)
                l.files = {file("one.bin", 1000)};
            co_return l;
        };
        runTask(controller->refreshListing());
        // One refresh must give one signal, although the listing comes back with files and folders
        // and more.
        QCOMPARE(listing.count(), 1);
        for (QSignalSpy* other : all)
            if (other != &listing)
                QCOMPARE(other->count(), 0);
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop for timers and waiting
// tasks without needing a display.
QTEST_GUILESS_MAIN(DashboardControllerTest)
#include "dashboard_controller_test.moc"
