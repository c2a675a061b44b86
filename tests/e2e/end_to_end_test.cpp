// Loftbay as a user meets it, against a real loftbay-portal: the server screen, connecting, the sign-in screen
// in the portal's branding, signing in and out, dark mode, restarts that restore the session from the stored
// token and then from the stored password, a second profile and the removal of one. Every screen is saved as
// a screenshot, light and dark, into screenshots/ of the build folder.
//
// It drives the real widgets in a real window: on the X display when there is one (scripts/test runs it under
// Xvfb), else on the offscreen platform. Secrets need a Secret Service (scripts/test provides one).
#include "app/orvu_uploader_app.h"
#include "app/splash.h"
#include "presentation/screens/dashboard_screen.h"
#include "presentation/screens/login_screen.h"
#include "presentation/screens/server_screen.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/brand_logo.h"
#include "presentation/widgets/header_bar.h"
#include "presentation/widgets/theme_switch.h"
#include "support/portal_fixture.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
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
    OrvuUploaderApp* root = nullptr;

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
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The program ends: the views go before the holders they read.
    void quit() {
        root = nullptr;
        window.reset();
        theme.reset();
        state.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename Screen> Screen* screen() { return root ? qobject_cast<Screen*>(root->currentScreen()) : nullptr; }

    // Waits until the theme's fade has ended, then saves the window.
    void shot(const QString& name, QWidget* popup = nullptr) {
        QTRY_VERIFY(!theme->isAnimating());
        QTest::qWait(120);
        QImage image = window->grab().toImage();
        if (popup) {
            QPainter p(&image);
            p.fillRect(image.rect(), QColor(0, 0, 0, 90));
            p.drawPixmap(popup->mapToGlobal(QPoint()) - window->mapToGlobal(QPoint()), popup->grab());
        }
        QVERIFY(image.save(shots + QStringLiteral("/e2e-%1.png").arg(name)));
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
        QCOMPARE(screen<DashboardScreen>()->header()->loggedInText().startsWith(QStringLiteral("Logged in as: ")), true);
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
