// The files and folders card on the dashboard, signed in to a real loftbay-portal, offscreen: what the card
// shows of the listing (pills, enabled buttons, counts, the empty text), navigation, the actions and their
// dialogs (a refresh while a dialog is open included), the arrangements by width, and screenshots.
#include "infrastructure/api/portal_api_http.h"
#include "presentation/screens/dashboard_screen.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/breadcrumb.h"
#include "presentation/widgets/entries_view.h"
#include "presentation/widgets/file_preview_dialog.h"
#include "presentation/widgets/files_folders_card.h"
#include "presentation/widgets/files_grid_view.h"
#include "presentation/widgets/files_list_view.h"
#include "presentation/widgets/files_model.h"
#include "support/async.h"
#include "support/dialogs.h"
#include "support/portal_fixture.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace loftbay;
using namespace loftbay::test;

namespace {

// The test seed with the archive switched off and Alice without the right to delete files.
QString writeRestrictedSeed(const QString& folder) {
    // The path is fixed at build time, so the test can run from any working folder. An empty
    // result means the seed could not be read or written, and initTestCase checks for it before it
    // starts the second portal.
    QFile in(QStringLiteral(LOFTBAY_SOURCE_DIR "/portal/seeds/test.json"));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    nlohmann::json seed = nlohmann::json::parse(in.readAll().toStdString());
    seed["server"]["archive_enabled"] = false;
    // The loop takes each user by reference, because changing a copy would leave the seed as it
    // was. Only the account the tests sign in with loses the right.
    for (auto& user : seed["users"])
        if (user["email"] == kSeedEmail.toStdString())
            user["can_delete_files"] = false;
    const QString path = folder + QStringLiteral("/restricted.json");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    // The file is flushed and closed when "out" goes out of scope, so the caller gets the path of
    // a complete file.
    out.write(QByteArray::fromStdString(seed.dump()));
    return path;
}

} // namespace

// Both portals are started once and serve the whole run, while the app state, theme and screen are
// built anew in each test. What a test renames, moves or deletes on a portal is therefore still so
// in the tests after it: once intro.mp4 has been renamed, no later test may look for it by that
// name. Keep this in mind when adding or reordering tests.
class FilesFoldersCardTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    PortalFixture restricted;
    // Holds the changed seed for the whole run, unlike "config", which each test gets new.
    QTemporaryDir work;
    std::unique_ptr<QTemporaryDir> config;
    // Declared before the theme and the screen because both are built on parts of it. Members are
    // destroyed in reverse order, so the state goes last here too.
    std::unique_ptr<AppState> state;
    std::unique_ptr<OrvuThemeController> theme;
    std::unique_ptr<DashboardScreen> screen;

    DashboardController& dashboard() { return state->dashboard(); }
    FilesFoldersCard* card() { return screen->filesCard(); }

    // Takes a test from nothing to a loaded dashboard: state, theme, connection, sign-in, screen,
    // first listing. A check that fails in here returns from this helper only, so the calling test
    // runs on with the failure already recorded.
    void signInAndShow(PortalFixture& on, int width = 1280) {
        state = std::make_unique<AppState>();
        theme = std::make_unique<OrvuThemeController>(state->branding(), state->themeMode());
        SessionNotifier& session = state->session();
        // The session has to be done with restoring before it is told to connect, or the two could
        // overlap. The two calls below give back an error, and nullopt means there was none.
        WAIT_FOR(session.state().phase != SessionPhase::restoring);
        QCOMPARE(runTask(session.connectServer(on.host())), std::nullopt);
        QCOMPARE(runTask(session.signIn(kSeedEmail, kSeedPassword)), std::nullopt);
        screen = std::make_unique<DashboardScreen>(*state);
        screen->resize(width, 900);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // "Not loading" alone could already hold before the first load has begun, so the wait also
        // asks for files. The seed thus needs at least one file in the folder shown first.
        WAIT_FOR(!dashboard().state().loading && !dashboard().state().files.isEmpty());
    }

    // Gives back a copy, which stays usable when a refresh replaces the listing. With several
    // files of the same name the first one wins.
    std::optional<FileEntry> fileNamed(const QString& name) {
        for (const FileEntry& file : dashboard().state().files)
            if (file.name == name)
                return file;
        return std::nullopt;
    }

    // An empty key means that the file is not listed at the moment, so wait for the file before
    // asking for its key.
    QString keyOfFile(const QString& name) {
        const auto file = fileNamed(name);
        return file ? FilesModel::keyOf(*file) : QString();
    }

    // The casts give both branches the common base type, which the conditional needs. While the
    // empty text is shown neither view is visible, and this falls back to the list.
    EntriesView* shownView() {
        return card()->gridView()->isVisible() ? static_cast<EntriesView*>(card()->gridView())
                                               : static_cast<EntriesView*>(card()->listView());
    }

    // The row is looked up from the key on each call, so a caller can keep a key while refreshes
    // move the rows.
    std::optional<EntryButton> buttonOf(const QString& key, EntryAction action) {
        EntriesView* view = shownView();
        return view->buttonOf(view->filesModel()->rowOf(key), action);
    }

    // Clicks a painted button of an entry where it is drawn.
    void clickButton(const QString& key, EntryAction action) {
        // Whether the button is enabled is not checked here. Tests click disabled buttons on
        // purpose to see that nothing comes of it.
        EntriesView* view = shownView();
        const auto button = buttonOf(key, action);
        QVERIFY2(button, qPrintable(key));
        // The buttons are painted by the view and are no widgets of their own, so the click goes
        // to the viewport, in whose coordinates the rectangle is given.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button->rect.center().toPoint());
    }

    // The path alone could change before the entries are there, so the wait also wants a row in
    // the model. For an empty folder that would never come true, and such a test has to call the
    // dashboard itself.
    void openFolder(const QString& path) {
        dashboard().openFolder(path);
        WAIT_FOR(dashboard().state().currentFolder == path && card()->model()->rowCount() > 0);
    }

    void save(const QString& name, QWidget* widget) {
        const QString dir = QStringLiteral(LOFTBAY_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        QVERIFY(widget->grab().save(dir + QStringLiteral("/files-") + name + QStringLiteral(".png")));
    }

private Q_SLOTS:
    // The fonts are loaded before any widget exists, so that all texts are measured and drawn with
    // them.
    void initTestCase() {
        loadOrvuFonts();
        QVERIFY(work.isValid());
        QVERIFY2(portal.start(), qPrintable(portal.errorText()));
        const QString seed = writeRestrictedSeed(work.path());
        QVERIFY(!seed.isEmpty());
        QVERIFY2(restricted.start({.seedFile = seed}), qPrintable(restricted.errorText()));
    }

    // Runs before each test and each data row, ahead of the AppState that signInAndShow builds.
    // Settings saved by one test therefore cannot reach the next.
    void init() {
        config = std::make_unique<QTemporaryDir>();
        qputenv("LOFTBAY_CONFIG_DIR", config->path().toUtf8());
    }

    // Runs after a failed test as well. The screen and the theme hold on to parts of the state, so
    // the state has to go last.
    void cleanup() {
        screen.reset();
        theme.reset();
        state.reset();
        // Objects given to deleteLater would otherwise wait for the next event loop, which is in
        // the next test. A popup left over there could be taken for one that the next test opened.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void gridShowsPillsAndEnabledButtons() {
        signInAndShow(portal);
        // An upload opened and left: the portal lists it as in progress.
        std::shared_ptr<PortalApi> api = state->portalApi();
        runTask(api->init(QStringLiteral("half-done.mov"), 5000000, 1048576, 2, QStringLiteral("acme"), QString()));
        runTask(dashboard().refreshListing());
        WAIT_FOR(fileNamed(QStringLiteral("half-done.mov")));
        const QString key = keyOfFile(QStringLiteral("half-done.mov"));
        FilesGridView* grid = card()->gridView();
        QVERIFY(grid->isVisible());
        // The same row number is used below for the grid, the list and the card's model. That
        // works because nothing refreshes the listing in between.
        const int row = grid->filesModel()->rowOf(key);
        QVERIFY(row >= 0);
        for (EntryAction action : {EntryAction::preview, EntryAction::download, EntryAction::archive})
            QVERIFY(!grid->buttonOf(row, action)->enabled);
        QVERIFY(grid->buttonOf(row, EntryAction::rename)->enabled);
        QVERIFY(grid->buttonOf(row, EntryAction::remove)->enabled);
        QCOMPARE(buttonOf(key, EntryAction::download)->toolTip, downloadToolTip());

        // The pill: "_" becomes a space on the card, the list shows the status as it is.
        QCOMPARE(card()->model()->text(row, FilesModel::StatusTextRole), QStringLiteral("in progress"));
        QCOMPARE(card()->model()->text(row, FilesModel::ArchivedTextRole), QString());
        QCOMPARE(card()->model()->text(row, FilesModel::StatusRole), QStringLiteral("in_progress"));
        QCOMPARE(card()->model()->data(card()->model()->index(row), FilesModel::CompleteRole), QVariant(false));
        dashboard().setView(ViewMode::list);
        QVERIFY(card()->listView()->isVisible());
        QVERIFY(!card()->gridView()->isVisible());
        QVERIFY(!card()->listView()->buttonOf(row, EntryAction::download)->enabled);
        QCOMPARE(card()->listView()->buttonOf(row, EntryAction::download)->toolTip, downloadToolTip());

        // A complete file: everything but Download enabled.
        dashboard().setView(ViewMode::grid);
        // The row of the other file is looked up separately, as it has nothing to do with the one
        // used above.
        const int complete = grid->filesModel()->rowOf(keyOfFile(QStringLiteral("intro.mp4")));
        QVERIFY(grid->buttonOf(complete, EntryAction::preview)->enabled);
        QVERIFY(grid->buttonOf(complete, EntryAction::archive)->enabled);
        QCOMPARE(grid->buttonOf(complete, EntryAction::archive)->label, QStringLiteral("Move to Archive"));
        QVERIFY(!grid->buttonOf(complete, EntryAction::download)->enabled);
        // Clicking the disabled Download does nothing at all.
        // (The activity poll may ask the portal meanwhile; nothing that changes a file may.)
        auto changes = [this] {
            return portal.counter(QStringLiteral("rename")) + portal.counter(QStringLiteral("delete")) +
                   portal.counter(QStringLiteral("archive_move"));
        };
        // The counters are not reset in this test, so requests of earlier tests may be in them.
        // Only the difference before and after the click counts.
        const int before = changes();
        clickButton(keyOfFile(QStringLiteral("intro.mp4")), EntryAction::download);
        // A request sent by mistake needs a moment to reach the portal. Without the pause the
        // check could pass before it got there.
        QTest::qWait(50);
        QVERIFY(QApplication::activePopupWidget() == nullptr);
        QCOMPARE(changes(), before);
    }

    void archivedFileMovesToActive() {
        signInAndShow(portal);
        QVERIFY(card()->scopeDropdown()->isVisible());
        // With both scopes listed, the file stays in the listing when it changes from archived to
        // active, so its new state can be read without switching the scope.
        dashboard().setScope(ListScope::both);
        WAIT_FOR(fileNamed(QStringLiteral("old-master.mov")));
        const QString key = keyOfFile(QStringLiteral("old-master.mov"));
        QVERIFY(fileNamed(QStringLiteral("old-master.mov"))->archived);
        QCOMPARE(buttonOf(key, EntryAction::archive)->label, QStringLiteral("Move to Active"));
        QCOMPARE(card()->model()->text(card()->model()->rowOf(key), FilesModel::ArchivedTextRole),
                 QStringLiteral("Archived"));
        clickButton(key, EntryAction::archive);
        // The file may be missing for a moment while the listing is refreshed. The first half of
        // the condition keeps the second from reading an empty optional.
        WAIT_FOR(fileNamed(QStringLiteral("old-master.mov")) && !fileNamed(QStringLiteral("old-master.mov"))->archived);
        // The key is looked up again rather than reused, since the move may have changed it.
        QCOMPARE(buttonOf(keyOfFile(QStringLiteral("old-master.mov")), EntryAction::archive)->label,
                 QStringLiteral("Move to Archive"));
    }

    void withoutArchiveOrDeleteRight() {
        signInAndShow(restricted);
        // isHidden tells that the dropdown itself was hidden. A plain "not visible" would also
        // hold if only a parent were not shown.
        QVERIFY(card()->scopeDropdown()->isHidden());
        QCOMPARE(dashboard().state().scope, ListScope::active);
        const QString key = keyOfFile(QStringLiteral("intro.mp4"));
        QVERIFY(!buttonOf(key, EntryAction::remove)->enabled);
        dashboard().setView(ViewMode::list);
        QVERIFY(!buttonOf(key, EntryAction::remove)->enabled);
        // The button is checked in both views, but clicked in the list only: a disabled Delete
        // must not even open its question.
        clickButton(key, EntryAction::remove);
        QTest::qWait(50);
        QVERIFY(QApplication::activePopupWidget() == nullptr);
        // Folders can still be deleted.
        QVERIFY(buttonOf(QStringLiteral("folder:Projects"), EntryAction::open)->enabled);
    }

    void emptyFolderAndSearchWithoutMatches() {
        signInAndShow(portal);
        QVERIFY(card()->emptyText()->isHidden());
        QTest::keyClicks(card()->searchField(), QStringLiteral("zzz-nothing"));
        // There is no wait between typing and checking, so the search has to filter the listing
        // already loaded, at once, without asking the portal.
        QCOMPARE(dashboard().state().search, QStringLiteral("zzz-nothing"));
        QVERIFY(card()->emptyText()->isVisible());
        QVERIFY(card()->gridView()->isHidden());
        card()->searchField()->clear();
        QVERIFY(card()->emptyText()->isHidden());

        // The openFolder helper waits for a row and so cannot be used here. The wait is for the
        // path and for the dashboard to be idle, and the pause after it lets pending updates
        // arrive.
        dashboard().openFolder(QStringLiteral("Empty folder"));
        WAIT_FOR(dashboard().state().currentFolder == QStringLiteral("Empty folder") && !dashboard().isRunning());
        QTest::qWait(200);
        QVERIFY(card()->emptyText()->isVisible());
        QVERIFY(card()->gridView()->isHidden() && card()->listView()->isHidden());
    }

    void breadcrumbAndBackNavigate() {
        signInAndShow(portal);
        QVERIFY(!card()->backButton()->isEnabled());
        openFolder(QStringLiteral("Projects"));
        // '1 items': the count is not put in the singular.
        QCOMPARE(card()->model()->data(card()->model()->index(0), Qt::DisplayRole).toString(), QStringLiteral("2024"));
        QCOMPARE(card()->model()->text(0, FilesModel::NameRole), QStringLiteral("2024"));
        QCOMPARE(card()->model()->text(0, FilesModel::ItemCountTextRole), QStringLiteral("1 items"));

        // A folder's key is "folder:" and its full path, not just its name, so the 2024 inside
        // Projects is "folder:Projects/2024".
        clickButton(QStringLiteral("folder:Projects/2024"), EntryAction::open);
        WAIT_FOR(dashboard().state().currentFolder == QStringLiteral("Projects/2024"));
        QList<QAbstractButton*> links = card()->breadcrumb()->links();
        // One link for the root and one for each part of the path: "Projects/2024" gives Root,
        // Projects and 2024.
        QCOMPARE(links.size(), 3);
        QCOMPARE(links[0]->text(), QStringLiteral("Root"));
        QCOMPARE(links[1]->text(), QStringLiteral("Projects"));
        QCOMPARE(links[2]->text(), QStringLiteral("2024"));
        QTest::mouseClick(links[1], Qt::LeftButton);
        WAIT_FOR(dashboard().state().currentFolder == QStringLiteral("Projects"));
        QTRY_VERIFY(card()->backButton()->isEnabled());
        // The links are fetched again because the path has changed since, and the buttons in the
        // old list may be gone.
        QTest::mouseClick(card()->breadcrumb()->links()[0], Qt::LeftButton);
        WAIT_FOR(dashboard().state().currentFolder.isEmpty());
        QTRY_VERIFY(!card()->backButton()->isEnabled());

        // In the list, a click anywhere on a folder row opens it.
        dashboard().setView(ViewMode::list);
        FilesListView* list = card()->listView();
        // The current folder can be empty again before the root's entries are in the model, and
        // the row's rectangle is needed next.
        WAIT_FOR(list->filesModel()->rowOf(QStringLiteral("folder:Projects")) >= 0);
        const QRect row = list->itemRect(list->filesModel()->rowOf(QStringLiteral("folder:Projects")));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(60, row.height() / 2));
        WAIT_FOR(dashboard().state().currentFolder == QStringLiteral("Projects"));
        QTest::mouseClick(card()->backButton(), Qt::LeftButton);
        WAIT_FOR(dashboard().state().currentFolder.isEmpty());
    }

    // Each row leaves one reason for nothing to happen. The first types a usable name, so only
    // Cancel can stop it; the second presses Rename, so only the blank name can.
    void renameCancelledOrBlankRenamesNothing_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::newRow("cancelled") << QStringLiteral("Cancel") << QStringLiteral("other.mp4");
        QTest::newRow("only spaces") << QStringLiteral("Rename") << QStringLiteral("   ");
    }

    void renameCancelledOrBlankRenamesNothing() {
        QFETCH(QString, button);
        QFETCH(QString, typed);
        signInAndShow(portal);
        portal.resetCounters();
        bool asked = false;
        // The answer is set up before the click, so that it is ready when the dialog opens. It
        // writes to a local variable, which is why the test waits for "asked" before it goes on.
        answerDialog(button, &asked, typed);
        clickButton(keyOfFile(QStringLiteral("intro.mp4")), EntryAction::rename);
        QTRY_VERIFY(asked);
        QTest::qWait(100);
        QCOMPARE(portal.counter(QStringLiteral("rename")), 0);
        QVERIFY(fileNamed(QStringLiteral("intro.mp4")));
    }

    void createRenameAndDeleteAFolder() {
        signInAndShow(portal);
        bool asked = false;
        // The spaces around the name are there to be trimmed: the folder must turn up under the
        // key "folder:Card made".
        answerDialog(QStringLiteral("Create"), &asked, QStringLiteral("  Card made  "));
        QTest::mouseClick(card()->createFolderButton(), Qt::LeftButton);
        QTRY_VERIFY(asked);
        WAIT_FOR(card()->model()->rowOf(QStringLiteral("folder:Card made")) >= 0);

        // Set back before each dialog, or the next wait would pass at once on the answer to the
        // previous one.
        asked = false;
        answerDialog(QStringLiteral("Rename"), &asked, QStringLiteral("Card renamed"));
        clickButton(QStringLiteral("folder:Card made"), EntryAction::rename);
        QTRY_VERIFY(asked);
        // The key holds the name, so a renamed folder appears under a new key. Waiting for that
        // key shows that the rename has reached the listing.
        WAIT_FOR(card()->model()->rowOf(QStringLiteral("folder:Card renamed")) >= 0);

        asked = false;
        answerDialog(QStringLiteral("Cancel"), &asked);
        clickButton(QStringLiteral("folder:Card renamed"), EntryAction::remove);
        QTRY_VERIFY(asked);
        QTest::qWait(100);
        QVERIFY(card()->model()->rowOf(QStringLiteral("folder:Card renamed")) >= 0);
        asked = false;
        answerDialog(QStringLiteral("Delete"), &asked);
        clickButton(QStringLiteral("folder:Card renamed"), EntryAction::remove);
        QTRY_VERIFY(asked);
        WAIT_FOR(card()->model()->rowOf(QStringLiteral("folder:Card renamed")) < 0);
    }

    void deleteFromTheListAsksFirst() {
        signInAndShow(portal);
        dashboard().setView(ViewMode::list);
        const QString key = keyOfFile(QStringLiteral("legacy-report.pdf"));
        portal.resetCounters();
        bool asked = false;
        answerDialog(QStringLiteral("Cancel"), &asked);
        clickButton(key, EntryAction::remove);
        QTRY_VERIFY(asked);
        QTest::qWait(100);
        QCOMPARE(portal.counter(QStringLiteral("delete")), 0);
        QVERIFY(fileNamed(QStringLiteral("legacy-report.pdf")));

        asked = false;
        answerDialog(QStringLiteral("Delete"), &asked);
        clickButton(key, EntryAction::remove);
        QTRY_VERIFY(asked);
        WAIT_FOR(!fileNamed(QStringLiteral("legacy-report.pdf")));
        // Exactly one request: the cancelled attempt sent none, and the confirmed one must not
        // send two.
        QCOMPARE(portal.counter(QStringLiteral("delete")), 1);
    }

    // Entries the portal lists without an id: the action on one is about that one (not the other), and the
    // dashboard refuses it with a line that names it rather than send an empty id.
    void entriesWithoutAnIdAreActedOnOneByOne_data() {
        // The action travels as a plain int, which test tables can store without registering the
        // enum, and is cast back for the click.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("delete") << int(EntryAction::remove) << QStringLiteral("Delete")
                                << QStringLiteral("Cannot delete \"b.txt\": the portal listed it without an id.");
        QTest::newRow("rename") << int(EntryAction::rename) << QStringLiteral("Rename")
                                << QStringLiteral("Cannot rename \"b.txt\": the portal listed it without an id.");
    }
    void entriesWithoutAnIdAreActedOnOneByOne() {
        QFETCH(int, action);
        QFETCH(QString, answer);
        QFETCH(QString, refusal);
        signInAndShow(portal);
        dashboard().setView(ViewMode::list);
        // Set up before the fault itself, so that the fault is cleared however the test ends, a
        // failed check included. The portal is shared, and later tests need its real listing.
        const auto clear = qScopeGuard([this] { portal.clearFaults(); });
        QVERIFY(
            portal.fault(QStringLiteral("list"), QStringLiteral("replace_after_body"), 100,
                         {{"status", 200},
                          {"content_type", "application/json"},
                          {"body", R"({"ok":true,"folders":[],"active":[)"
                                   R"({"original_name":"a.txt","size":1,"created_at":"2024-01-02T00:00:00Z"},)"
                                   R"({"original_name":"b.txt","size":2,"created_at":"2024-01-01T00:00:00Z"}]})"}}));
        runTask(dashboard().refreshListing());
        QCOMPARE(card()->model()->rowCount(), 2);
        // The row is searched by name because the order depends on the sort. Each row is known to
        // be a file here, as the replaced listing has no folders.
        int row = -1;
        for (int i = 0; i < card()->model()->rowCount(); ++i)
            if (card()->model()->fileAt(i)->name == QStringLiteral("b.txt"))
                row = i;
        QVERIFY(row >= 0);
        const QString key = card()->model()->keyAt(row);
        // The key has to lead back to the same row. If it were made of the missing id alone, both
        // files would share it and b.txt could be taken for a.txt.
        QCOMPARE(card()->model()->rowOf(key), row);

        portal.resetCounters();
        bool asked = false;
        answerDialog(answer, &asked, QStringLiteral("c.txt"));
        clickButton(key, EntryAction(action));
        QTRY_VERIFY(asked);
        WAIT_FOR(dashboard().state().error);
        QCOMPARE(*dashboard().state().error, refusal);
        // Both counters stay at zero although the dialog was confirmed: the refusal comes before
        // anything is sent.
        QCOMPARE(portal.counter(QStringLiteral("delete")), 0);
        QCOMPARE(portal.counter(QStringLiteral("rename")), 0);
    }

    // The dialog stays with the file it was opened for when a refresh moves the entries around meanwhile.
    void refreshDuringRenameActsOnTheRightFile() {
        signInAndShow(portal);
        // Sorting by name upwards makes the moves predictable: legacy-archive.zip starts below
        // intro.mp4 and, as aaa-first.zip, ends up above it.
        dashboard().setSort(SortField::name);
        dashboard().setSortDescending(false);
        const QString key = keyOfFile(QStringLiteral("intro.mp4"));
        dashboard().setScope(ListScope::both);
        WAIT_FOR(fileNamed(QStringLiteral("legacy-archive.zip")));
        const int rowBefore = card()->model()->rowOf(key);
        // Listens only from here on, so the resets caused by sorting and by changing the scope are
        // not counted.
        QSignalSpy resets(card()->model(), &QAbstractItemModel::modelReset);

        // A refresh that changes nothing resets nothing.
        runTask(dashboard().refreshListing());
        QCOMPARE(resets.count(), 0);

        // While the prompt is open, another file is renamed so that it sorts first and intro.mp4 moves one
        // place down; the listing is refreshed, then the prompt is answered.
        std::shared_ptr<PortalApi> api = state->portalApi();
        // A copy, because the refresh inside the timer replaces the listing while the id is still
        // needed.
        const FileEntry other = *fileNamed(QStringLiteral("legacy-archive.zip"));
        bool answered = false;
        int rowWhileOpen = -1;
        // Polls for the dialog and is started before the click, so it also works if the click does
        // not return until the dialog is answered.
        auto* whileOpen = new QTimer(this);
        whileOpen->setInterval(20);
        connect(whileOpen, &QTimer::timeout, this, [&] {
            QWidget* dialog = QApplication::activePopupWidget();
            if (!dialog || answered)
                return;
            // Marked and stopped before the first runTask, since the timer could fire again while
            // that waits and do everything twice.
            answered = true;
            whileOpen->stop();
            runTask(api->rename(other.id, QStringLiteral("aaa-first.zip"), other.archived, QString()));
            runTask(dashboard().refreshListing());
            rowWhileOpen = card()->model()->rowOf(key);
            // Nothing clears the field first. The typed text has to replace the old name, because
            // the test waits for exactly "intro-renamed.mp4" later on.
            QTest::keyClicks(dialog->findChild<QLineEdit*>(), QStringLiteral("intro-renamed.mp4"));
            for (auto* button : dialog->findChildren<QAbstractButton*>())
                if (button->text() == QStringLiteral("Rename"))
                    QTest::mouseClick(button, Qt::LeftButton);
        });
        whileOpen->start();
        clickButton(key, EntryAction::rename);
        QTRY_VERIFY(answered);
        // One file has moved from below to above, so intro.mp4 is one row further down, say from
        // row 5 to row 6, while its key still finds it.
        QCOMPARE(rowWhileOpen, rowBefore + 1);
        QVERIFY(QApplication::activePopupWidget() == nullptr);
        WAIT_FOR(fileNamed(QStringLiteral("intro-renamed.mp4")));
        QVERIFY(fileNamed(QStringLiteral("aaa-first.zip")));
        QVERIFY(!fileNamed(QStringLiteral("intro.mp4")));
    }

    // 659 and 660 lie on both sides of the change. Below it two folders share a line with a gap of
    // 12, as in 2 x 323.5 + 12 = 659, and a file takes the full width. From 660 on folders are 170
    // wide: three take 3 x 170 + 2 x 12 = 534, a fourth would need 716.
    void cardWidthsFollowTheGridWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("folderWidth");
        QTest::addColumn<double>("fileWidth");
        QTest::addColumn<int>("foldersPerLine");
        QTest::newRow("659") << 659 << 323.5 << 659.0 << 2;
        QTest::newRow("660") << 660 << 170.0 << 320.0 << 3;
        QTest::newRow("400") << 400 << 194.0 << 400.0 << 2;
    }

    void cardWidthsFollowTheGridWidth() {
        QFETCH(int, width);
        QFETCH(double, folderWidth);
        QFETCH(double, fileWidth);
        QFETCH(int, foldersPerLine);
        FilesModel model;
        // Five folders leave the last line of folders unfilled with two as well as with three per
        // line. They take rows 0 to 4, so the first file is row 5.
        QList<FolderEntry> folders;
        for (int i = 0; i < 5; ++i)
            folders.append({.name = QString::number(i), .path = QString::number(i)});
        QList<FileEntry> files;
        for (int i = 0; i < 3; ++i)
            files.append({.id = QString::number(i), .name = QString::number(i)});
        model.setEntries(folders, files);
        FilesGridView view(&model, nullptr);
        // At its full height the view has nothing to scroll, so no scroll bar takes away width.
        // The check of the viewport's width below relies on that.
        view.resize(width, view.heightForWidth(width));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.viewport()->width(), width);
        QCOMPARE(FilesGridView::cardWidths(width), std::make_pair(folderWidth, fileWidth));
        // Item rectangles are in whole pixels, so a width of 323.5 is rounded up to 324.
        QCOMPARE(view.itemRect(0).width(), int(std::ceil(folderWidth)));
        // The folders flow into lines of foldersPerLine; the files follow, each at least fileWidth.
        QCOMPARE(view.itemRect(foldersPerLine).top(), 312);
        QCOMPARE(view.itemRect(foldersPerLine - 1).top(), 0);
        const QRect firstFile = view.itemRect(5);
        QCOMPARE(firstFile.width(), int(fileWidth));
        // Every card inside the width, none overlapping.
        for (int row = 0; row < model.rowCount(); ++row) {
            // One pixel of tolerance for that rounding: at a width of 659 a right edge of 659
            // still passes, where 658 would be exact.
            QVERIFY(view.itemRect(row).right() < width + 1);
            for (int other = row + 1; other < model.rowCount(); ++other)
                QVERIFY(!view.itemRect(row).adjusted(1, 1, -1, -1).intersects(view.itemRect(other)));
        }
        // bottom() is the last pixel inside the rectangle, so one is added to get a height. The
        // last file is in the last line and marks the end of the content.
        QCOMPARE(view.heightForWidth(width), view.itemRect(model.rowCount() - 1).bottom() + 1);
    }

    // 899 and 900 lie on both sides of the change. In the narrow arrangement the field is asked to
    // be 64 less than the window, as in 899 - 64 = 835 and 620 - 64 = 556; in the wide one it is a
    // fixed 250.
    void arrangementFollowsTheWindowWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<int>("searchWidth");
        QTest::newRow("899") << 899 << true << 835;
        QTest::newRow("900") << 900 << false << 250;
        QTest::newRow("620") << 620 << true << 556;
    }

    void arrangementFollowsTheWindowWidth() {
        QFETCH(int, width);
        QFETCH(bool, narrow);
        QFETCH(int, searchWidth);
        signInAndShow(portal, width);
        QCOMPARE(card()->isNarrow(), narrow);
        // The field is as wide as asked when the line has the room, else it fills the line.
        const int line = card()->searchField()->parentWidget()->width();
        QCOMPARE(card()->searchField()->width(), std::min(searchWidth, line));
        QCOMPARE(card()->directionDropdown()->width(), narrow ? 118 : 130);
        QCOMPARE(card()->directionDropdown()->icon().has_value(), !narrow);
        if (!narrow) {
            // Wide: the tools on one line beside the navigation, the page size on one line beside the sort.
            for (QWidget* tool : QList<QWidget*>{card()->createFolderButton(), card()->viewDropdown()})
                QCOMPARE(tool->y(), card()->searchField()->y());
            QCOMPARE(card()->perPageDropdown()->y(), 0);
        }
        // The card stays inside the column, and nothing of the tools sticks out of the card.
        QWidget* column = screen->scrollArea()->viewport();
        // The rectangle is cut down to the card's top pixel line, since height - height + 1 = 1.
        // The card may be taller than the visible part, so only its left, right and top edges have
        // to be inside.
        QVERIFY(column->rect().contains(
            QRect(card()->mapTo(column, QPoint(0, 0)), card()->size()).adjusted(0, 0, 0, -card()->height() + 1)));
        const QRect inside = card()->rect();
        const QList<QWidget*> parts{card()->searchField(), card()->createFolderButton(), card()->perPageDropdown(),
                                    card()->viewDropdown()};
        // The tools sit in containers of their own, so their positions are mapped to the card
        // before they are compared.
        for (QWidget* part : parts)
            QVERIFY2(inside.contains(QRect(part->mapTo(card(), QPoint(0, 0)), part->size())),
                     qPrintable(part->accessibleName()));
    }

    void screenshots() {
        signInAndShow(portal);
        std::shared_ptr<PortalApi> api = state->portalApi();
        runTask(api->createFolder(QStringLiteral("A folder with a name long enough to need two lines and more"),
                                  QString(), QStringLiteral("acme/uploads")));
        // Takes whichever file comes first, as intro.mp4 may have been renamed by an earlier test.
        // The copy gets the long name before the request, and the preview below uses it as well.
        FileEntry intro = dashboard().state().files.first();
        intro.name = QStringLiteral("interview-with-the-director-full-length-uncut-4k-final.mp4");
        runTask(api->rename(intro.id, intro.name, intro.archived, QString()));
        runTask(api->init(QStringLiteral("half-done.mov"), 5000000, 1048576, 2, QStringLiteral("acme"), QString()));
        dashboard().setScope(ListScope::both);
        dashboard().toggleDeleted();
        runTask(dashboard().refreshListing());
        WAIT_FOR(fileNamed(QStringLiteral("half-done.mov")));
        for (const bool dark : {false, true}) {
            state->themeMode().set(dark ? ThemeMode::dark : ThemeMode::light);
            // The colours change gradually, and a picture taken before the end would show a mix of
            // both modes.
            QTRY_VERIFY(!theme->isAnimating());
            const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
            for (const int width : {1280, 620}) {
                screen->resize(width, 1400);
                for (const ViewMode view : {ViewMode::grid, ViewMode::list}) {
                    dashboard().setView(view);
                    // The new size and view have to be laid out first, or the card's position used
                    // for scrolling would be the old one.
                    QApplication::processEvents();
                    QScrollArea* area = screen->scrollArea();
                    // Scrolls the card to the top with 16 pixels left above it. The scroll bar
                    // limits the value to its range, so a short page does no harm.
                    area->verticalScrollBar()->setValue(card()->mapTo(area->widget(), QPoint(0, 0)).y() - 16);
                    QApplication::processEvents();
                    save(QStringLiteral("%1-%2-%3")
                             .arg(view == ViewMode::grid ? "grid" : "list", width > 900 ? "wide" : "narrow", mode),
                         screen.get());
                }
            }
            screen->resize(1280, 900);
            dashboard().setView(ViewMode::grid);
            // The card is the parent and owns the dialog, so it is deleted with the card at the
            // latest.
            auto* preview = new FilePreviewDialog(intro.name, card());
            preview->show();
            QApplication::processEvents();
            save(QStringLiteral("preview-") + mode, preview);
            preview->close();
        }
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it. QTEST_MAIN
// supplies main() with the QApplication that the widgets need.
QTEST_MAIN(FilesFoldersCardTest)
#include "files_folders_card_test.moc"
