// The header bar and the profile dialog over the real controllers, signed in to a real loftbay-portal,
// offscreen: the compact and full header, the tenant chip and the account menu for one and two tenants and
// profiles, tenant switches and their notices, the tenant lock while uploading, "Quit" during an upload, and
// the profile dialog's checks, saves, links and account deletion.
#include "presentation/screens/dashboard_screen.h"
#include "presentation/screens/profile_dialog.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/header_bar.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/quit_program.h"
#include "presentation/widgets/snack_bar.h"
#include "presentation/widgets/tenant_chip.h"
#include "support/async.h"
#include "support/dialogs.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"
#include "theme/orvu_theme.h"

#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using namespace loftbay::test;

namespace {

// Accounts besides the seeded one. A test changes this one's password on the portal, so sign in
// with bobPassword and not with a literal.
const QString kBob = QStringLiteral("bob@loftbay.test");
// The last test deletes this account, so a test placed after it could not sign in with it.
const QString kCarol = QStringLiteral("carol@loftbay.test");

// The values of a menu's entries that can be chosen now, in order.
QStringList enabledValues(QMenu* menu) {
    // Entries without data are skipped, so a comparison covers just those that carry a value.
    // Disabled ones are skipped too, which is how the tests see what a lock takes away.
    QStringList values;
    for (QAction* action : menu->actions())
        if (action->isEnabled() && action->data().isValid())
            values.append(action->data().toString());
    return values;
}

// Like enabledValues(), but a disabled entry counts as well, so this tells what a menu lists and
// not what it allows.
QStringList allValues(QMenu* menu) {
    QStringList values;
    for (QAction* action : menu->actions())
        if (action->data().isValid())
            values.append(action->data().toString());
    return values;
}

// Returns the first entry with that value, or null when there is none. An entry without data reads
// as an empty string here, so pass a non-empty value.
QAction* entry(QMenu* menu, const QString& value) {
    for (QAction* action : menu->actions())
        if (action->data().toString() == value)
            return action;
    return nullptr;
}

} // namespace

// One portal serves the whole class, while the program is built anew for each test. signIn()
// builds an AppState if there is none, connects, signs in and puts up the dashboard; cleanup()
// takes it all down. Because the config folder is replaced in init() and not in cleanup(), a test
// can call cleanup() and then launch() to act out a program restart with the saved profiles and
// jobs still there. What a test changes on the portal, such as a password or an unfinished upload,
// is still there for the tests after it.
class AccountViewsTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    // Holds the upload sources for the whole class, so a file is still on disk when a test
    // restarts the program and is offered its upload again.
    QTemporaryDir files;
    // Declared before the objects that work over this folder, so it is destroyed after them.
    std::unique_ptr<QTemporaryDir> config;
    // The theme controller and the screen are both built from this object, so it must outlive
    // them. Members are destroyed in reverse order of declaration, which gives the same order as
    // cleanup().
    std::unique_ptr<AppState> state;
    std::unique_ptr<OrvuThemeController> theme;
    std::unique_ptr<DashboardScreen> screen;
    // The password the portal holds now. The saving test updates it once its change has gone
    // through.
    QString bobPassword = QStringLiteral("bob-password");
    // Counts the calls to the replaced AppExit::exit; init() sets it back to zero.
    int exits = 0;

    DashboardController& dashboard() { return state->dashboard(); }
    SessionNotifier& session() { return state->session(); }
    HeaderBar* header() { return screen->header(); }

    // A program start over the config folder of this test, showing the dashboard once signed in.
    void launch(int width = 1280) {
        // Reads the config folder that init() named in LOFTBAY_CONFIG_DIR, so the variable must be
        // set before this line.
        state = std::make_unique<AppState>();
        theme = std::make_unique<OrvuThemeController>(state->branding(), state->themeMode());
        // Restoring a saved session runs asynchronously. Both waits are needed before the phase is
        // read: first that restoring has ended, then that no session task is still running.
        WAIT_FOR(session().state().phase != SessionPhase::restoring);
        WAIT_FOR(!session().state().busy);
        // With an empty config folder nobody is signed in and no screen is made; signIn() then
        // makes it. After a restart with a saved profile the screen appears here.
        if (session().state().phase == SessionPhase::signedIn)
            show(width);
    }

    void show(int width = 1280) {
        screen = std::make_unique<DashboardScreen>(*state);
        screen->resize(width, 800);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // Tests start from a dashboard that has finished its first load, so that load cannot
        // disturb portal counters reset later.
        WAIT_FOR(!dashboard().state().loading);
    }

    // Keeps an existing AppState, so a second call within one test adds a profile instead of
    // starting afresh; the test with two saved profiles depends on this. The old screen is
    // destroyed before the session changes, and with it the header, its menus and any open dialog,
    // so pointers to them taken earlier are no longer valid.
    void signIn(const QString& email = kSeedEmail, const QString& password = kSeedPassword, int width = 1280) {
        if (!state)
            launch(width);
        screen.reset();
        // An empty optional is success; on failure the comparison shows the error that the task
        // returned.
        QCOMPARE(runTask(session().connectServer(portal.host())), std::nullopt);
        QCOMPARE(runTask(session().signIn(email, password)), std::nullopt);
        QCOMPARE(session().state().phase, SessionPhase::signedIn);
        show(width);
    }

    // Goes through choose(), the handler for a menu value, without opening the menu. The dialog is
    // looked up as a child of the header. Returns null if there is none or if its window is not
    // exposed in time.
    ProfileDialog* openProfile() {
        header()->accountMenu()->choose(QStringLiteral("profile"));
        auto* dialog = header()->findChild<ProfileDialog*>();
        if (dialog && !QTest::qWaitForWindowExposed(dialog))
            return nullptr;
        return dialog;
    }

    // Needs a signed-in session with a current tenant, since both are dereferenced. Gives the
    // first tenant that is not the current one, or an empty string for an account with just one.
    QString tenantOther() const {
        const Bootstrap& b = state->session().state().session->bootstrap;
        for (const TenantInfo& t : b.tenants)
            if (t.id != b.tenant->id)
                return t.id;
        return {};
    }

    // A file that takes a while with the portal answering each chunk late.
    void startSlowUpload(const QString& name) {
        // Starts from the current settings so that only the chunk size changes.
        UploadSettings settings = dashboard().state().settings;
        settings.chunkMiB = dashboard().state().chunkChoices.first();
        dashboard().setSettings(settings);
        // Set before the upload starts, so that the first chunks are already slowed and the upload
        // is still running when the test makes its checks.
        portal.delayAfterBody(QStringLiteral("chunk"), 1500, 3);
        // 130 MiB plus 4321 bytes is 136,319,201 bytes. As that is not a whole number of MiB, the
        // last chunk is a partial one whichever chunk size is chosen.
        const QString path = writeTestFile(files.path(), name, randomBytes(130 * 1048576 + 4321, 7));
        dashboard().start(dashboard().enqueue({path}), "test upload");
        // Returns once the upload is under way and has overall progress, not merely queued, so
        // callers can test the locked state at once.
        WAIT_FOR(dashboard().state().uploading && dashboard().state().overall);
    }

private Q_SLOTS:
    // Runs once, before the first init().
    void initTestCase() {
        loadOrvuFonts();
        QVERIFY(files.isValid());
        QVERIFY2(portal.start(), qPrintable(portal.errorText()));
        // Without this replacement "Quit" would end the test process. The counter lets a test see
        // that the exit was asked for, and how often.
        AppExit::exit = [this] { ++exits; };
    }

    // Runs before each test and each data row. The new config folder holds no profile or token, so
    // a test starts signed out.
    void init() {
        portal.clearFaults();
        config = std::make_unique<QTemporaryDir>();
        qputenv("LOFTBAY_CONFIG_DIR", config->path().toUtf8());
        // Put back each time because the links test installs a function that refers to one of its
        // local variables, which is gone once that test returns.
        SystemBrowser::open = [](const QUrl&) { return true; };
        exits = 0;
    }

    // Also called by tests in mid-run as the end of the program, so it must be able to run twice:
    // the second call finds either a new state or none.
    void cleanup() {
        // Comes first so that stopping the upload below is not held up or refused by a fault the
        // test left behind.
        portal.clearFaults();
        // The state is null if a test failed before signing in. A running upload is stopped while
        // its controller still exists.
        if (state && dashboard().isRunning())
            runTask(dashboard().stopUpload());
        screen.reset();
        theme.reset();
        state.reset();
        // Objects released with deleteLater() are destroyed now and do not linger into the next
        // test or the restarted program.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- Header ----

    void headerFollowsTheWidth_data() {
        // The two widths are the two sides of the limit: 699 is the last compact width and 700 the
        // first full one.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::newRow("699") << 699 << true;
        QTest::newRow("700") << 700 << false;
    }
    void headerFollowsTheWidth() {
        QFETCH(int, width);
        QFETCH(bool, compact);
        // The screen is created at the width under test, so the check is of the header's first
        // layout and not of a resize.
        signIn(kSeedEmail, kSeedPassword, width);
        HeaderBar* bar = header();
        QCOMPARE(bar->isCompact(), compact);
        QCOMPARE(bar->titleText(), compact ? QStringLiteral("Dashboard") : QStringLiteral("File Upload Dashboard"));
        QCOMPARE(bar->tenantChip()->isVisible(), !compact);
        QCOMPARE(bar->loggedInText(), compact ? QString() : QStringLiteral("Logged in as: Alice Tester"));
        QCOMPARE(bar->logoutButton()->isVisible(), !compact);
        // The compact button shows no text, so its tooltip has to say what it is; that is checked
        // next at both widths.
        QCOMPARE(bar->accountMenu()->menuButton()->text(), compact ? QString() : QStringLiteral("Profile"));
        QCOMPARE(bar->accountMenu()->menuButton()->toolTip().contains(QStringLiteral("Account")), true);

        // A title without the generic words stays whole in both forms.
        Branding branding = state->branding().state();
        // Changing the branding on the live state also shows that the header updates without being
        // rebuilt.
        branding.dashboardTitle = QStringLiteral("Acme Transfers");
        state->branding().set(branding);
        QCOMPARE(bar->titleText(), QStringLiteral("Acme Transfers"));
    }

    void tenantsAndProfilesInTheMenu() {
        // Alice works in two tenants and administers the first.
        signIn();
        TenantChip* chip = header()->tenantChip();
        QVERIFY(chip->isVisible() && chip->isEnabled());
        QCOMPARE(chip->text(), QStringLiteral("Acme Media"));
        QCOMPARE(chip->toolTip().contains(QStringLiteral("Switch tenant")), true);
        // The caller owns the menu that buildMenu() returns, but the menu is also a child of the
        // header. It has to be released before the screen goes.
        std::unique_ptr<QMenu> chipMenu(chip->buildMenu());
        QCOMPARE(allValues(chipMenu.get()), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        QCOMPARE(chipMenu->actions().first()->text(), QStringLiteral("Acme Media (admin)"));
        QCOMPARE(chipMenu->actions().last()->text(), QStringLiteral("Borealis Post"));

        std::unique_ptr<QMenu> menu(header()->accountMenu()->buildMenu());
        // The current tenant's entry is enabled too; that choosing it has no effect is checked in
        // the next test.
        QCOMPARE(enabledValues(menu.get()),
                 (QStringList{QStringLiteral("profile"), QStringLiteral("tenant:1"), QStringLiteral("tenant:2"),
                              QStringLiteral("add"), QStringLiteral("quit"), QStringLiteral("logout")}));
        QCOMPARE(entry(menu.get(), QStringLiteral("tenant:1"))->text(), QStringLiteral("Acme Media (admin)"));

        // Bob works in one tenant: no chip and no tenant section; two saved profiles list only the other one.
        const QString aliceId = session().state().session->profileId.value();
        // The menus belong to the header, which goes with the screen.
        menu.reset();
        // signIn() destroys the screen and the menus with it. Menus still held by these pointers
        // would then be deleted a second time.
        chipMenu.reset();
        signIn(kBob, bobPassword);
        QVERIFY(!header()->tenantChip()->isVisible());
        menu.reset(header()->accountMenu()->buildMenu());
        QCOMPARE(enabledValues(menu.get()),
                 (QStringList{QStringLiteral("profile"), QStringLiteral("switch:") + aliceId, QStringLiteral("add"),
                              QStringLiteral("quit"), QStringLiteral("logout")}));
        QCOMPARE(entry(menu.get(), QStringLiteral("switch:") + aliceId)->text(),
                 QStringLiteral("Alice Tester · ") + portal.host());

        // Switching profile from the menu signs in as Alice again.
        header()->accountMenu()->choose(QStringLiteral("switch:") + aliceId);
        // The session is tested before its id is read because it can be absent while the switch
        // runs. Waiting for busy to clear lets the switch finish before cleanup().
        WAIT_FOR(session().state().session && session().state().session->profileId == aliceId &&
                 !session().state().busy);
    }

    void tenantSwitchesAndTheirNotices() {
        signIn();
        const QString first = session().state().session->bootstrap.tenant->id;
        const QString other = tenantOther();
        TenantChip* chip = header()->tenantChip();

        // Choosing the current tenant sends nothing and shows nothing.
        portal.resetCounters();
        // Triggering the menu's own action follows the path of a click, whereas choose() below
        // enters at the account menu's handler.
        std::unique_ptr<QMenu> menu(chip->buildMenu());
        entry(menu.get(), first)->trigger();
        QTest::qWait(100);
        QCOMPARE(portal.counter(QStringLiteral("select_tenant")), 0);
        QVERIFY(!screen->snackBar()->isVisible());

        // From the chip, then back from the account menu.
        menu.reset(chip->buildMenu());
        entry(menu.get(), other)->trigger();
        // The new tenant alone is not enough to wait for: the next switch may start only when the
        // session is no longer busy.
        WAIT_FOR(session().state().session->bootstrap.tenant->id == other && !session().state().busy);
        QCOMPARE(chip->text(), QStringLiteral("Borealis Post"));
        QVERIFY(!screen->snackBar()->isVisible());
        header()->accountMenu()->choose(QStringLiteral("tenant:") + first);
        WAIT_FOR(session().state().session->bootstrap.tenant->id == first && !session().state().busy);

        // A refusal is a notice; the tenant stays.
        QVERIFY(portal.fault(QStringLiteral("select_tenant"), QStringLiteral("status"), 1,
                             {{"status", 500}, {"body", R"({"ok":false,"error":"Tenant is closed"})"}}));
        header()->accountMenu()->choose(QStringLiteral("tenant:") + other);
        WAIT_FOR(screen->snackBar()->isVisible());
        // The notice is a fixed beginning followed by the error text from the portal's answer: the
        // injected body says "Tenant is closed".
        QCOMPARE(screen->snackBar()->text(), QStringLiteral("Could not switch tenant: Tenant is closed"));
        QCOMPARE(session().state().session->bootstrap.tenant->id, first);

        // A session the portal has ended: the sign-in screen's phase and its notice. Either the switch or the
        // dashboard's poll may hear of it first; the user is told the same either way.
        QVERIFY(portal.expireSessions());
        header()->accountMenu()->choose(QStringLiteral("tenant:") + other);
        // The phase is signIn and not chooseServer: an expired session keeps the server, while a
        // deleted account, in the last test, goes back to choosing one.
        WAIT_FOR(session().state().phase == SessionPhase::signIn);
        QCOMPARE(session().state().notice.value_or(QString()),
                 QStringLiteral("Your session has expired. Please sign in again."));
        QVERIFY(!session().state().session);
    }

    void tenantsAreLockedWhileUploading() {
        signIn();
        startSlowUpload(QStringLiteral("locked.bin"));
        TenantChip* chip = header()->tenantChip();
        // The chip follows the upload's state, so the lock is waited for and not expected at once.
        WAIT_FOR(!chip->isEnabled());
        QVERIFY(chip->toolTip().contains(QStringLiteral("Finish or stop the upload to switch tenant")));
        std::unique_ptr<QMenu> menu(header()->accountMenu()->buildMenu());
        QVERIFY(!entry(menu.get(), QStringLiteral("tenant:2"))->isEnabled());
        // Only the tenant entries are locked; logging out stays possible during an upload.
        QVERIFY(enabledValues(menu.get()).contains(QStringLiteral("logout")));

        // Nothing reaches the portal even when asked directly.
        portal.resetCounters();
        header()->accountMenu()->choose(QStringLiteral("tenant:2"));
        // There is no event to wait for when nothing should happen, so a fixed time gives a stray
        // request the chance to be counted.
        QTest::qWait(200);
        QCOMPARE(portal.counter(QStringLiteral("select_tenant")), 0);

        runTask(dashboard().stopUpload());
        WAIT_FOR(chip->isEnabled());
        QVERIFY(chip->toolTip().contains(QStringLiteral("Switch tenant")));
    }

    // Menus opened before an upload started still offer the tenants: choosing one then switches nothing and
    // says why, from the chip and from the account menu alike.
    void tenantChosenFromAMenuOpenedBeforeAnUpload() {
        signIn();
        const QString first = session().state().session->bootstrap.tenant->id;
        const QString other = tenantOther();
        std::unique_ptr<QMenu> chipMenu(header()->tenantChip()->buildMenu());
        std::unique_ptr<QMenu> accountMenu(header()->accountMenu()->buildMenu());
        // The actions are taken from menus built before the upload and keep the enabled state of
        // that moment, so triggering them gets past the lock a newly built menu would show.
        const QList<QAction*> entries{entry(chipMenu.get(), other),
                                      entry(accountMenu.get(), QStringLiteral("tenant:") + other)};
        for (QAction* action : entries)
            QVERIFY(action && action->isEnabled());

        startSlowUpload(QStringLiteral("menu-open.bin"));
        portal.resetCounters();
        for (QAction* action : entries) {
            // Hidden before each trigger, so the notice from the chip's entry cannot pass for the
            // one from the account menu's.
            screen->snackBar()->hide();
            action->trigger();
            // Checked without waiting: the refusal is shown within the trigger itself, before any
            // request could be sent.
            QVERIFY(screen->snackBar()->isVisible());
            QCOMPARE(screen->snackBar()->text(), QStringLiteral("Finish or stop the upload to switch tenant"));
            QVERIFY(!session().state().busy);
        }
        QCOMPARE(portal.counter(QStringLiteral("select_tenant")), 0);
        QCOMPARE(session().state().session->bootstrap.tenant->id, first);
    }

    void quitDuringAnUploadLeavesAResumableJob() {
        signIn();
        startSlowUpload(QStringLiteral("quit.bin"));
        header()->accountMenu()->choose(QStringLiteral("quit"));
        // The exit comes after the upload has been stopped, so once it is counted the job must
        // already be stored as paused.
        WAIT_FOR(exits == 1);
        QVERIFY(!dashboard().isRunning());
        const QList<UploadJob> jobs = runTask(state->jobStore().all());
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().status, JobStatus::paused);

        // The next start signs in from the stored token and offers the upload again.
        portal.clearFaults();
        // Ends the program but keeps the config folder, so launch() finds the stored token and the
        // job.
        cleanup();
        launch();
        QCOMPARE(session().state().phase, SessionPhase::signedIn);
        // (Uploads stopped by earlier tests are on the portal's list too.)
        auto offered = [this] {
            for (const ResumableUpload& upload : dashboard().state().resumables)
                if (upload.originalName == QStringLiteral("quit.bin"))
                    return true;
            return false;
        };
        // The list of resumable uploads may arrive after sign-in, so the lambda is asked again
        // until the name turns up.
        WAIT_FOR(offered());

        // Without an upload, "Quit" ends at once.
        header()->accountMenu()->choose(QStringLiteral("quit"));
        // The first "Quit" made the count 1, so this one makes it 2. There is no wait because,
        // with nothing to stop, the exit is called before choose() returns.
        QCOMPARE(exits, 2);
    }

    // ---- Profile dialog ----

    void saveChecksComeFirst_data() {
        // The rows fix the order of the checks: length, then match, then whether there is anything
        // to save.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("error");
        const QString tooShort = QStringLiteral("Password must be at least 6 characters");
        const QString mismatch = QStringLiteral("Passwords do not match");
        QTest::newRow("5 characters, confirmed") << "12345"
                                                 << "12345"
                                                 << "+1 555" << tooShort;
        // Both rules are broken here: "12345" has 5 characters and differs from "other". The
        // length message must win.
        QTest::newRow("too short before mismatch") << "12345"
                                                   << "other"
                                                   << "" << tooShort;
        // With exactly 6 characters the password passes the length check, so the mismatch is what
        // gets reported.
        QTest::newRow("mismatch") << "123456"
                                  << "1234567"
                                  << "" << mismatch;
        // An empty password means "no change" and is not measured for length, but a filled
        // confirmation still has to match it.
        QTest::newRow("confirmation alone") << ""
                                            << "123456"
                                            << "" << mismatch;
        // A phone number of three spaces counts as empty, so no field holds anything to send.
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "   " << QStringLiteral("Nothing to save");
    }
    void saveChecksComeFirst() {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, phone);
        QFETCH(QString, error);
        signIn();
        ProfileDialog* dialog = openProfile();
        QVERIFY(dialog);
        QCOMPARE(dialog->emailField()->text(), kSeedEmail);
        QVERIFY(!dialog->emailField()->isEnabled());
        dialog->passwordField()->setText(password);
        dialog->confirmField()->setText(confirmation);
        dialog->phoneField()->setText(phone);
        portal.resetCounters();
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        // The checks run within the click, so the message is there at once and the dialog never
        // becomes busy. The short wait after it is for a request that should not come.
        QCOMPARE(dialog->error(), error);
        QVERIFY(!dialog->isBusy());
        QTest::qWait(50);
        QCOMPARE(portal.counter(QStringLiteral("update_profile")), 0);
    }

    void savingKeepsTheNewPasswordForTheNextStart() {
        signIn(kBob, bobPassword);
        ProfileDialog* dialog = openProfile();
        QVERIFY(dialog);
        const QString password = QStringLiteral("bob-new-pass "); // the trailing space belongs to it
        dialog->phoneField()->setText(QStringLiteral("  +1 555 0100 "));
        dialog->passwordField()->setText(password);
        dialog->confirmField()->setText(password);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        // Busy from the click on, before the portal has answered: the fields and the close button
        // are locked, while the links still work.
        QVERIFY(dialog->isBusy());
        QVERIFY(!dialog->closeButton()->isEnabled() && !dialog->phoneField()->isEnabled());
        QVERIFY(dialog->linkButtons().first()->isEnabled());
        WAIT_FOR(!dialog->isBusy());
        QCOMPARE(dialog->error(), std::nullopt);
        QCOMPARE(dialog->info(), QStringLiteral("Saved"));
        // The field keeps the text as typed, spaces included; only the two password fields are
        // emptied after a save.
        QCOMPARE(dialog->phoneField()->text(), QStringLiteral("  +1 555 0100 "));
        QVERIFY(dialog->passwordField()->text().isEmpty() && dialog->confirmField()->text().isEmpty());
        // Noted only after the save has succeeded, because the portal keeps the new password for
        // the tests that follow.
        bobPassword = password;

        // The portal's token no longer works: the next start must sign in with the new password.
        const QString id = session().state().session->profileId.value();
        // The saved profile must hold the password exactly, trailing space included, or the
        // sign-in after the restart would be refused.
        QCOMPARE(session().state().profiles.first().password, password);
        QVERIFY(portal.expireSessions());
        cleanup();
        launch();
        QCOMPARE(session().state().phase, SessionPhase::signedIn);
        QCOMPARE(session().state().session->profileId, id);
    }

    void aClosedDialogDropsItsResult() {
        signIn();
        // A QPointer becomes null when the dialog is destroyed, which a plain pointer could not
        // show.
        QPointer<ProfileDialog> dialog = openProfile();
        // Holds back the answer so that the save is still running when the screen is destroyed.
        QVERIFY(portal.delayAfterBody(QStringLiteral("update_profile"), 600));
        dialog->phoneField()->setText(QStringLiteral("+44 20"));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        // Escape does not close it while the save runs; the screen going away (a lost session) does.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog && dialog->isVisible());
        screen.reset();
        QVERIFY(!dialog);
        // Waits longer (900) than the answer was delayed (600), so the result arrives with the
        // dialog gone. The test passes if nothing touches the destroyed dialog.
        QTest::qWait(900);
    }

    void linksKeepThePort() {
        signIn();
        QList<QUrl> opened;
        SystemBrowser::open = [&opened](const QUrl& url) {
            opened.append(url);
            // The address is appended first, so the size is 1, 2 and then 3: the first two links
            // open and the third reports failure. That is why the error expected below names the
            // terms page.
            return opened.size() < 3;
        };
        ProfileDialog* dialog = openProfile();
        for (QAbstractButton* link : dialog->linkButtons())
            QTest::mouseClick(link, Qt::LeftButton);
        const QString base = portal.baseUrl();
        QCOMPARE(opened, (QList<QUrl>{QUrl(base + "/support"), QUrl(base + "/privacy"), QUrl(base + "/terms")}));
        QCOMPARE(dialog->error(), QStringLiteral("Could not open ") + base + QStringLiteral("/terms"));
    }

    void deletingTheAccountAsksForThePassword() {
        signIn(kCarol, QStringLiteral("carol-password"));
        ProfileDialog* dialog = openProfile();
        portal.resetCounters();

        // Cancel changes nothing.
        bool asked = false;
        // Arranged before the click, so that the answer is ready when the confirmation opens. The
        // flag shows that the confirmation really appeared, so a missing one cannot pass as a
        // cancelled one.
        answerDialog(QStringLiteral("Cancel"), &asked, QStringLiteral("carol-password"));
        QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
        QTRY_VERIFY(asked);
        QTest::qWait(50);
        QVERIFY(!dialog->isBusy());
        QCOMPARE(portal.counter(QStringLiteral("/api/delete_account.php")), 0);

        // A wrong password: the portal's message, still signed in, the dialog open.
        asked = false;
        answerDialog(QStringLiteral("Delete my account"), &asked, QStringLiteral("not-her-password"));
        QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
        QTRY_VERIFY(asked);
        // The refusal comes from the portal, so unlike the checks before a save it has to be
        // waited for.
        WAIT_FOR(dialog->error());
        QCOMPARE(dialog->error(), QStringLiteral("Incorrect password"));
        QVERIFY(dialog->isVisible() && !dialog->isBusy());
        QCOMPARE(session().state().phase, SessionPhase::signedIn);

        // The right one: the dialog closes and the server screen's phase follows, without the profile.
        QPointer<ProfileDialog> watched = dialog;
        asked = false;
        answerDialog(QStringLiteral("Delete my account"), &asked, QStringLiteral("carol-password"));
        QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
        QTRY_VERIFY(asked);
        WAIT_FOR(session().state().phase == SessionPhase::chooseServer);
        QCOMPARE(session().state().notice, QStringLiteral("Your account has been deleted."));
        QVERIFY(session().state().profiles.isEmpty());
        // The dialog may be destroyed a little after the phase has changed, hence the wait. From
        // here on only the QPointer may be used, not the plain pointer.
        WAIT_FOR(!watched);
    }
};

// Supplies main() with a QApplication and runs the test slots in the order they are declared,
// which is what keeps the account deletion last.
QTEST_MAIN(AccountViewsTest)
#include "account_views_test.moc"
