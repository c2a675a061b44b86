// Loftbay as a user meets it, against a real loftbay-portal: the server screen, connecting, the sign-in screen
// in the portal's branding, signing in and out, dark mode, restarts that restore the session from the stored
// token and then from the stored password, a second profile and the removal of one. Every screen is saved as
// a screenshot, light and dark, into screenshots/ of the build folder.
//
// It drives the real widgets in a real window: on the X display when there is one (scripts/test runs it under
// Xvfb), else on the offscreen platform. Secrets need a Secret Service (scripts/test provides one).
#include "app/close_guard.h"
#include "app/orvu_uploader_app.h"
#include "app/splash.h"
#include "presentation/screens/dashboard_screen.h"
#include "presentation/screens/login_screen.h"
#include "presentation/screens/profile_dialog.h"
#include "presentation/screens/server_screen.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/brand_logo.h"
#include "presentation/widgets/breadcrumb.h"
#include "presentation/widgets/deleted_files_section.h"
#include "presentation/widgets/entries_view.h"
#include "presentation/widgets/files_folders_card.h"
#include "presentation/widgets/files_model.h"
#include "presentation/widgets/header_bar.h"
#include "presentation/widgets/overall_stats_bar.h"
#include "presentation/widgets/quit_program.h"
#include "presentation/widgets/resumable_bar.h"
#include "presentation/widgets/resumables_model.h"
#include "presentation/widgets/snack_bar.h"
#include "presentation/widgets/theme_switch.h"
#include "presentation/widgets/upload_files_card.h"
#include "presentation/widgets/upload_progress_card.h"
#include "presentation/widgets/workers_model.h"
#include "support/async.h"
#include "support/dialogs.h"
#include "support/drag_drop.h"
#include "support/list_rows.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace loftbay;
using namespace loftbay::test;

class EndToEndTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    QTemporaryDir config;
    QString shots = QStringLiteral(LOFTBAY_SCREENSHOT_DIR);
    std::unique_ptr<AppState> state;
    std::unique_ptr<OrvuThemeController> theme;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<UploadCloseGuard> closeGuard;
    OrvuUploaderApp* root = nullptr;
    QTemporaryDir sources;
    int exits = 0; // how often "Quit" would have ended the program

    // A program start: the state container, the theme and the window with the root view, as main() builds them.
    void launch() {
        state = std::make_unique<AppState>();
        theme = std::make_unique<OrvuThemeController>(state->branding(), state->themeMode());
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Loftbay"));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root = new OrvuUploaderApp(*state, window.get());
        layout->addWidget(root);
        window->resize(1280, 820);
        // As main() does: closing during an upload saves the running job paused first.
        closeGuard = std::make_unique<UploadCloseGuard>(window.get(), state->dashboard());
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The program ends: the views go before the holders they read.
    void quit() {
        root = nullptr;
        closeGuard.reset();
        window.reset();
        theme.reset();
        state.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename Screen> Screen* screen() {
        return root ? qobject_cast<Screen*>(root->currentScreen()) : nullptr;
    }

    // Waits until the theme's fade has ended, then saves the window, with a pop-up or dialog over it (a dialog
    // dims the window, a menu does not).
    void shot(const QString& name, QWidget* popup = nullptr, bool dim = true) {
        QTRY_VERIFY(!theme->isAnimating());
        QTest::qWait(120);
        QImage image = window->grab().toImage();
        if (popup) {
            QPainter p(&image);
            if (dim)
                p.fillRect(image.rect(), QColor(0, 0, 0, 90));
            // Drawn in its shape, as the screen shows it.
            if (!popup->mask().isEmpty())
                p.setClipRegion(popup->mask().translated(popup->mapToGlobal(QPoint()) - window->mapToGlobal(QPoint())));
            p.drawPixmap(popup->mapToGlobal(QPoint()) - window->mapToGlobal(QPoint()), popup->grab());
        }
        QVERIFY(image.save(shots + QStringLiteral("/e2e-%1.png").arg(name)));
    }

    // Saves one part of the window.
    void shotOf(const QString& name, QWidget* part) {
        QTRY_VERIFY(!theme->isAnimating());
        QTest::qWait(120);
        const QPixmap image = window->grab(QRect(part->mapTo(window.get(), QPoint()), part->size()));
        QVERIFY(image.save(shots + QStringLiteral("/e2e-%1.png").arg(name)));
    }

    // The menu that a click on `button` opened.
    QMenu* openMenu(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QMenu* menu = nullptr;
        [&] { QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))); }();
        return menu;
    }

    // Clicks the entry of an open menu whose value is `value`.
    void pick(QMenu* menu, const QString& value) {
        for (QAction* action : menu->actions()) {
            if (action->data().toString() == value) {
                QVERIFY2(action->isEnabled(), qPrintable(value));
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no menu entry ") + value));
    }

    QString tenantName() const {
        const auto session = state->session().state().session;
        return session && session->bootstrap.tenant ? session->bootstrap.tenant->name : QString();
    }

    void setDark(bool dark) {
        AuthFrame* frame = screen<AuthFrame>();
        QAbstractButton* toggle =
            frame ? frame->themeSwitch()->toggle() : screen<DashboardScreen>()->header()->themeSwitch()->toggle();
        if (toggle->isChecked() != dark)
            QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(state->themeMode().isDark(), dark);
        QCOMPARE(toggle->isChecked(), dark);
    }

    void typeInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    // Saves the window at 1280 and at 800 wide, light and dark, and comes back light at 1280.
    void shotsWideAndNarrow(const QString& name) {
        for (const int width : {1280, 800}) {
            window->resize(width, 820);
            QTRY_COMPARE(screen<DashboardScreen>()->width(), width);
            for (const bool dark : {false, true}) {
                setDark(dark);
                const QString file = QStringLiteral("%1-%2-%3").arg(name).arg(width).arg(dark ? "dark" : "light");
                shot(file);
                // The whole column too, with what lies below the window's edge.
                QWidget* column = screen<DashboardScreen>()->scrollArea()->widget();
                QVERIFY(column->grab().save(shots + QStringLiteral("/e2e-%1-column.png").arg(file)));
            }
        }
        setDark(false);
        window->resize(1280, 820);
    }

    // A drag of local paths from a file manager, dropped on the upload area.
    void dropPaths(const QStringList& paths) {
        loftbay::test::dropPaths(screen<DashboardScreen>()->uploadCard()->dropArea(), paths);
    }

    // Resumes every row of the resumable bar, one after the other, until none is left.
    void resumeEverything() {
        DashboardScreen* dashboard = screen<DashboardScreen>();
        ResumableBar* bar = dashboard->resumableBar();
        WAIT_FOR(bar->model()->rowCount() > 0);
        while (bar->model()->rowCount() > 0) {
            WAIT_FOR(!state->dashboard().isRunning());
            if (bar->model()->rowCount() == 0)
                break;
            QVERIFY(bar->isVisible());
            QVERIFY2(showsAction(bar, 0, ResumablesModel::Action::resume),
                     qPrintable(bar->model()->index(0).data(ResumablesModel::TextRole).toString()));
            QVERIFY(clickAction(bar, 0, ResumablesModel::Action::resume));
            WAIT_FOR(state->dashboard().isRunning() || bar->model()->rowCount() == 0);
            WAIT_FOR(!state->dashboard().isRunning());
        }
    }

    // The stored job of a local file, if any.
    std::optional<UploadJob> jobFor(const QString& localPath) {
        for (const UploadJob& job : runTask(state->jobStore().all()))
            if (job.localPath == localPath)
                return job;
        return std::nullopt;
    }

    // The program starts again and resumes every unfinished upload.
    void restartAndResume() {
        quit();
        portal.clearFaults();
        launch();
        WAIT_FOR(screen<DashboardScreen>());
        resumeEverything();
        QVERIFY(!state->dashboard().state().error);
    }

    // The local file arrived complete and byte for byte.
    void verifyOnPortal(const QString& localPath) {
        const std::optional<UploadJob> job = jobFor(localPath);
        QVERIFY2(job && job->status == JobStatus::complete && job->storedName, qPrintable(localPath));
        QFile file(localPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(portal.uploadBytes(*job->storedName) == file.readAll(), qPrintable(localPath));
    }

    // Clicks a button drawn on an entry of the files card (grid or list, whichever shows).
    void clickEntry(const QString& key, EntryAction action) {
        FilesFoldersCard* card = screen<DashboardScreen>()->filesCard();
        EntriesView* view = card->gridView()->isVisible() ? static_cast<EntriesView*>(card->gridView())
                                                          : static_cast<EntriesView*>(card->listView());
        const int row = card->model()->rowOf(key);
        QVERIFY2(row >= 0, qPrintable(key));
        view->scrollTo(card->model()->index(row));
        const std::optional<EntryButton> button = view->buttonOf(row, action);
        QVERIFY2(button && button->enabled, qPrintable(key));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button->rect.center().toPoint());
    }

    std::optional<FileEntry> listedFile(const QString& name) {
        for (const FileEntry& file : state->dashboard().state().files)
            if (file.name == name)
                return file;
        return std::nullopt;
    }

    // Shows the files card at the top of the window.
    void scrollToFilesCard() {
        DashboardScreen* dashboard = screen<DashboardScreen>();
        QScrollArea* area = dashboard->scrollArea();
        QApplication::processEvents();
        area->verticalScrollBar()->setValue(dashboard->filesCard()->mapTo(area->widget(), QPoint(0, 0)).y() - 16);
    }

    void signIn(const QString& email, const QString& password) {
        LoginScreen* login = screen<LoginScreen>();
        QVERIFY(login);
        typeInto(login->emailField(), email);
        typeInto(login->passwordField(), password);
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        WAIT_FOR(screen<DashboardScreen>());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(config.isValid());
        QVERIFY(QDir().mkpath(shots));
        qputenv("LOFTBAY_CONFIG_DIR", config.path().toUtf8());
        loadOrvuFonts();
        AppExit::exit = [this] { ++exits; };
        PortalOptions options;
        options.seedFile = QStringLiteral(LOFTBAY_SOURCE_DIR "/portal/seeds/branded.json");
        QVERIFY2(portal.start(options), qPrintable(portal.errorText()));
    }

    void cleanupTestCase() { quit(); }

    void firstRunConnectAndSignIn() {
        launch();
        QVERIFY(screen<Splash>() || screen<ServerScreen>());
        WAIT_FOR(screen<ServerScreen>());
        ServerScreen* server = screen<ServerScreen>();
        QCOMPARE(server->serverField()->text(), ServerScreen::defaultServerHost);
        QVERIFY(server->profilesSection()->isHidden());
        QVERIFY(server->cancelButton()->isHidden());
        QCOMPARE(window->windowTitle(), QStringLiteral("Loftbay"));
        shot(QStringLiteral("server-light"));
        setDark(true);
        shot(QStringLiteral("server-dark"));
        setDark(false);

        // A plain-http address is refused on the spot.
        typeInto(server->serverField(), QStringLiteral("http://") + portal.host());
        QTest::keyClick(server->serverField(), Qt::Key_Return);
        WAIT_FOR(server->errorBox()->message() == QStringLiteral("Only https servers are supported"));
        shot(QStringLiteral("server-error-light"));

        // The portal's own address, with its port, leads to its sign-in screen in its colours and logo.
        typeInto(server->serverField(), portal.host());
        QTest::keyClick(server->serverField(), Qt::Key_Return);
        WAIT_FOR(screen<LoginScreen>());
        LoginScreen* login = screen<LoginScreen>();
        WAIT_FOR(login->appNameText() == QStringLiteral("Acme & Co Uploads"));
        QCOMPARE(login->titleText(), QStringLiteral("Welcome to Acme"));
        QCOMPARE(login->serverText(), portal.host());
        QCOMPARE(login->footerText(), QStringLiteral("Acme & Co Uploads · powered by Loftbay"));
        WAIT_FOR(login->logo()->showsLogo());
        QCOMPARE(window->windowTitle(), QStringLiteral("Acme & Co Uploads"));
        QCOMPARE(window->focusWidget(), login->emailField());
        shot(QStringLiteral("login-light"));
        setDark(true);
        shot(QStringLiteral("login-dark"));
        setDark(false);

        // A wrong password is the portal's message in the box; the right one signs in.
        typeInto(login->emailField(), kSeedEmail);
        typeInto(login->passwordField(), QStringLiteral("not-the-password"));
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        WAIT_FOR(login->errorBox()->message().has_value());
        QVERIFY(!login->errorBox()->message()->contains(QStringLiteral("not-the-password")));
        QVERIFY(!login->signInButton()->isBusy());
        shot(QStringLiteral("login-error-light"));

        signIn(kSeedEmail, kSeedPassword);
        HeaderBar* header = screen<DashboardScreen>()->header();
        QCOMPARE(header->loggedInText(), QStringLiteral("Logged in as: Alice Tester"));
        WAIT_FOR(header->titleText() == QStringLiteral("Acme Media Files"));
        shot(QStringLiteral("signed-in-light"));
        setDark(true);
        shot(QStringLiteral("signed-in-dark"));
    }

    void signOutAndInAgain() {
        QVERIFY(screen<DashboardScreen>());
        QTest::mouseClick(screen<DashboardScreen>()->header()->logoutButton(), Qt::LeftButton);
        WAIT_FOR(screen<LoginScreen>());
        LoginScreen* login = screen<LoginScreen>();
        // The mode chosen while signed in stays; the e-mail is kept and the password asked for.
        QVERIFY(state->themeMode().isDark());
        QCOMPARE(login->emailField()->text(), kSeedEmail);
        QVERIFY(login->passwordField()->text().isEmpty());
        QCOMPARE(window->focusWidget(), login->passwordField());
        QVERIFY(login->cancelButton()->isHidden());
        shot(QStringLiteral("signed-out-dark"));
        signIn(kSeedEmail, kSeedPassword);
        // The portal remembered the dark choice made in the header.
        QVERIFY(state->themeMode().isDark());
    }

    void restartResumesWithTheStoredToken() {
        quit();
        const int logins = portal.counter(QStringLiteral("/api/login.php"));
        launch();
        QVERIFY(screen<Splash>());
        shot(QStringLiteral("splash"));
        WAIT_FOR(screen<DashboardScreen>());
        QCOMPARE(portal.counter(QStringLiteral("/api/login.php")), logins);
        QVERIFY(state->themeMode().isDark());
        shot(QStringLiteral("restored-dark"));
    }

    void restartSignsInWithTheStoredPasswordWhenTheTokenIsRefused() {
        quit();
        QVERIFY(portal.expireSessions());
        const int logins = portal.counter(QStringLiteral("/api/login.php"));
        launch();
        WAIT_FOR(screen<DashboardScreen>());
        QCOMPARE(portal.counter(QStringLiteral("/api/login.php")), logins + 1);
        setDark(false);
        shot(QStringLiteral("restored-light"));
    }

    void dropAFolderStopRestartAndResume() {
        DashboardScreen* dashboard = screen<DashboardScreen>();
        QVERIFY(dashboard);
        WAIT_FOR(!state->dashboard().state().loading);
        shotsWideAndNarrow(QStringLiteral("dashboard-empty"));

        // A malformed answer shows in the banner above the cards until it is dismissed.
        QVERIFY(portal.fault(
            QStringLiteral("list"), QStringLiteral("status"), 1,
            {{"status", 200}, {"content_type", "application/json"}, {"body", "{\"ok\": true, \"active\": 5}"}}));
        state->dashboard().openFolder(QString());
        WAIT_FOR(dashboard->errorBanner()->isVisible());
        shot(QStringLiteral("dashboard-error-light"));
        QTest::mouseClick(dashboard->errorBanner()->closeButton(), Qt::LeftButton);
        QVERIFY(!dashboard->errorBanner()->isVisible());

        // Four workers on 8 MiB chunks, chosen in the settings pop-over.
        UploadFilesCard* card = dashboard->uploadCard();
        QTest::mouseClick(card->settingsButton(), Qt::LeftButton);
        QTest::mouseClick(card->popover()->chunkRow()->cell(8), Qt::LeftButton);
        QTest::mouseClick(card->popover()->concurrencyRow()->cell(4), Qt::LeftButton);
        QTRY_VERIFY(card->popover()->isVisible());
        shot(QStringLiteral("upload-settings-light"));
        QTest::mouseClick(card->popover(), Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(state->dashboard().state().settings, (UploadSettings{.concurrency = 4, .chunkMiB = 8}));

        // A folder of small files and one of 100 MiB; chunk answers come late so that the run can be watched.
        QStringList sourcesMade;
        for (int i = 0; i < 4; ++i)
            sourcesMade << writeTestFile(sources.path(), QStringLiteral("Shoot/take-%1.txt").arg(i),
                                         randomBytes(20000 + i * 777, 100 + i));
        sourcesMade << writeTestFile(sources.path(), QStringLiteral("Shoot/raw/master.bin"),
                                     randomBytes(100 * 1048576 + 321, 7));
        // Thirteen chunks for four workers: four rounds, so the stop below lands with bytes still missing.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 3000, 1000));
        dropPaths({sources.filePath(QStringLiteral("Shoot"))});

        // The worker rows and the overall figures move while the large file goes.
        auto largeRunning = [&] {
            const DashboardState& s = state->dashboard().state();
            return s.uploading && s.workers.size() == 4 && s.overall && s.overall->totalChunks == 13;
        };
        WAIT_FOR(largeRunning() && state->dashboard().state().overall->doneChunks >= 1);
        QVERIFY(dashboard->progressCard()->isVisible());
        QCOMPARE(dashboard->progressCard()->model()->rowCount(), 4);
        QVERIFY(dashboard->overallBar()->isVisible());
        const QString firstFigures = dashboard->overallBar()->values().join('|');
        WAIT_FOR(!largeRunning() || dashboard->overallBar()->values().join('|') != firstFigures);
        shotsWideAndNarrow(QStringLiteral("dashboard-uploading"));

        // Stop: the running job and the files still queued become resumable.
        WAIT_FOR(state->dashboard().state().uploading);
        QTest::mouseClick(dashboard->overallBar()->stopButton(), Qt::LeftButton);
        WAIT_FOR(!state->dashboard().isRunning());
        WAIT_FOR(dashboard->resumableBar()->model()->rowCount() > 0);
        QVERIFY(dashboard->resumableBar()->isVisible());
        QVERIFY(!dashboard->overallBar()->isVisible());
        shotsWideAndNarrow(QStringLiteral("dashboard-resumable"));

        // A restart finds them again; resuming one and closing the window in the middle saves it paused.
        quit();
        portal.clearFaults();
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 700, 1000));
        launch();
        WAIT_FOR(screen<DashboardScreen>());
        dashboard = screen<DashboardScreen>();
        WAIT_FOR(dashboard->resumableBar()->model()->rowCount() > 0);
        const int large = resumableRow(dashboard->resumableBar(), QStringLiteral("master.bin"));
        QVERIFY(large >= 0);
        QVERIFY(clickAction(dashboard->resumableBar(), large, ResumablesModel::Action::resume));
        WAIT_FOR(state->dashboard().state().uploading && state->dashboard().state().overall);
        window->close();
        QVERIFY(closeGuard->isClosing());
        WAIT_FOR(!window->isVisible());
        const std::optional<UploadJob> master = jobFor(sources.filePath(QStringLiteral("Shoot/raw/master.bin")));
        QVERIFY(master && master->status == JobStatus::paused);

        // Next start: everything resumes and arrives byte for byte.
        restartAndResume();
        for (const QString& source : std::as_const(sourcesMade))
            verifyOnPortal(source);
    }

    // The files card: a folder made, renamed and opened, a file uploaded into it, archived and deleted.
    void filesCardCreateRenameUploadArchiveDelete() {
        DashboardScreen* dashboard = screen<DashboardScreen>();
        QVERIFY(dashboard);
        DashboardController& controller = state->dashboard();
        WAIT_FOR(!controller.state().loading && !controller.isRunning());
        FilesFoldersCard* card = dashboard->filesCard();
        setDark(false);

        bool asked = false;
        answerDialog(QStringLiteral("Create"), &asked, QStringLiteral("Deliveries"));
        QTest::mouseClick(card->createFolderButton(), Qt::LeftButton);
        QTRY_VERIFY(asked);
        WAIT_FOR(card->model()->rowOf(QStringLiteral("folder:Deliveries")) >= 0);

        asked = false;
        answerDialog(QStringLiteral("Rename"), &asked, QStringLiteral("Deliveries 2026"));
        clickEntry(QStringLiteral("folder:Deliveries"), EntryAction::rename);
        QTRY_VERIFY(asked);
        WAIT_FOR(card->model()->rowOf(QStringLiteral("folder:Deliveries 2026")) >= 0);
        scrollToFilesCard();
        shot(QStringLiteral("files-grid-light"));

        clickEntry(QStringLiteral("folder:Deliveries 2026"), EntryAction::open);
        WAIT_FOR(controller.state().currentFolder == QStringLiteral("Deliveries 2026"));
        QCOMPARE(card->breadcrumb()->links().size(), 2);
        const QString source = writeTestFile(sources.path(), QStringLiteral("cut-final.mov"), randomBytes(300000, 42));
        dropPaths({source});
        WAIT_FOR(listedFile(QStringLiteral("cut-final.mov")));
        QCOMPARE(listedFile(QStringLiteral("cut-final.mov"))->folder, QStringLiteral("Deliveries 2026"));
        verifyOnPortal(source);

        // Archived, it leaves the active listing; both scopes show it with its pill and "Move to Active".
        const QString key = FilesModel::keyOf(*listedFile(QStringLiteral("cut-final.mov")));
        clickEntry(key, EntryAction::archive);
        WAIT_FOR(!listedFile(QStringLiteral("cut-final.mov")));
        controller.setScope(ListScope::both);
        WAIT_FOR(listedFile(QStringLiteral("cut-final.mov")) && listedFile(QStringLiteral("cut-final.mov"))->archived);
        const QString archivedKey = FilesModel::keyOf(*listedFile(QStringLiteral("cut-final.mov")));
        EntriesView* grid = card->gridView();
        QCOMPARE(grid->buttonOf(card->model()->rowOf(archivedKey), EntryAction::archive)->label,
                 QStringLiteral("Move to Active"));
        scrollToFilesCard();
        shot(QStringLiteral("files-archived-light"));
        setDark(true);
        shot(QStringLiteral("files-archived-dark"));
        setDark(false);

        // Deleted after the question; the archive's deleted files list it.
        asked = false;
        answerDialog(QStringLiteral("Delete"), &asked);
        clickEntry(archivedKey, EntryAction::remove);
        QTRY_VERIFY(asked);
        WAIT_FOR(!listedFile(QStringLiteral("cut-final.mov")));
        controller.setScope(ListScope::archive);
        if (!controller.state().deletedExpanded)
            QTest::mouseClick(card->deletedSection()->header(), Qt::LeftButton);
        WAIT_FOR(card->deletedSection()->rowTexts().size() == 1);
        QVERIFY(card->deletedSection()->rowTexts().first().startsWith(QStringLiteral("cut-final.mov|")));
        controller.setView(ViewMode::list);
        scrollToFilesCard();
        shot(QStringLiteral("files-deleted-list-light"));

        // Back to where the other steps expect the dashboard.
        controller.setView(ViewMode::grid);
        controller.setScope(ListScope::active);
        QTest::mouseClick(card->breadcrumb()->links().first(), Qt::LeftButton);
        WAIT_FOR(controller.state().currentFolder.isEmpty() && !controller.state().folders.isEmpty());
        dashboard->scrollArea()->verticalScrollBar()->setValue(0);
    }

    void headerMenusProfileDialogAndQuit() {
        DashboardScreen* dashboard = screen<DashboardScreen>();
        QVERIFY(dashboard);
        HeaderBar* header = dashboard->header();
        WAIT_FOR(!state->dashboard().state().loading);
        QCOMPARE(tenantName(), QStringLiteral("Acme Media"));

        // The header, wide and compact, light and dark.
        for (const int width : {1280, 640}) {
            window->resize(width, 820);
            QTRY_COMPARE(header->width(), width);
            QCOMPARE(header->isCompact(), width < HeaderBar::kCompactBelow);
            for (const bool dark : {false, true}) {
                setDark(dark);
                shotOf(QStringLiteral("header-%1-%2").arg(width).arg(dark ? "dark" : "light"), header);
            }
        }
        setDark(false);
        window->resize(1280, 820);
        QTRY_VERIFY(!header->isCompact());

        // Switching tenant from the chip's menu, and back from the account menu.
        QMenu* menu = openMenu(header->tenantChip());
        shot(QStringLiteral("tenant-menu-light"), menu, false);
        pick(menu, QStringLiteral("2"));
        WAIT_FOR(tenantName() == QStringLiteral("Borealis Post") && !state->session().state().busy);
        QCOMPARE(header->tenantChip()->text(), QStringLiteral("Borealis Post"));
        WAIT_FOR(!state->dashboard().state().loading);
        for (const bool dark : {true, false}) {
            setDark(dark);
            menu = openMenu(header->accountMenu()->menuButton());
            shot(QStringLiteral("account-menu-%1").arg(dark ? "dark" : "light"), menu, false);
            if (dark)
                menu->close();
        }
        pick(menu, QStringLiteral("tenant:1"));
        WAIT_FOR(tenantName() == QStringLiteral("Acme Media") && !state->session().state().busy);
        WAIT_FOR(!state->dashboard().state().loading);

        // The profile dialog: a new phone number is saved; light and dark.
        pick(openMenu(header->accountMenu()->menuButton()), QStringLiteral("profile"));
        ProfileDialog* dialog = nullptr;
        WAIT_FOR((dialog = header->findChild<ProfileDialog*>()) && dialog->isVisible());
        QCOMPARE(dialog->emailField()->text(), kSeedEmail);
        shot(QStringLiteral("profile-dialog-light"), dialog);
        state->themeMode().set(ThemeMode::dark);
        shot(QStringLiteral("profile-dialog-dark"), dialog);
        state->themeMode().set(ThemeMode::light);
        typeInto(dialog->phoneField(), QStringLiteral("+44 20 7946 0000"));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        WAIT_FOR(dialog->info() == QStringLiteral("Saved"));
        shot(QStringLiteral("profile-dialog-saved-light"), dialog);
        QPointer<ProfileDialog> closing = dialog;
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        WAIT_FOR(!closing);

        // "Quit" during an upload saves the job paused; the next start resumes it to the last byte.
        exits = 0;
        const QString path =
            writeTestFile(sources.path(), QStringLiteral("quit/late.bin"), randomBytes(40 * 1048576 + 99, 11));
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 1500, 3));
        dropPaths({path});
        WAIT_FOR(state->dashboard().state().uploading && state->dashboard().state().overall);
        pick(openMenu(header->accountMenu()->menuButton()), QStringLiteral("quit"));
        // While the job is saved the window takes no input and says what it waits for.
        QVERIFY(!window->isEnabled());
        QVERIFY(window->windowTitle().endsWith(QStringLiteral(" \u2014 saving the upload\u2026")));
        QCOMPARE(screen<DashboardScreen>()->snackBar()->text(),
                 QStringLiteral("Saving the upload so that it can resume\u2026"));
        shot(QStringLiteral("quit-saving-light"));
        WAIT_FOR(exits == 1);
        QVERIFY(!window->isVisible());
        const std::optional<UploadJob> job = jobFor(path);
        QVERIFY(job && job->status == JobStatus::paused);
        restartAndResume();
        verifyOnPortal(path);
    }

    // The portal ends the session while the profile dialog and its delete prompt are open: the poll finds out,
    // both go with the dashboard, and the sign-in screen says why.
    void sessionLostUnderTheProfileDialog() {
        HeaderBar* header = screen<DashboardScreen>()->header();
        pick(openMenu(header->accountMenu()->menuButton()), QStringLiteral("profile"));
        QPointer<ProfileDialog> dialog;
        WAIT_FOR((dialog = header->findChild<ProfileDialog*>()) && dialog->isVisible());
        QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
        QPointer<QWidget> prompt;
        WAIT_FOR((prompt = QApplication::activePopupWidget()));
        QVERIFY(portal.expireSessions());
        WAIT_FOR(screen<LoginScreen>() && screen<LoginScreen>()->isVisible());
        LoginScreen* login = screen<LoginScreen>();
        WAIT_FOR(login->errorBox()->message() == QStringLiteral("Your session has expired. Please sign in again."));
        WAIT_FOR(!dialog && !prompt);
        QVERIFY(!QApplication::activePopupWidget());
        shot(QStringLiteral("session-lost-light"));
        setDark(true);
        shot(QStringLiteral("session-lost-dark"));
        setDark(false);
        signIn(kSeedEmail, kSeedPassword);
        WAIT_FOR(!state->dashboard().state().loading);
    }

    void addSecondProfileThenRemoveOne() {
        QVERIFY(screen<DashboardScreen>());
        PortalFixture second;
        QVERIFY2(second.start(), qPrintable(second.errorText()));

        // "Add profile" keeps the session; the server screen offers "Cancel" and the saved profile.
        state->session().backToServer();
        WAIT_FOR(screen<ServerScreen>());
        ServerScreen* server = screen<ServerScreen>();
        QVERIFY(server->cancelButton()->isVisible());
        QCOMPARE(server->profileRows().size(), 1);
        QCOMPARE(window->windowTitle(), QStringLiteral("Loftbay"));
        shot(QStringLiteral("add-profile-light"));

        typeInto(server->serverField(), second.host());
        QTest::mouseClick(server->nextButton(), Qt::LeftButton);
        WAIT_FOR(screen<LoginScreen>());
        LoginScreen* login = screen<LoginScreen>();
        QVERIFY(login->cancelButton()->isVisible());
        QVERIFY(login->emailField()->text().isEmpty());
        signIn(QStringLiteral("bob@loftbay.test"), QStringLiteral("bob-password"));
        QCOMPARE(state->session().state().profiles.size(), 2);

        // The account menu switches between the two profiles.
        const QString aliceId = state->session().state().profiles.first().id;
        const QString bobId = state->session().state().session->profileId.value();
        QMenu* menu = openMenu(screen<DashboardScreen>()->header()->accountMenu()->menuButton());
        shot(QStringLiteral("account-menu-two-profiles"), menu, false);
        pick(menu, QStringLiteral("switch:") + aliceId);
        WAIT_FOR(state->session().state().session->profileId == aliceId && !state->session().state().busy);
        WAIT_FOR(screen<DashboardScreen>());
        QCOMPARE(screen<DashboardScreen>()->header()->loggedInText(), QStringLiteral("Logged in as: Alice Tester"));
        pick(openMenu(screen<DashboardScreen>()->header()->accountMenu()->menuButton()),
             QStringLiteral("switch:") + bobId);
        WAIT_FOR(state->session().state().session->profileId == bobId && !state->session().state().busy);

        state->session().backToServer();
        WAIT_FOR(screen<ServerScreen>());
        server = screen<ServerScreen>();
        QCOMPARE(server->profileRows().size(), 2);
        setDark(true);
        shot(QStringLiteral("profiles-dark"));
        setDark(false);
        shot(QStringLiteral("profiles-light"));

        // Alice's profile (not the current session) is forgotten after the confirmation.
        ProfileRow* alice = server->profileRows().first();
        QCOMPARE(alice->profile().email, kSeedEmail);
        bool asked = false;
        // Polled: the dialog opens inside its own nested loop, later on a busy machine.
        QTimer poll;
        poll.setInterval(50);
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget* dialog = QApplication::activePopupWidget();
            if (!dialog || asked)
                return;
            poll.stop();
            asked = true;
            shot(QStringLiteral("remove-profile-light"), dialog);
            for (auto* button : dialog->findChildren<QAbstractButton*>())
                if (button->text() == QStringLiteral("Remove"))
                    QTest::mouseClick(button, Qt::LeftButton);
        });
        poll.start();
        QTest::mouseClick(alice->removeButton(), Qt::LeftButton);
        WAIT_FOR(asked);
        WAIT_FOR(server->profileRows().size() == 1);
        QCOMPARE(server->profileRows().first()->profile().email, QStringLiteral("bob@loftbay.test"));
        QCOMPARE(state->session().state().profiles.size(), 1);

        // Back to the unchanged session.
        QTest::mouseClick(server->cancelButton(), Qt::LeftButton);
        WAIT_FOR(screen<DashboardScreen>());
        QCOMPARE(screen<DashboardScreen>()->header()->loggedInText().startsWith(QStringLiteral("Logged in as: ")),
                 true);
        quit();
    }
};

int main(int argc, char** argv) {
    // A real window on the X display when there is one; offscreen otherwise.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "end_to_end_test.moc"
