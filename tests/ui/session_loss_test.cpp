// The session ends under every dialog, menu, picker and pop-over of the signed-in window: the program, signed in
// to a real loftbay-portal, opens one of them, the portal ends the session, and the activity poll finds out. The
// sign-in screen must then show with its notice, nothing of the lost session may stay on screen, and the program
// goes on (it signs in again).
#include "presentation/screens/dashboard_screen.h"
#include "presentation/screens/login_screen.h"
#include "presentation/screens/profile_dialog.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/account_menu.h"
#include "presentation/widgets/entries_view.h"
#include "presentation/widgets/file_preview_dialog.h"
#include "presentation/widgets/files_folders_card.h"
#include "presentation/widgets/files_grid_view.h"
#include "presentation/widgets/files_model.h"
#include "presentation/widgets/header_bar.h"
#include "presentation/widgets/header_chip.h"
#include "presentation/widgets/resumable_bar.h"
#include "presentation/widgets/settings_popover.h"
#include "presentation/widgets/tenant_chip.h"
#include "presentation/widgets/upload_files_card.h"
#include "support/async.h"
#include "support/list_rows.h"
#include "support/portal_fixture.h"
#include "support/signed_in_window.h"
#include "support/test_files.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;

// Runs one scenario per named widget. For each row, init opens a window with a fast poll and signs
// in, open() brings up the widget under test, and lostUnderIt ends the session at the portal and
// watches what the window does by itself. The portal is started once and serves all the rows,
// while window and sign-in are new for each. The helpers return null or -1 when their widget or
// row can't be reached, and lostUnderIt turns that into a failure.
class SessionLossTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    // Holds the local file behind the resumable row. The folder lives as long as the test object,
    // so left.txt is written again for each row that needs it.
    QTemporaryDir files;
    SignedInWindow w;

    DashboardScreen* dashboard() const { return w.dashboard(); }
    void signIn() { w.signIn(portal); }

    // The first folder, and the first complete file, of the files card.
    QString keyOf(bool folder) const {
        // The listing decides which entry is used: the first row of the wanted kind wins, and an
        // empty key comes back when there is none.
        const FilesModel* model = dashboard()->filesCard()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if ((model->kindAt(row) == FilesModel::Kind::folder) != folder)
                continue;
            // A folder is taken as it is; a file must also be complete, so that a partly uploaded
            // one is passed over.
            if (folder || model->index(row).data(FilesModel::CompleteRole).toBool())
                return model->keyAt(row);
        }
        return {};
    }

    // A resumable row of a file queued and stopped before it ran; without its local file it offers Locate.
    int resumableRow(bool withoutLocalFile) {
        const QString path = writeTestFile(files.path(), QStringLiteral("left.txt"), randomBytes(100, 7));
        // The selection waits long enough for the stop to come first.
        if (!portal.delayAfterBody(QStringLiteral("select_path"), 1500, 1))
            return -1;
        // The stop has to reach the upload while its selection is still held back by the delay set
        // above. A file that ran through would leave nothing to resume.
        runTask(w.state->dashboard().enqueue({path}));
        runTask(w.state->dashboard().stopUpload());
        // Drops the delay before anything else is asked of the portal, so that what follows runs
        // at normal speed.
        portal.clearFaults();
        if (withoutLocalFile) {
            // The file goes first and the refresh second: the refresh is what lets the list find
            // that the local copy is missing and offer Locate in place of Resume.
            QFile::remove(path);
            runTask(w.state->dashboard().refreshResumables());
        }
        ResumableBar* bar = dashboard()->resumableBar();
        // Looked up again on each try, because the row may not be in the list yet. A negative
        // answer stops the condition below before showsAction is asked about a row that isn't
        // there.
        const auto row = [bar] { return loftbay::test::resumableRow(bar, QStringLiteral("left.txt")); };
        const ResumablesModel::Action offered =
            withoutLocalFile ? ResumablesModel::Action::locate : ResumablesModel::Action::resume;
        // The QTRY macros leave their function with a bare return, which a function returning int
        // can't have, hence the lambda. A timeout therefore ends just the lambda, and this
        // function goes on to return the row as it is, possibly -1.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(row() >= 0 && showsAction(bar, row(), offered), 20000); }();
        return row();
    }

    QWidget* popupOpened() {
        // After a timeout the failure is recorded and null is returned, so a caller must be ready
        // for both.
        [] { QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), 10000); }();
        return QApplication::activePopupWidget();
    }

    // Opens what `what` names and returns the widget that shows it.
    QWidget* open(const QString& what) {
        DashboardScreen* screen = dashboard();
        FilesFoldersCard* card = screen->filesCard();
        if (what == QLatin1String("profile dialog") || what == QLatin1String("delete-account prompt")) {
            screen->header()->showProfile();
            auto* profile = screen->findChild<ProfileDialog*>();
            if (!profile)
                return nullptr;
            // The delete button is clicked next, so the dialog has to be on screen first.
            [profile] { QTRY_VERIFY(profile->isVisible()); }();
            if (what == QLatin1String("profile dialog"))
                return profile;
            // The prompt opens over the profile dialog, which leaves two layers to be taken down.
            // The prompt is the one returned; the dialog beneath is covered by the check of
            // top-level widgets in lostUnderIt.
            QTest::mouseClick(profile->deleteButton(), Qt::LeftButton);
            return popupOpened();
        }
        if (what == QLatin1String("rename prompt")) {
            card->runAction(EntryAction::rename, keyOf(false));
            return popupOpened();
        }
        if (what == QLatin1String("delete prompt")) {
            card->runAction(EntryAction::remove, keyOf(true));
            return popupOpened();
        }
        if (what == QLatin1String("new folder prompt")) {
            QTest::mouseClick(card->createFolderButton(), Qt::LeftButton);
            return popupOpened();
        }
        if (what == QLatin1String("context menu")) {
            EntriesView* view = card->gridView();
            // The event below comes from the keyboard and carries empty positions, so the current
            // index is what ties the menu to a file.
            view->setCurrentIndex(card->model()->index(card->model()->rowOf(keyOf(false))));
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
            QApplication::sendEvent(view->viewport(), &event);
            return popupOpened();
        }
        if (what == QLatin1String("preview")) {
            card->runAction(EntryAction::preview, keyOf(false));
            return screen->findChild<FilePreviewDialog*>();
        }
        if (what == QLatin1String("locate picker")) {
            const int row = resumableRow(true);
            if (row < 0 || !clickAction(screen->resumableBar(), row, ResumablesModel::Action::locate))
                return nullptr;
            // The picker may be created some time after the click, so its appearance is waited for
            // and not assumed.
            [screen] { QTRY_VERIFY(screen->findChild<QFileDialog*>()); }();
            return screen->findChild<QFileDialog*>();
        }
        if (what == QLatin1String("resumable delete prompt")) {
            const int row = resumableRow(false);
            if (row < 0 || !clickAction(screen->resumableBar(), row, ResumablesModel::Action::remove))
                return nullptr;
            return popupOpened();
        }
        if (what == QLatin1String("settings pop-over")) {
            QTest::mouseClick(screen->uploadCard()->settingsButton(), Qt::LeftButton);
            // The pop-over is handed back without a wait; lostUnderIt waits until it is visible.
            return screen->uploadCard()->popover();
        }
        if (what == QLatin1String("account menu")) {
            QTest::mouseClick(screen->header()->accountMenu()->menuButton(), Qt::LeftButton);
            return popupOpened();
        }
        if (what == QLatin1String("tenant menu")) {
            QTest::mouseClick(screen->header()->tenantChip(), Qt::LeftButton);
            return popupOpened();
        }
        // An unknown name ends as "nothing opened", so a new row in the data needs its own branch
        // here.
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        loadOrvuFonts();
        QVERIFY(files.isValid());
        QVERIFY2(portal.start(), qPrintable(portal.errorText()));
    }

    // Qt Test runs this before each data row. Faults are cleared here too, since a row that
    // stopped early may have left its delay in place.
    void init() {
        portal.clearFaults();
        // The poll is what finds out, as in the program; a short one keeps the test short.
        w.open({1280, 860}, DashboardTimings{.pollInterval = 300ms});
        signIn();
    }

    void cleanup() { w.close(); }

    // The names are also the strings open() compares with, so a name changed here must be changed
    // there.
    void lostUnderIt_data() {
        QTest::addColumn<QString>("what");
        for (const char* what : {"profile dialog", "delete-account prompt", "rename prompt", "delete prompt",
                                 "new folder prompt", "context menu", "preview", "locate picker",
                                 "resumable delete prompt", "settings pop-over", "account menu", "tenant menu"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }
    void lostUnderIt() {
        QFETCH(QString, what);
        // A QPointer turns null when its widget is deleted, which is how the test later tells
        // deleted from hidden.
        const QPointer<QWidget> shown = open(what);
        // The waits inside open() sit in lambdas and can't end this function, so a failure there
        // is picked up here before the session is ended.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(shown, "nothing opened");
        QTRY_VERIFY(shown->isVisible());

        QVERIFY(portal.expireSessions());
        // Nothing in the window is touched after the expiry: the next poll must bring the change.
        // The 15 seconds are a ceiling, not the expected time.
        QTRY_VERIFY_WITH_TIMEOUT(w.root->phase() == SessionPhase::signIn, 15000);
        auto* login = qobject_cast<LoginScreen*>(w.root->currentScreen());
        QVERIFY(login && login->isVisible());
        QTRY_COMPARE(login->errorBox()->message(), QStringLiteral("Your session has expired. Please sign in again."));

        // Gone with its screen: not merely hidden, and nothing else of the session is left on screen.
        QTRY_VERIFY(shown.isNull());
        // Hidden top-level widgets are allowed. A visible one other than the main window fails the
        // row and is named by its class.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY2(top == w.window.get() || !top->isVisible(), top->metaObject()->className());
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(!QApplication::activeModalWidget());

        // The program goes on.
        signIn();
        // Checked after the second sign-in, so an error carried over from the lost session would
        // show here.
        QVERIFY(!w.state->dashboard().state().error);
    }
};

QTEST_MAIN(SessionLossTest)
#include "session_loss_test.moc"
