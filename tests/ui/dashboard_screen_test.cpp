// The dashboard screen over the real controllers, signed in to a real loftbay-portal, offscreen: the layout by
// width, drops and pickers, the destination lock while uploading, the settings pop-over, the queue rows, the
// worker card through a back-off, stop and resume, locating a moved file, deleting with a question, uploads of
// a second client, and the banner for a malformed answer.
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "presentation/screens/dashboard_screen.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/file_pickers.h"
#include "presentation/widgets/labeled_progress_bar.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/overall_stats_bar.h"
#include "presentation/widgets/queue_model.h"
#include "presentation/widgets/remote_uploads_bar.h"
#include "presentation/widgets/remote_uploads_model.h"
#include "presentation/widgets/resumable_bar.h"
#include "presentation/widgets/resumables_model.h"
#include "presentation/widgets/settings_popover.h"
#include "presentation/widgets/snack_bar.h"
#include "presentation/widgets/upload_files_card.h"
#include "presentation/widgets/upload_progress_card.h"
#include "presentation/widgets/upload_queue_card.h"
#include "presentation/widgets/workers_delegate.h"
#include "presentation/widgets/workers_model.h"
#include "support/async.h"
#include "support/dialogs.h"
#include "support/drag_drop.h"
#include "support/list_rows.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>

using namespace loftbay;
using namespace loftbay::test;

namespace {

// The names in the order of the model's rows, which the tests use to check the queue order too.
QStringList rowNames(const UploadQueueCard* card) {
    return roleTexts(card->model(), QueueModel::NameRole);
}

// The row of the resumable upload of that name, or -1.
int resumableRowFor(DashboardScreen* screen, const QString& name) {
    // Rows can move when the list is rebuilt, so tests find them by name instead of remembering
    // numbers for long.
    return resumableRow(screen->resumableBar(), name);
}

using Action = ResumablesModel::Action;

} // namespace

// End-to-end tests of the dashboard. One portal serves the whole run, while each test gets a new
// configuration directory and normally signs in through signInAndShow, which builds the state,
// theme and screen. Tests act through the widgets, slow down or refuse requests with portal
// faults, and compare the stored bytes with the local files.
class DashboardScreenTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    // Shared by the whole run, so tests keep to file and folder names of their own.
    QTemporaryDir files;
    // Replaced before each test, so settings and saved jobs of one test are not found by the next.
    std::unique_ptr<QTemporaryDir> config;
    // The theme and the screen are built on references into the state. Declared in this order, the
    // members are destroyed in reverse, with the state after both of them.
    std::unique_ptr<AppState> state;
    std::unique_ptr<OrvuThemeController> theme;
    std::unique_ptr<DashboardScreen> screen;
    // Goes up with each file written, so files of equal size still differ in content and a mix-up
    // shows when the bytes are compared.
    int fileSeed = 1;

    // Belongs to the state, so it can be used only after signInAndShow has made one and until
    // cleanup drops it.
    DashboardController& dashboard() { return state->dashboard(); }

    // Writes random bytes below the shared directory and returns the path that was written.
    QString writeFile(const QString& relative, qint64 size) {
        return writeTestFile(files.path(), relative, randomBytes(size, quint32(fileSeed++)));
    }

    // A file large enough for three chunks of the smallest size, so that a run lasts while the test acts.
    QString writeLargeFile(const QString& name) { return writeFile(name, 130 * 1048576 + 12345); }

    // Takes the first of the offered sizes as the smallest. It changes a copy of the current
    // settings, so the concurrency stays as it was.
    void useSmallestChunks() {
        UploadSettings settings = dashboard().state().settings;
        settings.chunkMiB = dashboard().state().chunkChoices.first();
        dashboard().setSettings(settings);
    }

    // Brings a test to the point where it can act: signed in, screen exposed, and first listing
    // loaded. The configuration directory must be set in the environment before this, which init
    // does. The width is the window's and decides the layout.
    void signInAndShow(int width = 1280) {
        state = std::make_unique<AppState>();
        theme = std::make_unique<OrvuThemeController>(state->branding(), state->themeMode());
        SessionNotifier& session = state->session();
        // The session first tries to restore an earlier sign-in. Connecting waits until that has
        // ended, so the two do not cross.
        WAIT_FOR(session.state().phase != SessionPhase::restoring);
        // Both calls answer with an optional error, so nullopt means success. The server has to be
        // connected before signing in.
        QCOMPARE(runTask(session.connectServer(portal.host())), std::nullopt);
        QCOMPARE(runTask(session.signIn(kSeedEmail, kSeedPassword)), std::nullopt);
        QCOMPARE(session.state().phase, SessionPhase::signedIn);
        screen = std::make_unique<DashboardScreen>(*state);
        screen->resize(width, 900);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // Tests read roots, settings and chunk choices right after this, so the first load must
        // have ended.
        WAIT_FOR(!dashboard().state().loading);
    }

    // Waits until the running job has sent part of its bytes and is still going.
    void waitUntilUploading() {
        // There are no overall figures while files are still being read and opened, hence the
        // check that they exist before the fraction is read.
        WAIT_FOR(dashboard().state().overall && dashboard().state().overall->fraction > 0.05);
        // Guards against a run that was over before the wait noticed it, which would leave nothing
        // to stop.
        QVERIFY(dashboard().state().uploading);
    }

    // A large file dropped, sending, then stopped: its job is saved paused with part of it on the portal.
    void stopLargeUpload(const QString& path) {
        useSmallestChunks();
        // Set before the drop, so that the first chunk is already held up and the stop finds the
        // job half sent.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 1500, 3));
        dropPaths(screen->uploadCard()->dropArea(), {path});
        waitUntilUploading();
        // Waits until the stop has gone through. The delay is lifted only afterwards, so that it
        // cannot slow a later resume.
        runTask(dashboard().stopUpload());
        portal.clearFaults();
    }

    void compareOnPortal(const QString& storedName, const QString& path) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared inside QVERIFY2, so that a mismatch prints the stored name and not the bytes of
        // the file.
        QVERIFY2(portal.uploadBytes(storedName) == file.readAll(), qPrintable(storedName));
    }

    // Takes the first job of that name that already has a stored name. Jobs that were never opened
    // on the portal have none and are passed over, so callers that use the result directly must
    // first have waited for the upload.
    std::optional<QString> storedNameOf(const QString& name) {
        for (const UploadJob& job : dashboard().jobs())
            if (job.originalName == name && job.storedName)
                return job.storedName;
        return std::nullopt;
    }

private Q_SLOTS:
    // A failure here, such as a portal that does not start, makes Qt Test skip the tests of this
    // class.
    void initTestCase() {
        loadOrvuFonts();
        QVERIFY(files.isValid());
        QVERIFY2(portal.start(), qPrintable(portal.errorText()));
    }

    void init() {
        portal.clearFaults();
        config = std::make_unique<QTemporaryDir>();
        // Has to be set before signInAndShow creates the AppState, so that the state uses this
        // test's own directory.
        qputenv("LOFTBAY_CONFIG_DIR", config->path().toUtf8());
        // An empty answer is what a cancelled picker gives. With these in place no native dialog
        // can open, and tests that need a choice put in their own.
        FilePickers::file = [](QWidget*, QString) -> QCoro::Task<QString> { co_return QString(); };
        FilePickers::files = [](QWidget*, QString) -> QCoro::Task<QStringList> { co_return QStringList(); };
        FilePickers::folder = [](QWidget*) -> QCoro::Task<QString> { co_return QString(); };
    }

    // Ends whatever the test left running, also after a failure, and takes the objects down in
    // reverse order of their creation.
    void cleanup() {
        portal.clearFaults();
        // There is no state when the test never signed in, so it is checked first. A running job
        // is stopped while the controller and the screen still exist.
        if (state && dashboard().isRunning())
            runTask(dashboard().stopUpload());
        screen.reset();
        theme.reset();
        state.reset();
        // Objects released with deleteLater wait for the event loop. Sending these events now
        // removes them before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The widths come in pairs around four limits: at 640 the prompt becomes the full one, at 700
    // the gap goes from 10 to 16, at 900 the figures fit on one line, and at 1000 the queue moves
    // beside the progress.
    void layoutFollowsTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("besideProgress");
        QTest::addColumn<bool>("oneLineFigures");
        const QString full = QStringLiteral("Drag & drop file(s) here, or browse, or upload a folder");
        const QString shortPrompt = QStringLiteral("browse, or upload a folder");
        QTest::newRow("639") << 639 << shortPrompt << 10 << false << false;
        QTest::newRow("640") << 640 << full << 10 << false << false;
        QTest::newRow("699") << 699 << full << 10 << false << false;
        QTest::newRow("700") << 700 << full << 16 << false << false;
        QTest::newRow("899") << 899 << full << 16 << false << false;
        QTest::newRow("900") << 900 << full << 16 << false << true;
        QTest::newRow("999") << 999 << full << 16 << false << true;
        QTest::newRow("1000") << 1000 << full << 16 << true << true;
    }
    void layoutFollowsTheWidth() {
        QFETCH(int, width);
        QFETCH(QString, prompt);
        QFETCH(int, gap);
        QFETCH(bool, besideProgress);
        QFETCH(bool, oneLineFigures);
        signInAndShow(width);
        QCOMPARE(screen->uploadCard()->promptText(), prompt);
        // The label holds rich text, in which "&" is written "&amp;". promptText() gives the plain
        // wording, so both are checked.
        QCOMPARE(screen->uploadCard()->prompt()->text().contains(QStringLiteral("Drag &amp; drop")),
                 prompt.startsWith(QStringLiteral("Drag")));
        QCOMPARE(screen->gap(), gap);
        QCOMPARE(screen->queueBesideProgress(), besideProgress);
        QCOMPARE(screen->overallBar()->isOneLine(), oneLineFigures);
        // With nothing queued: the upload card, no queue, no progress, no figures.
        QVERIFY(screen->uploadCard()->isVisible());
        // These also show that an empty dashboard starts without leftovers, as each test has a new
        // configuration.
        QVERIFY(!screen->queueCard()->isVisible());
        QVERIFY(!screen->overallBar()->isVisible());
        QVERIFY(!screen->errorBanner()->isVisible());
    }

    // Until a run has figures (its files are being read and opened) the overall bar shows its title, the
    // message and "Stop Upload", not a row of zeros; the figures then come without moving anything.
    void overallBarShowsNoFiguresUntilThereAreSome_data() {
        // One width on each side of the limit of 900, where the figures go from two lines to one.
        QTest::addColumn<int>("width");
        QTest::newRow("one line") << 1280;
        QTest::newRow("two lines") << 700;
    }
    void overallBarShowsNoFiguresUntilThereAreSome() {
        QFETCH(int, width);
        signInAndShow(width);
        for (const bool dark : {false, true}) {
            state->themeMode().set(dark ? ThemeMode::dark : ThemeMode::light);
            // The theme change is animated. Without the wait, a screenshot could catch colours
            // halfway between the two themes.
            QTRY_VERIFY(!theme->isAnimating());
            // A bar of its own, so that the test can hand it states that the screen's bar would
            // get only in the course of a run.
            OverallStatsBar bar(dashboard());
            // The layout goes by the width of the window, which the bar has to be told because it
            // is itself narrower.
            bar.setWindowWidth(width);
            const QString message = QStringLiteral("Offline, waiting for connection");
            bar.setState(std::nullopt, message);
            bar.resize(width - 48, bar.sizeHint().height());
            bar.show();
            QVERIFY(QTest::qWaitForWindowExposed(&bar));
            QVERIFY(bar.values().isEmpty());
            QVERIFY(bar.stopButton()->isVisible());
            // Position and height before the figures come, compared below with those afterwards.
            const QRect stop = bar.stopButton()->geometry();
            const int height = bar.sizeHint().height();
            // Gives names such as "overall-wide-light-before.png", one pair for each width and
            // theme.
            const QString shot = QStringLiteral("%1/overall-%2-%3")
                                     .arg(QStringLiteral(LOFTBAY_SCREENSHOT_DIR), width > 900 ? "wide" : "narrow",
                                          dark ? "dark" : "light");
            QDir().mkpath(QStringLiteral(LOFTBAY_SCREENSHOT_DIR));
            QVERIFY(bar.grab().save(shot + QStringLiteral("-before.png")));

            // The fraction 0.25 is shown as "25.0%" and the chunks as "3/12". The remaining time
            // is still unknown, as it can be early in a run.
            bar.setState(OverallStats{.fraction = 0.25, .doneChunks = 3, .totalChunks = 12, .eta = std::nullopt},
                         message);
            // Lets a pending layout change happen, so that a shift of the button would show up in
            // the comparison.
            QApplication::processEvents();
            QCOMPARE(bar.values().value(0), QStringLiteral("25.0%"));
            QCOMPARE(bar.values().value(2), QStringLiteral("3/12"));
            QCOMPARE(bar.sizeHint().height(), height);
            QCOMPARE(bar.stopButton()->geometry(), stop);
            QVERIFY(bar.grab().save(shot + QStringLiteral("-after.png")));
        }
    }

    void droppedFilesAndFolderAreQueued() {
        signInAndShow();
        const QString one = writeFile(QStringLiteral("drop/one.txt"), 1000);
        const QString two = writeFile(QStringLiteral("drop/two.bin"), 20000);
        writeFile(QStringLiteral("drop/Album/a.jpg"), 3000);
        writeFile(QStringLiteral("drop/Album/2020/b.jpg"), 4000);
        // Never written, so the drop holds a path that does not exist. It must be left out without
        // an error or a row.
        const QString gone = files.filePath(QStringLiteral("drop/vanished.txt"));
        dropPaths(screen->uploadCard()->dropArea(), {one, gone, files.filePath(QStringLiteral("drop/Album")), two});
        QVERIFY(!screen->uploadCard()->isDragging());

        // Two loose files and two from the folder; the missing path adds none.
        WAIT_FOR(rowNames(screen->queueCard()).size() == 4);
        const QStringList names = rowNames(screen->queueCard());
        // Loose files come before those of the folder, although two.bin was dropped after it. The
        // order within the folder is not checked.
        QCOMPARE(names.mid(0, 2), (QStringList{"one.txt", "two.bin"}));
        QVERIFY(names.contains("a.jpg") && names.contains("b.jpg"));
        QVERIFY(screen->queueCard()->isVisible());
        WAIT_FOR(screen->queueCard()->countText() == QStringLiteral("(4/4 complete)"));
        // A job keeps the folder of its file starting at the dropped folder's own name: b.jpg gets
        // "Album/2020", while a loose file gets an empty folder.
        QHash<QString, QString> folders;
        for (const UploadJob& job : dashboard().jobs())
            folders.insert(job.originalName, job.folder);
        QCOMPARE(folders.value("one.txt"), QString());
        QCOMPARE(folders.value("a.jpg"), QStringLiteral("Album"));
        QCOMPARE(folders.value("b.jpg"), QStringLiteral("Album/2020"));
        compareOnPortal(*storedNameOf("b.jpg"), files.filePath(QStringLiteral("drop/Album/2020/b.jpg")));
        // Finished rows leave a few seconds after the run.
        WAIT_FOR(!screen->queueCard()->isVisible());
        QVERIFY(!dashboard().state().error);
    }

    void pickersQueueWhatWasChosen() {
        signInAndShow();
        const QString picked = writeFile(QStringLiteral("picked/one.txt"), 500);
        writeFile(QStringLiteral("picked/Tree/inner.txt"), 600);
        QString title;
        // The fake picker records the title it was given and answers at once.
        FilePickers::files = [&](QWidget*, QString t) -> QCoro::Task<QStringList> {
            title = t;
            co_return QStringList{picked};
        };
        FilePickers::folder = [&](QWidget*) -> QCoro::Task<QString> {
            co_return files.filePath(QStringLiteral("picked/Tree"));
        };
        // The words "browse" and "folder" are the link targets in the prompt. Emitting the signal
        // does what a click on the link would.
        Q_EMIT screen->uploadCard()->prompt()->linkActivated(QStringLiteral("browse"));
        // Checked without waiting: the picker is called before the signal returns, since nothing
        // suspends on the way.
        QCOMPARE(title, QStringLiteral("Select files to upload"));
        Q_EMIT screen->uploadCard()->prompt()->linkActivated(QStringLiteral("folder"));
        WAIT_FOR(rowNames(screen->queueCard()).contains("inner.txt"));
        QVERIFY(rowNames(screen->queueCard()).contains("one.txt"));

        // Cancelled pickers change nothing.
        WAIT_FOR(!dashboard().isRunning());
        // Counted after the run has ended, so that only the cancelled pickers could still change
        // the number.
        const qsizetype jobs = dashboard().jobs().size();
        FilePickers::files = [](QWidget*, QString) -> QCoro::Task<QStringList> { co_return QStringList(); };
        FilePickers::folder = [](QWidget*) -> QCoro::Task<QString> { co_return QString(); };
        Q_EMIT screen->uploadCard()->prompt()->linkActivated(QStringLiteral("browse"));
        Q_EMIT screen->uploadCard()->prompt()->linkActivated(QStringLiteral("folder"));
        // There is nothing to wait for when nothing should happen, so a fixed time gives a wrongly
        // added job the chance to appear.
        QTest::qWait(100);
        QCOMPARE(dashboard().jobs().size(), jobs);
    }

    void destinationIsLockedWhileUploadingButDropsStillQueue() {
        signInAndShow();
        useSmallestChunks();
        auto* destination = screen->uploadCard()->destination();
        // The box has one entry for each root, in the same order, so an index in one is valid in
        // the other.
        QCOMPARE(destination->count(), dashboard().state().roots.size());
        QVERIFY(destination->isEnabled());
        QCOMPARE(screen->uploadCard()->pathChip()->path(), dashboard().state().selectedRoot.relativePath);

        // Keeps the upload going while the lock is checked and the second file is dropped.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 800, 3));
        dropPaths(screen->uploadCard()->dropArea(), {writeLargeFile(QStringLiteral("locked.bin"))});
        waitUntilUploading();
        QVERIFY(!destination->isEnabled());
        const UploadRoot before = dashboard().state().selectedRoot;
        // Picks an index other than the current one, so that an accepted choice would be noticed.
        const int other = destination->currentIndex() == 0 ? 1 : 0;
        Q_EMIT destination->activated(other); // as a choice would, had the box opened
        // The controller has to refuse by itself, as the signal goes round the disabled box. The
        // box must also show the old root again, or it would name a destination that is not used.
        QCOMPARE(dashboard().state().selectedRoot, before);
        QCOMPARE(destination->currentText(), before.displayName);

        dropPaths(screen->uploadCard()->dropArea(), {writeFile(QStringLiteral("while.txt"), 100)});
        // A file dropped during a run joins the same queue behind the one being sent.
        WAIT_FOR(rowNames(screen->queueCard()) == (QStringList{"locked.bin", "while.txt"}));
        WAIT_FOR(!dashboard().state().uploading);
        QVERIFY(destination->isEnabled());

        // Once idle, a choice goes through and the path chip follows.
        Q_EMIT destination->activated(other);
        WAIT_FOR(dashboard().state().selectedRoot == dashboard().state().roots[other]);
        QCOMPARE(screen->uploadCard()->pathChip()->path(), dashboard().state().roots[other].relativePath);
    }

    void destinationFollowsATenantSwitch() {
        signInAndShow();
        auto* destination = screen->uploadCard()->destination();
        // The switch replaces the roots, so the dashboard loads again and the comparison has to
        // wait for that.
        QCOMPARE(runTask(state->session().switchTenant(QStringLiteral("2"))), std::nullopt);
        WAIT_FOR(!dashboard().state().loading);
        QStringList shown;
        // Each item is an index with its label. The labels must match the names of the roots in
        // the same order.
        for (const auto& [index, label] : destination->items())
            shown.append(label);
        QStringList roots;
        for (const UploadRoot& root : dashboard().state().roots)
            roots.append(root.displayName);
        QCOMPARE(shown, roots);
        // A root of the second tenant. Without this check, box and state could agree while both
        // still showed the first tenant's roots.
        QVERIFY(roots.contains(QStringLiteral("Incoming")));
        QCOMPARE(destination->currentText(), dashboard().state().selectedRoot.displayName);
        QCOMPARE(screen->uploadCard()->pathChip()->path(), dashboard().state().selectedRoot.relativePath);
    }

    void settingsPopoverChangesOneValueAndStaysOpen() {
        signInAndShow();
        // Remembered to show that a click in the chunk row leaves the other setting alone.
        const int concurrency = dashboard().state().settings.concurrency;
        QTest::mouseClick(screen->uploadCard()->settingsButton(), Qt::LeftButton);
        SettingsPopover* popover = screen->uploadCard()->popover();
        QVERIFY(popover && popover->isVisible());
        QCOMPARE(popover->chunkRow()->choices(), dashboard().state().chunkChoices);
        QCOMPARE(popover->chunkRow()->current(), dashboard().state().settings.chunkMiB);

        // Cells are found by their value, not by their position.
        QTest::mouseClick(popover->chunkRow()->cell(256), Qt::LeftButton);
        QCOMPARE(dashboard().state().settings.chunkMiB, 256);
        QCOMPARE(dashboard().state().settings.concurrency, concurrency);
        // The choice is stored at once, without waiting for the panel to close.
        QCOMPARE(state->preferenceStore().value(preferences::chunkMiB), std::optional<int>(256));
        QVERIFY(popover->isVisible());
        QVERIFY(popover->chunkRow()->cell(256)->isChecked());
        // The cells of a row exclude each other.
        QVERIFY(!popover->chunkRow()->cell(128)->isChecked());

        QTest::mouseClick(popover->concurrencyRow()->cell(8), Qt::LeftButton);
        // The second click keeps the chunk size chosen before, so both changes are now in force.
        QCOMPARE(dashboard().state().settings, (UploadSettings{.concurrency = 8, .chunkMiB = 256}));

        // The panel sits above the button, its right edge over the button's.
        const QRect panel = popover->panel()->geometry();
        // The button sits deeper in the widget tree, so its position is first mapped into the
        // screen's coordinates.
        const QPoint button = screen->uploadCard()->settingsButton()->mapTo(screen.get(), QPoint(0, 0));
        QVERIFY(panel.bottom() < button.y());

        // A click beside the panel closes it.
        QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!popover->isVisible());

        // So does a drag from the file manager, which then reaches the drop area beneath.
        QTest::mouseClick(screen->uploadCard()->settingsButton(), Qt::LeftButton);
        QVERIFY(popover->isVisible());
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(files.path())});
        // The event is made by hand, since offscreen there is no real drag from a file manager.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(popover, &enter);
        QVERIFY(!popover->isVisible());
        QVERIFY(!enter.isAccepted());
    }

    // Rows waiting or being sent have a bar, finished ones do not. A row being sent has no pill,
    // because its bar already tells the state.
    void queueRowsShowEachStatus_data() {
        QTest::addColumn<QueueStatus>("status");
        QTest::addColumn<char16_t>("glyph");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<bool>("bar");
        QTest::newRow("queued") << QueueStatus::queued << MaterialIcon::hourglassEmpty << "Queued" << true;
        QTest::newRow("uploading") << QueueStatus::uploading << MaterialIcon::arrowCircleUp << "" << true;
        QTest::newRow("complete") << QueueStatus::complete << MaterialIcon::checkCircle << "Complete" << false;
        QTest::newRow("error") << QueueStatus::error << MaterialIcon::error << "Error" << false;
        QTest::newRow("stopped") << QueueStatus::stopped << MaterialIcon::pauseCircle << "Stopped" << false;
    }
    void queueRowsShowEachStatus() {
        QFETCH(QueueStatus, status);
        QFETCH(char16_t, glyph);
        QFETCH(QString, pill);
        QFETCH(bool, bar);
        signInAndShow();
        // A separate card filled by hand, so that each status can be shown without bringing a real
        // upload into it. The sign-in is there for the theme and the state.
        UploadQueueCard card;
        card.resize(700, 300);
        card.show();
        // The second item stays complete, so the count is "(1/2 complete)" or, when the first is
        // complete as well, "(2/2 complete)". The size 1536 is 1.5 * 1024, shown as "1.5 KB".
        const QList<QueueItem> queue{
            {.id = "a", .name = "<b>a.txt</b>", .size = 1536, .status = status, .progress = 0.5},
            {.id = "b", .name = "b.txt", .size = 10, .status = QueueStatus::complete, .progress = 1}};
        card.setState(queue, std::nullopt);
        const QModelIndex row = card.model()->index(0);
        QCOMPARE(row.data(QueueModel::IconRole).toString(), QString(QChar(glyph)));
        QCOMPARE(row.data(QueueModel::StatusTextRole).toString(), pill); // empty: no pill
        QCOMPARE(row.data(QueueModel::ShowsBarRole).toBool(), bar);
        // Each status is given a progress of 0.5, but a queued row must still show an empty bar.
        if (bar)
            QCOMPARE(row.data(QueueModel::ProgressRole).toDouble(), status == QueueStatus::queued ? 0.0 : 0.5);
        QCOMPARE(row.data(QueueModel::NameRole).toString(), QStringLiteral("<b>a.txt</b>")); // as it is, never markup
        QCOMPARE(row.data(QueueModel::SizeTextRole).toString(), QStringLiteral("1.5 KB"));
        QVERIFY(card.view()->isVisible());
        QCOMPARE(card.countText(),
                 status == QueueStatus::complete ? QStringLiteral("(2/2 complete)") : QStringLiteral("(1/2 complete)"));
        QCOMPARE(card.etaText(), QStringLiteral("ETA: \u2014"));

        // A row that stays is the same row with new contents, found by its key.
        const QPersistentModelIndex kept(row);
        // A persistent index survives only when the model updates its rows in place; a reset would
        // make it invalid. That keeps things tied to a row, such as a selection, when the queue
        // changes.
        card.setState({queue[0], queue[1], {.id = "c", .name = "c", .status = QueueStatus::queued}},
                      OverallStats{.eta = std::chrono::seconds(307)});
        QCOMPARE(kept.row(), 0);
        QCOMPARE(kept.data(QueueModel::KeyRole).toString(), QStringLiteral("a"));
        QCOMPARE(card.model()->rowCount(), 3);
        // 307 seconds are 5 * 60 + 7.
        QCOMPARE(card.etaText(), QStringLiteral("ETA: 5m 7s"));
    }

    // The label appears only when the filled part has room for it: 0.2 of 200 pixels is 40 and too
    // narrow, 0.25 is 50 and enough. Values above one are held at one, and not-a-number counts as
    // zero.
    void progressBarSlidesAndLabels_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("shown");
        QTest::addColumn<QString>("label");
        QTest::newRow("fill 40 of 200: no label") << 0.2 << 0.2 << "";
        QTest::newRow("fill 50 of 200: labelled") << 0.25 << 0.25 << "25.0%";
        QTest::newRow("above one is full") << 1.7 << 1.0 << "100.0%";
        QTest::newRow("not a number is empty") << std::nan("") << 0.0 << "";
    }
    void progressBarSlidesAndLabels() {
        QFETCH(double, value);
        QFETCH(double, shown);
        QFETCH(QString, label);
        loadOrvuFonts();
        // Nobody signs in here; the state only supplies the branding and the theme mode that the
        // controller needs.
        auto branding = std::make_unique<AppState>();
        OrvuThemeController theme(branding->branding(), branding->themeMode());
        LabeledProgressBar bar(14, true);
        // The fills named in the data rows are worked out from this width.
        bar.setFixedWidth(200);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.setValue(value);
        // A target of zero is where the bar already stands, so there is no movement to check. For
        // the others the shown value must start below the target and not jump to it.
        if (shown > 0) {
            QVERIFY(bar.isSliding());
            QVERIFY(bar.shownValue() < shown);
        }
        // The label is compared once the bar has come to rest, as it may change on the way.
        QTRY_VERIFY(!bar.isSliding());
        QCOMPARE(bar.shownValue(), shown);
        QCOMPARE(bar.labelText(), label);
    }

    void workerCardFollowsABackOff() {
        signInAndShow();
        useSmallestChunks();
        // The first chunk answer is refused; its worker backs off for about a second and sends again.
        QVERIFY(portal.fault(QStringLiteral("chunk"), QStringLiteral("status"), 1, {{"status", 503}}));
        // The other chunks take a while too, so the run is still going when the refused one backs
        // off.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 600, 6));
        const QString path = writeLargeFile(QStringLiteral("stall.bin"));
        dropPaths(screen->uploadCard()->dropArea(), {path});

        const WorkersModel* workers = screen->progressCard()->model();
        // True while at least one worker row is marked as retrying.
        auto anyStalled = [&] {
            return rowWhere(workers, WorkersModel::RetryingRole, true) >= 0;
        };
        WAIT_FOR(screen->progressCard()->isVisible() && screen->overallBar()->isVisible());
        // There is a row for each worker that the settings allow, even if the file has fewer
        // chunks than that.
        WAIT_FOR(workers->rowCount() == dashboard().state().settings.concurrency);
        QCOMPARE(workers->index(0).data(WorkersModel::TitleRole).toString(), QStringLiteral("Worker 1"));
        WAIT_FOR(anyStalled());
        // The loop does not return to the event loop, so the rows cannot change between the test
        // for retrying and the colour check.
        for (int row = 0; row < workers->rowCount(); ++row)
            if (workers->index(row).data(WorkersModel::RetryingRole).toBool())
                QCOMPARE(WorkersDelegate::fillColor(screen->progressCard()->view(), workers->index(row)),
                         argb(OrvuThemeX::orvu(screen->progressCard()).warning));
        // The run may end together with the back-off, so either one ends this wait.
        WAIT_FOR(!anyStalled() || !dashboard().state().uploading);
        WAIT_FOR(!dashboard().state().uploading);
        QVERIFY(!screen->progressCard()->isVisible());
        QVERIFY(!screen->overallBar()->isVisible());
        // Shows that the refused chunk was sent again and ended up in its right place in the file.
        compareOnPortal(*storedNameOf("stall.bin"), path);
    }

    // A folder of small files on a portal that refuses some chunks: the worker rows of the files that back off
    // show "Stalled" in the warning fill while they do, and at every step the figures count the files the
    // portal confirmed, of all the folder's files.
    void smallFilesThatBackOffShowStalledAndTheRightCounts() {
        signInAndShow();
        QStringList paths;
        // Sizes run from 3000 to 3000 + 211 * 23 = 7853 bytes. Each file fits in one chunk, so
        // confirmed chunks and confirmed files are the same number here.
        for (int i = 0; i < 24; ++i)
            paths << writeFile(QStringLiteral("refused/f%1.bin").arg(i), 3000 + 211 * i);
        // Three chunk requests are answered with 503, so at most three files have to back off.
        QVERIFY(portal.fault(QStringLiteral("chunk"), QStringLiteral("status"), 3, {{"status", 503}}));
        const WorkersModel* workers = screen->progressCard()->model();
        int stalledSeen = 0;
        // Holds a mismatch found in a slot. A check macro there would only leave the lambda, so
        // the text is kept and verified after the run.
        QString wrong;
        const auto checkWorkers = [&] {
            int stalled = 0;
            for (int row = 0; row < workers->rowCount(); ++row) {
                const QModelIndex index = workers->index(row);
                if (!index.data(WorkersModel::RetryingRole).toBool())
                    continue;
                ++stalled;
                // The state must be in the text that assistive tools read as well as in the fill
                // colour.
                if (!index.data(Qt::DisplayRole).toString().endsWith(QStringLiteral(", Stalled")) ||
                    WorkersDelegate::fillColor(screen->progressCard()->view(), index) !=
                        argb(OrvuThemeX::orvu(screen->progressCard()).warning))
                    wrong = QStringLiteral("row %1 does not look stalled").arg(row);
            }
            // More stalled rows than refused chunks would mean that a worker stays marked after
            // its back-off.
            if (stalled > 3)
                wrong = QStringLiteral("%1 rows stalled for 3 refused chunks").arg(stalled);
            // The highest number seen at one time, used below to show that there was a back-off to
            // look at.
            stalledSeen = std::max(stalledSeen, stalled);
        };
        const auto checkCounts = [&] {
            const DashboardState& s = dashboard().state();
            // Before the bar has figures there is no count to compare.
            if (!s.overall || !screen->overallBar()->showsFigures())
                return;
            const auto complete = std::count_if(s.queue.cbegin(), s.queue.cend(), [](const QueueItem& item) {
                return item.status == QueueStatus::complete;
            });
            const QString expected = QStringLiteral("%1/24").arg(complete);
            // Keeps the first mismatch, which is closer to the cause than later ones.
            if (wrong.isEmpty() && screen->overallBar()->values().value(2) != expected)
                wrong = screen->overallBar()->values().value(2) + QStringLiteral(" files shown, ") + expected;
        };
        // A row and the count it makes change together.
        connect(&dashboard().uploads(), &UploadQueue::queueChanged, screen.get(), [&] {
            const DashboardState& s = dashboard().state();
            const auto complete = std::count_if(s.queue.cbegin(), s.queue.cend(), [](const QueueItem& item) {
                return item.status == QueueStatus::complete;
            });
            // Looks at the state itself at the moment the rows change, whereas checkCounts looks
            // at what the bar shows.
            if (wrong.isEmpty() && s.overall && s.overall->doneChunks != complete)
                wrong = QStringLiteral("%1 complete rows, %2 counted").arg(complete).arg(s.overall->doneChunks);
        });
        // Connected after the screen, so that they look at what it shows.
        connect(&dashboard().uploads(), &UploadQueue::workersChanged, screen.get(), checkWorkers);
        connect(&dashboard().uploads(), &UploadQueue::overallChanged, screen.get(), checkCounts);
        dropPaths(screen->uploadCard()->dropArea(), {files.filePath(QStringLiteral("refused"))});
        // Both conditions are needed, because nothing is running before the drop has been taken up
        // either.
        WAIT_FOR(!dashboard().isRunning() && rowNames(screen->queueCard()).size() == 24);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // Without a stalled row the checks above would have passed with nothing to look at.
        QVERIFY(stalledSeen >= 1);
        for (const QString& path : std::as_const(paths)) {
            const auto stored = storedNameOf(QFileInfo(path).fileName());
            QVERIFY(stored);
            compareOnPortal(*stored, path);
        }
    }

    // A folder of many small files goes side by side: every file arrives whole, the queue card's count follows
    // the rows at every step, each file's opening selects its root and the listing is not reloaded per file.
    void folderOfManySmallFilesArrivesWhole() {
        signInAndShow();
        QStringList paths;
        // The remainder i % 3 spreads the files over three subfolders, 40 in each. Sizes run from
        // 2000 to 2000 + 317 * 119 = 39723 bytes.
        for (int i = 0; i < 120; ++i)
            paths << writeFile(QStringLiteral("many/Photos/%1/img%2.jpg").arg(i % 3).arg(i), 2000 + 317 * i);
        // Done after signing in, so that requests made while loading the dashboard are not
        // counted.
        portal.resetCounters();
        int mostUploading = 0;
        QString countMismatch;
        // Checked after each change of the queue, once the screen (connected first) has taken it.
        connect(&dashboard().uploads(), &UploadQueue::queueChanged, screen.get(), [&] {
            const DashboardState& s = dashboard().state();
            int complete = 0;
            int uploading = 0;
            for (const QueueItem& item : s.queue) {
                // A comparison adds 1 when true and 0 otherwise, so both counts come from one
                // pass.
                complete += item.status == QueueStatus::complete;
                uploading += item.status == QueueStatus::uploading;
            }
            // The peak of files being sent at one time. Above one proves that they did not go one
            // after the other.
            mostUploading = std::max(mostUploading, uploading);
            const QString expected = QStringLiteral("(%1/%2 complete)").arg(complete).arg(s.queue.size());
            if (countMismatch.isEmpty() && screen->queueCard()->countText() != expected)
                countMismatch = screen->queueCard()->countText() + QStringLiteral(" != ") + expected;
        });
        dropPaths(screen->uploadCard()->dropArea(), {files.filePath(QStringLiteral("many/Photos"))});
        WAIT_FOR(rowNames(screen->queueCard()).size() == 120);
        // Waited for while the rows are there, because finished rows leave the queue some time
        // after a run.
        WAIT_FOR(screen->queueCard()->countText() == QStringLiteral("(120/120 complete)"));
        WAIT_FOR(!dashboard().isRunning());
        QVERIFY2(countMismatch.isEmpty(), qPrintable(countMismatch));
        QVERIFY(mostUploading > 1);
        for (const QString& path : std::as_const(paths)) {
            const auto stored = storedNameOf(QFileInfo(path).fileName());
            QVERIFY(stored);
            compareOnPortal(*stored, path);
        }
        // One opening for each file and, before it, one selection of its root.
        QCOMPARE(portal.counter(QStringLiteral("init")), 120);
        QCOMPARE(portal.counter(QStringLiteral("select_path")), 120);
        // An upper bound and not an exact number. Reloading for each file would give at least 120.
        QVERIFY2(portal.counter(QStringLiteral("list")) < 20, qPrintable(QString::number(portal.counter("list"))));
        QVERIFY(!dashboard().state().error);
    }

    // A stop in the middle of many small files: what is done is whole on the portal, and every other file is
    // offered for resuming and resumes to the same bytes.
    void stopAmongManySmallFilesLeavesTheRestResumable() {
        signInAndShow();
        QStringList paths;
        for (int i = 0; i < 60; ++i)
            paths << writeFile(QStringLiteral("halt/f%1.bin").arg(i), 5000 + 101 * i);
        // The count is far above the 60 chunks of this run, so the delay lasts until the faults
        // are cleared and the stop cannot come too late.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 150, 1000));
        dropPaths(screen->uploadCard()->dropArea(), paths);
        const auto completeRows = [&] {
            const QList<QueueItem>& queue = dashboard().state().queue;
            return std::count_if(queue.begin(), queue.end(),
                                 [](const QueueItem& item) { return item.status == QueueStatus::complete; });
        };
        // Stopping after ten finished files makes sure that there are both finished and unfinished
        // ones to check.
        WAIT_FOR(completeRows() >= 10);
        QTest::mouseClick(screen->overallBar()->stopButton(), Qt::LeftButton);
        WAIT_FOR(!dashboard().isRunning());
        portal.clearFaults();

        int done = 0;
        QHash<QString, UploadJob> unfinished;
        for (const UploadJob& job : dashboard().jobs()) {
            // After a stop no job may be left in a state in between: it is either complete or
            // paused.
            QVERIFY2(job.status == JobStatus::complete || job.status == JobStatus::paused, qPrintable(job.id));
            if (job.status == JobStatus::complete) {
                ++done;
                compareOnPortal(*job.storedName, job.localPath);
            } else {
                // Copies of the jobs as they were at the stop. They keep the id and the local path
                // needed to resume them later.
                unfinished.insert(job.id, job);
            }
        }
        QCOMPARE(done + unfinished.size(), 60);
        // With nothing left over, the resuming below would have nothing to test.
        QVERIFY(done >= 10 && done < 60);
        // The resumable list is rebuilt as the run ends.
        const auto offered = [&] {
            QSet<QString> ids;
            // Rows without a job of this client are passed over, as they cannot be matched by id.
            for (const ResumableUpload& row : dashboard().state().resumables)
                if (row.jobId)
                    ids.insert(*row.jobId);
            return ids;
        };
        // Waits for enough rows; the loop below then checks by id that they are the right ones.
        WAIT_FOR(offered().size() >= unfinished.size());
        for (const UploadJob& job : std::as_const(unfinished))
            QVERIFY2(offered().contains(job.id), qPrintable(job.originalName));

        // Resumed, each one ends whole (those that had their chunk sent and those never opened alike).
        const QList<ResumableUpload> rows = dashboard().state().resumables;
        // Goes through a copy, because resuming changes the list in the state during the loop.
        // Each file is resumed with its own local path.
        for (const ResumableUpload& row : rows)
            if (row.jobId && unfinished.contains(*row.jobId))
                QCOMPARE(runTask(dashboard().resume(row, unfinished.value(*row.jobId).localPath)), std::nullopt);
        WAIT_FOR(!dashboard().isRunning());
        for (const UploadJob& job : std::as_const(unfinished)) {
            // Read again from the controller, since the kept copy still has the status from the
            // time of the stop.
            const UploadJob now = dashboard().jobs().value(job.id);
            QCOMPARE(now.status, JobStatus::complete);
            compareOnPortal(*now.storedName, now.localPath);
        }
    }

    void stopGivesAResumableRowThatResumeCompletes() {
        // At this width the figures take two lines, so the stop button is also used in the
        // narrower layout.
        signInAndShow(800);
        useSmallestChunks();
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 1500, 3));
        const QString path = writeLargeFile(QStringLiteral("stopped.bin"));
        dropPaths(screen->uploadCard()->dropArea(), {path});
        waitUntilUploading();
        // Taken while the run is going. The four figures begin with the percentage, followed by
        // the speed with its average.
        const QStringList values = screen->overallBar()->values();
        QCOMPARE(values.size(), 4);
        QVERIFY(values[0].endsWith('%'));
        QVERIFY(values[1].contains(QStringLiteral(" avg)")));

        QTest::mouseClick(screen->overallBar()->stopButton(), Qt::LeftButton);
        WAIT_FOR(!dashboard().isRunning());
        // The row appears once the list has been rebuilt after the run, which can be a little
        // later than its end.
        WAIT_FOR(resumableRowFor(screen.get(), "stopped.bin") >= 0);
        ResumableBar* bar = screen->resumableBar();
        const int row = resumableRowFor(screen.get(), "stopped.bin");
        QVERIFY(bar->isVisible());
        // The file is still where it was, so the row offers to resume it and not to locate it.
        QVERIFY(showsAction(bar, row, Action::resume) && !showsAction(bar, row, Action::locate));
        // The size is 130 MiB and 12345 bytes. The rest is about 0.01 MB and disappears in the
        // rounding to "130.0 MB".
        QVERIFY(bar->model()->index(row).data(ResumablesModel::TextRole).toString().startsWith(
            QStringLiteral("stopped.bin  \u2014  130.0 MB  \u2014  ")));
        QCOMPARE(screen->queueCard()->isVisible(), false); // finished rows go at once after a stop

        portal.clearFaults();
        QVERIFY(clickAction(bar, row, Action::resume));
        // The start has to be seen first. Otherwise the next wait would be satisfied before the
        // resumed run had begun.
        WAIT_FOR(dashboard().state().uploading);
        // While one runs, the other rows cannot resume, but can still be deleted.
        WAIT_FOR(!dashboard().state().uploading);
        // A completed upload must no longer be offered for resuming.
        WAIT_FOR(resumableRowFor(screen.get(), "stopped.bin") < 0);
        compareOnPortal(*storedNameOf("stopped.bin"), path);
    }

    void locateAndResumeUsesTheChosenFile() {
        signInAndShow();
        const QString path = writeLargeFile(QStringLiteral("moved.bin"));
        stopLargeUpload(path);
        // A check that fails inside the helper only returns from the helper, so the test asks here
        // whether to go on.
        if (QTest::currentTestFailed())
            return;

        const QString moved = files.filePath(QStringLiteral("moved-away.bin"));
        // The job still names the old path, where there is no file any more.
        QVERIFY(QFile::rename(path, moved));
        // Builds the list again, so that the row takes in that its file is missing.
        runTask(dashboard().refreshResumables());
        WAIT_FOR(resumableRowFor(screen.get(), "moved.bin") >= 0);
        ResumableBar* bar = screen->resumableBar();
        const int row = resumableRowFor(screen.get(), "moved.bin");
        QVERIFY(bar->isVisible());
        // With the file gone from its place, the row offers to locate it instead of resuming.
        QVERIFY(showsAction(bar, row, Action::locate) && !showsAction(bar, row, Action::resume));

        // A file of another length is refused with a notice, and nothing is queued.
        QString title;
        const QString wrong = writeFile(QStringLiteral("wrong.bin"), 1000);
        FilePickers::file = [&](QWidget*, QString t) -> QCoro::Task<QString> {
            title = t;
            co_return wrong;
        };
        // The picker now answers with the wrong file, so this click goes the whole way up to the
        // size check.
        QVERIFY(clickAction(bar, row, Action::locate));
        QCOMPARE(title, QStringLiteral("Locate moved.bin"));
        WAIT_FOR(screen->snackBar()->isVisible());
        // The full length is 130 * 1048576 + 12345 = 136327225 bytes, set against the 1000 bytes
        // of the chosen file.
        QCOMPARE(screen->snackBar()->text(),
                 QStringLiteral("Selected file is 1000 bytes; the upload was %1 bytes").arg(QFileInfo(moved).size()));
        QVERIFY(dashboard().state().queue.isEmpty());

        FilePickers::file = [&](QWidget*, QString) -> QCoro::Task<QString> { co_return moved; };
        // The row is looked up again because the list may have been rebuilt since the refusal.
        QVERIFY(clickAction(bar, resumableRowFor(screen.get(), "moved.bin"), Action::locate));
        WAIT_FOR(rowNames(screen->queueCard()).contains("moved.bin"));
        WAIT_FOR(!dashboard().state().uploading && !dashboard().isRunning());
        // Compared with the file at its new place, the only one that still has the content.
        compareOnPortal(*storedNameOf("moved.bin"), moved);
    }

    // A stopped upload whose file is then edited in place: Resume is refused in one sentence, and the row offers
    // to start the file over, which sends the new content whole.
    void editedFileCanOnlyBeStartedOver() {
        signInAndShow();
        const QString path = writeLargeFile(QStringLiteral("edited.bin"));
        stopLargeUpload(path);
        if (QTest::currentTestFailed())
            return;
        // Kept to show later that starting over opens a new upload and does not go on with the old
        // one.
        const QString oldStoredName = storedNameOf("edited.bin").value_or(QString());
        {
            // The inner block closes the file, and so writes the change to disk, before the list
            // is refreshed.
            QFile file(path);
            // Opened without truncating, so "EDITED" replaces the first six bytes and the length
            // stays the same. A check of the size alone would not notice the change.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write("EDITED"), 6);
        }

        runTask(dashboard().refreshResumables());
        ResumableBar* bar = screen->resumableBar();
        WAIT_FOR(resumableRowFor(screen.get(), "edited.bin") >= 0);
        // Resume is still offered at this point; the change is found only when the upload is taken
        // up again.
        QVERIFY(clickAction(bar, resumableRowFor(screen.get(), "edited.bin"), Action::resume));
        // Waits for the refused run to end and for the row to return with its mark, since the list
        // may be rebuilt in between.
        WAIT_FOR(!dashboard().isRunning() && resumableRowFor(screen.get(), "edited.bin") >= 0 &&
                 bar->model()->uploadAt(resumableRowFor(screen.get(), "edited.bin")).contentChanged);
        const int row = resumableRowFor(screen.get(), "edited.bin");
        QVERIFY(bar->model()->index(row).data(ResumablesModel::TextRole).toString().contains(
            QStringLiteral("edited.bin has changed since its upload began")));
        QVERIFY(bar->isVisible());
        // The old part on the portal no longer fits the file, so starting over is the one way left
        // to send it.
        QVERIFY(showsAction(bar, row, Action::startOver));
        QVERIFY(!showsAction(bar, row, Action::resume) && !showsAction(bar, row, Action::locate));

        QVERIFY(clickAction(bar, row, Action::startOver));
        // Looks for a complete job by name, because the upload that was started over need not keep
        // the id of the stopped one.
        const auto completed = [this] {
            const auto& jobs = dashboard().jobs();
            return std::any_of(jobs.begin(), jobs.end(), [](const UploadJob& job) {
                return job.originalName == QLatin1String("edited.bin") && job.status == JobStatus::complete;
            });
        };
        WAIT_FOR(completed() && !dashboard().isRunning());
        WAIT_FOR(resumableRowFor(screen.get(), "edited.bin") < 0);
        const QString newStoredName = storedNameOf("edited.bin").value_or(QString());
        // A different stored name shows that the new content was not put on top of the old part.
        QVERIFY2(!newStoredName.isEmpty() && newStoredName != oldStoredName,
                 qPrintable(oldStoredName + QStringLiteral(" / ") + newStoredName));
        compareOnPortal(newStoredName, path);
    }

    void deleteAsksFirst() {
        signInAndShow();
        const QString path = writeFile(QStringLiteral("never-run.txt"), 100);
        // Queued and stopped before it runs: a local resumable row with nothing on the portal.
        QVERIFY(portal.delayAfterBody(QStringLiteral("select_path"), 1500, 1));
        // The delayed selection of the root holds the upload back before it is opened, so the stop
        // comes while the portal has nothing of it yet.
        runTask(dashboard().enqueue({path}));
        runTask(dashboard().stopUpload());
        WAIT_FOR(resumableRowFor(screen.get(), "never-run.txt") >= 0);
        portal.clearFaults();
        ResumableBar* bar = screen->resumableBar();

        bool asked = false;
        // Arranged before the click, because the question opens as a result of it. The flag shows
        // that the dialog did appear.
        answerDialog(QStringLiteral("Cancel"), &asked);
        QVERIFY(clickAction(bar, resumableRowFor(screen.get(), "never-run.txt"), Action::remove));
        QTRY_VERIFY(asked);
        // A wrong deletion would need a moment to happen, so the row is checked only after a short
        // wait.
        QTest::qWait(200);
        QVERIFY(resumableRowFor(screen.get(), "never-run.txt") >= 0);

        // Reset, so that the second wait cannot be satisfied by the first question.
        asked = false;
        answerDialog(QStringLiteral("Delete"), &asked);
        QVERIFY(clickAction(bar, resumableRowFor(screen.get(), "never-run.txt"), Action::remove));
        QTRY_VERIFY(asked);
        WAIT_FOR(resumableRowFor(screen.get(), "never-run.txt") < 0);
    }

    void uploadsOfASecondClientAreShown() {
        signInAndShow(700);
        // A session to the same portal that is independent of the state, so the dashboard can
        // learn of its upload only through the portal.
        auto manager =
            std::make_shared<SessionManager>(SessionManager::parseServer(portal.host()), QStringLiteral("other"));
        auto api = std::make_shared<PortalApiHttp>(manager);
        runTask(manager->login(kSeedEmail, kSeedPassword));
        const QString root = dashboard().state().selectedRoot.relativePath;
        // The root is selected for this second session before it opens its upload, and it is the
        // one the dashboard shows.
        runTask(api->selectPath(root));
        const QString name = QStringLiteral("elsewhere.mov");
        // Eight chunks of 1 MiB, of which just one is sent, so the upload stays unfinished.
        const qint64 size = 8 * 1048576;
        const InitResult opened = runTask(
            api->init(name, size, 1048576, 1, dashboard().state().selectedRoot.companyId, QStringLiteral("Remote")));
        const QString part = writeFile(QStringLiteral("remote-part.bin"), size);
        // The range includes its last byte: 0 to 1048575 are 1048576 bytes, exactly the first
        // chunk.
        runTask(api->sendChunk(opened.storedName, {0, 1048575}, size, 1, part, {}, nullptr, std::chrono::seconds(30)));
        // Reports one chunk as uploaded, which is the amount that the row is expected to show.
        runTask(api->heartbeat(opened.storedName, opened.uploadId,
                               HeartbeatMetrics{.uploadedBytes = 1048576, .speed = 12.5, .activeWorkers = 1}));

        const RemoteUploadsModel* remote = screen->remoteBar()->model();
        // The test does not ask for a refresh, so this also shows that the screen finds uploads of
        // others by itself.
        WAIT_FOR(remote->rowCount() > 0);
        QVERIFY(screen->remoteBar()->isVisible());
        const QModelIndex row = remote->index(0);
        QCOMPARE(row.data(RemoteUploadsModel::NameRole).toString(), name);
        const QString detail = row.data(RemoteUploadsModel::DetailRole).toString();
        QVERIFY2(detail.startsWith(QStringLiteral("1.0 MB / 8.0 MB  \u2022  Uploading  \u2022  by ")),
                 qPrintable(detail));
        // "Remote" is the folder that was given when the upload was opened.
        QVERIFY2(detail.contains(QStringLiteral(" in Remote")), qPrintable(detail));
        // One chunk of eight, 1048576 / 8388608 = 0.125.
        QCOMPARE(row.data(RemoteUploadsModel::ProgressRole).toDouble(), 0.125);
    }

    void malformedAnswerReachesTheBanner() {
        signInAndShow();
        // The answer has status 200 and is valid JSON, so neither the status nor the parser
        // objects. It fails only where "active" is read as a list.
        QVERIFY(portal.fault(QStringLiteral("list"), QStringLiteral("status"), 2,
                             {{"status", 200},
                              {"content_type", "application/json"},
                              {"body", "{\"ok\": true, \"active\": \"not a list\"}"}}));
        // Opening a folder asks the portal for a listing, which is the request that gets the
        // prepared answer.
        dashboard().openFolder(QStringLiteral("Projects"));
        WAIT_FOR(screen->errorBanner()->isVisible());
        QCOMPARE(screen->errorBanner()->text(), QStringLiteral("Malformed answer: \"active\" is not a list"));
        // The banner stands above the upload card, where it is in view without scrolling.
        QVERIFY(screen->errorBanner()->y() < screen->uploadCard()->y());
        QTest::mouseClick(screen->errorBanner()->closeButton(), Qt::LeftButton);
        // Closing clears the error in the state as well. If the banner were only hidden, the next
        // change of state could bring it back.
        QVERIFY(!dashboard().state().error);
        QVERIFY(!screen->errorBanner()->isVisible());
    }

    void stateChangesKeepTheScrollPositionAndWidgets() {
        signInAndShow(800);
        // Made too low for its content, so that there is something to scroll.
        screen->resize(800, 300);
        QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
        // The range of the scroll bar is set only when the new size has been laid out, so it is
        // waited for.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        const int at = bar->value();
        QWidget* area = screen->uploadCard()->dropArea();
        // Sets the same values again and again, so nothing that is shown has a reason to move.
        for (int i = 0; i < 5; ++i)
            dashboard().setSettings(dashboard().state().settings);
        dashboard().clearError();
        QApplication::processEvents();
        QCOMPARE(bar->value(), at);
        // The same pointer as before: the drop area was kept and not built anew, which would lose
        // a drag or the focus in it.
        QCOMPARE(screen->uploadCard()->dropArea(), area);
    }
};

// Provides main() for this test program; the slots run in the order of their declaration, each
// with init before it and cleanup after it.
QTEST_MAIN(DashboardScreenTest)
#include "dashboard_screen_test.moc"
