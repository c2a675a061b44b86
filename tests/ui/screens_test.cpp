// The server and sign-in screens inside the root view, offscreen, over a real session controller: what the
// fields hold when a screen opens, errors shown and cleared, the busy state, "Cancel" only with a session,
// removing a profile, the focus rules, the window title and the notice shown once. Connecting and signing in
// go to a real loftbay-portal.
#include "app/orvu_uploader_app.h"
#include "presentation/screens/dashboard_screen.h"
#include "presentation/screens/login_screen.h"
#include "presentation/screens/server_screen.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/busy_indicator.h"
#include "presentation/widgets/theme_switch.h"
#include "support/async.h"
#include "support/dialogs.h"
#include "support/portal_fixture.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace loftbay;
using namespace loftbay::test;

namespace {

Profile profile(const QString& id, const QString& server, const QString& email) {
    return Profile{.id = id, .server = server, .email = email};
}

} // namespace

// Each case starts the program with launch(), walks through the screens with connect() and the
// widgets' own keys and clicks, and waits for what arrives later. The portal runs for the whole
// class, so a case that changes its branding has to put it back. The settings folder and the
// program objects are made anew for each case.
class ScreensTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    // Holds the folder that LOFTBAY_CONFIG_DIR points to; replacing it in init() removes the
    // folder of the case before.
    std::unique_ptr<QTemporaryDir> config;
    // The theme controller and the root view are built from parts of this state, so it has to
    // outlive both. Members are destroyed in reverse order, which gives root, theme, state, the
    // same order as in cleanup().
    std::unique_ptr<AppState> state;
    std::unique_ptr<OrvuThemeController> theme;
    std::unique_ptr<OrvuUploaderApp> root;

    // A program start over the profiles given; the root view is the window.
    void launch(const QList<Profile>& profiles = {}, std::optional<QString> activeId = std::nullopt) {
        state = std::make_unique<AppState>();
        // The profiles are written before the root view exists, so that its start finds them.
        // Without an active id a start ends on the server screen even when profiles are saved,
        // which most cases here count on.
        runTask(state->profileStore().saveAll(profiles));
        state->profileStore().setActiveId(activeId);
        theme = std::make_unique<OrvuThemeController>(state->branding(), state->themeMode());
        root = std::make_unique<OrvuUploaderApp>(*state);
        root->setWindowTitle(QStringLiteral("Loftbay"));
        root->resize(1000, 900);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }

    // Gives null both when there is no root view and when another screen is showing, so the result
    // can serve directly as a condition to wait for.
    template <typename Screen> Screen* screen() {
        return root ? qobject_cast<Screen*>(root->currentScreen()) : nullptr;
    }

    ServerScreen* serverScreen() {
        // The wait has a lambda of its own because this method returns a pointer: a bare return
        // inside the macro would leave only the lambda. If the screen never comes, the line below
        // gives null.
        [&] { WAIT_FOR(screen<ServerScreen>()); }();
        return screen<ServerScreen>();
    }

    // Needs the server screen to be showing or on its way, and returns once the sign-in screen has
    // replaced it. Inside this class the name hides QObject::connect, which therefore has to be
    // written in full where a signal is connected.
    LoginScreen* connect(const QString& host) {
        ServerScreen* server = serverScreen();
        server->serverField()->setText(host);
        QTest::keyClick(server->serverField(), Qt::Key_Return);
        [&] { WAIT_FOR(screen<LoginScreen>()); }();
        return screen<LoginScreen>();
    }

private Q_SLOTS:
    void initTestCase() {
        loadOrvuFonts();
        // A failure here makes Qt Test skip the cases, so none of them runs without a portal.
        QVERIFY2(portal.start(), qPrintable(portal.errorText()));
    }

    void init() {
        // Runs before each case and each data row. The variable must be set before launch()
        // creates the AppState, or the stores could use the folder of an earlier case.
        config = std::make_unique<QTemporaryDir>();
        qputenv("LOFTBAY_CONFIG_DIR", config->path().toUtf8());
    }

    void cleanup() {
        // Users go before what they use: the root view holds a reference to the state, and the
        // theme controller was made from its branding and theme mode.
        root.reset();
        theme.reset();
        state.reset();
        // Objects given to deleteLater() normally wait for an event loop. Sending these events now
        // finishes them before the next case starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void serverFieldOnOpen_data() {
        QTest::addColumn<QList<Profile>>("profiles");
        QTest::addColumn<QString>("field");
        QTest::newRow("nothing saved") << QList<Profile>{} << ServerScreen::defaultServerHost;
        // Neither profile is active, and the field takes the server of the last one in the list,
        // so "two.example" wins over "one.example:8443".
        QTest::newRow("last saved server")
            << QList<Profile>{profile("p-1", "one.example:8443", "a@x.test"), profile("p-2", "two.example", "b@x.test")}
            << "two.example";
    }
    void serverFieldOnOpen() {
        QFETCH(QList<Profile>, profiles);
        QFETCH(QString, field);
        launch(profiles);
        ServerScreen* server = serverScreen();
        QCOMPARE(server->serverField()->text(), field);
        QCOMPARE(server->serverField()->placeholderText(), ServerScreen::defaultServerHost);
        QCOMPARE(root->focusWidget(), server->serverField());
        // isVisibleTo() asks whether the box would show if the screen did, so these checks are
        // about the widget's own hidden flag and not about the window.
        QVERIFY(!server->errorBox()->isVisibleTo(server));
        QVERIFY(!server->cancelButton()->isVisibleTo(server));
        // With no saved profiles the whole section is hidden, not just left empty.
        QCOMPARE(server->profilesSection()->isVisibleTo(server), !profiles.isEmpty());
        QCOMPARE(server->profileRows().size(), profiles.size());
        for (qsizetype i = 0; i < profiles.size(); ++i)
            QCOMPARE(server->profileRows()[i]->profile().id, profiles[i].id);
    }

    void serverErrorsShownAndCleared_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "Server name is required";
        // Three spaces get the same message as an empty field, so blanks do not count as a name.
        QTest::newRow("blank") << "   "
                               << "Server name is required";
        QTest::newRow("plain http") << "http://uploads.example.com"
                                    << "Only https servers are supported";
    }
    void serverErrorsShownAndCleared() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        launch();
        ServerScreen* server = serverScreen();
        server->serverField()->setText(typed);
        QTest::mouseClick(server->nextButton(), Qt::LeftButton);
        WAIT_FOR(server->errorBox()->message() == message);
        QVERIFY(server->errorBox()->isVisibleTo(server));
        // The field keeps what was typed; Enter tries again and the box goes until a new message comes.
        QCOMPARE(server->serverField()->text(), typed);
        server->serverField()->setText(portal.host());
        QTest::keyClick(server->serverField(), Qt::Key_Return);
        // Checked without waiting: the old message must be gone as soon as the key press returns,
        // before the portal has had a chance to answer.
        QVERIFY(!server->errorBox()->message());
        WAIT_FOR(screen<LoginScreen>());
    }

    // A server that accepts the connection and never answers keeps the controller busy.
    void busyDisablesEverythingButTheThemeSwitch() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // The sockets are children of the server object, so this list only borrows them; it is
        // kept so that the test can break the connections itself.
        QList<QTcpSocket*> held;
        QObject::connect(&silent, &QTcpServer::newConnection, &silent,
                         [&] { held.append(silent.nextPendingConnection()); });
        launch({profile("p-1", "one.example", "a@x.test")});
        ServerScreen* server = serverScreen();
        server->serverField()->setText(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
        QTest::mouseClick(server->nextButton(), Qt::LeftButton);
        // The busy state lasts until the sockets are aborted below, so the checks that follow do
        // not race against an answer.
        WAIT_FOR(state->session().state().busy);
        QVERIFY(!server->serverField()->isEnabled());
        QVERIFY(!server->nextButton()->isEnabled());
        QVERIFY(server->nextButton()->isBusy());
        QVERIFY(server->nextButton()->indicator()->isVisible());
        // While busy the button shows its indicator in place of the text; "Next" returns at the
        // end of this case.
        QVERIFY(server->nextButton()->text().isEmpty());
        QVERIFY(!server->profileRows().first()->openButton()->isEnabled());
        QVERIFY(!server->profileRows().first()->removeButton()->isEnabled());
        QVERIFY(server->themeSwitch()->toggle()->isEnabled());
        // Enter while busy starts nothing more.
        QTest::keyClick(server->serverField(), Qt::Key_Return);

        // The server goes away: the controller's message lands in the box and everything comes back.
        for (QTcpSocket* socket : held)
            socket->abort();
        // Aborting the sockets ends the request that is under way, and closing the listener means
        // that another attempt would be refused too.
        silent.close();
        WAIT_FOR(!state->session().state().busy);
        // The message is optional and may still be unset while waiting, so an empty string stands
        // in for it. Only the start is compared, as the rest may vary.
        WAIT_FOR(server->errorBox()->message().value_or(QString()).startsWith(QStringLiteral("Could not reach ")));
        QVERIFY(server->serverField()->isEnabled());
        QVERIFY(server->nextButton()->isEnabled());
        QCOMPARE(server->nextButton()->text(), QStringLiteral("Next"));
        QVERIFY(!server->nextButton()->indicator()->isVisible());
        QVERIFY(server->profileRows().first()->openButton()->isEnabled());
    }

    void removeProfileAsksFirst_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("left");
        QTest::newRow("confirmed") << "Remove" << 1;
        QTest::newRow("cancelled") << "Cancel" << 2;
    }
    void removeProfileAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(int, left);
        launch({profile("p-1", "one.example", "a@x.test"), profile("p-2", "two.example", "b@x.test")});
        ServerScreen* server = serverScreen();
        bool asked = false;
        // The answer is prepared before the click because the dialog opens as a result of it. The
        // flag tells that a dialog was really shown.
        answerDialog(answer, &asked);
        QTest::mouseClick(server->profileRows().first()->removeButton(), Qt::LeftButton);
        WAIT_FOR(asked);
        // For "Cancel" there are two rows from the start and this wait passes at once, which is
        // why the wait for the dialog comes first.
        WAIT_FOR(server->profileRows().size() == left);
        // p-2 is last in both rows: after "Remove" it is the only one left, after "Cancel" it
        // still follows p-1. The first row was the one clicked, so this also shows that the right
        // profile went.
        QCOMPARE(server->profileRows().last()->profile().id, QStringLiteral("p-2"));
        // The store is read again so that the screen and the saved list have to agree.
        QCOMPARE(runTask(state->profileStore().all()).size(), left);
    }

    void signInScreenAndItsFocus_data() {
        QTest::addColumn<bool>("known");
        QTest::newRow("new e-mail") << false;
        QTest::newRow("saved e-mail") << true;
    }
    void signInScreenAndItsFocus() {
        QFETCH(bool, known);
        QList<Profile> saved;
        if (known)
            saved.append(profile("p-1", portal.host(), "alice@loftbay.test"));
        launch(saved);
        LoginScreen* login = connect(portal.host());
        QCOMPARE(login->serverText(), portal.host());
        // The saved profile is not active, so the e-mail is filled in because its server matches
        // the host just connected to.
        QCOMPARE(login->emailField()->text(), known ? QStringLiteral("alice@loftbay.test") : QString());
        QVERIFY(login->passwordField()->text().isEmpty());
        // Focus goes to the first field still to be filled: the password when the e-mail is known,
        // otherwise the e-mail.
        QCOMPARE(root->focusWidget(), known ? login->passwordField() : login->emailField());
        QVERIFY(!login->cancelButton()->isVisibleTo(login));
        QVERIFY(!login->errorBox()->isVisibleTo(login));

        // Enter in the e-mail field moves on to the password.
        login->emailField()->setFocus();
        QTest::keyClick(login->emailField(), Qt::Key_Return);
        QCOMPARE(root->focusWidget(), login->passwordField());

        // The password is hidden until the eye shows it.
        QCOMPARE(login->passwordField()->echoMode(), QLineEdit::Password);
        QTest::mouseClick(login->showPasswordButton(), Qt::LeftButton);
        QCOMPARE(login->passwordField()->echoMode(), QLineEdit::Normal);
        QTest::mouseClick(login->showPasswordButton(), Qt::LeftButton);
        QCOMPARE(login->passwordField()->echoMode(), QLineEdit::Password);
    }

    void footerAndTitleFollowTheBranding() {
        launch();
        LoginScreen* login = connect(portal.host());
        const Branding& branding = state->branding().state();
        // An empty host would mean that no portal branding had been loaded, and the comparisons
        // below would then prove little.
        QVERIFY(!branding.host.isEmpty());
        QCOMPARE(login->footerText(), branding.appName + QStringLiteral(" · powered by Loftbay"));
        QCOMPARE(root->windowTitle(), branding.appName);
        // Works on a copy and hands it over with set(), so the open screen and the window title
        // have to follow the change without a new connection.
        Branding renamed = branding;
        renamed.appName = QStringLiteral("Renamed Portal");
        state->branding().set(renamed);
        QCOMPARE(login->appNameText(), QStringLiteral("Renamed Portal"));
        QCOMPARE(root->windowTitle(), QStringLiteral("Renamed Portal"));
        state->branding().reset();
        // After a reset the footer is the product name alone, with no "powered by" after it.
        QCOMPARE(login->footerText(), QStringLiteral("Loftbay"));
        QCOMPARE(root->windowTitle(), QStringLiteral("Loftbay"));
    }

    // A portal whose names hold markup has them shown as the characters they are, never as rich text.
    void markupInTheBrandingIsShownAsText() {
        const QString markup = QStringLiteral("<b>x</b><img src=file:///etc/passwd>");
        QVERIFY(portal.setBranding(
            {{"manifest", true}, {"app_name", markup.toStdString()}, {"login_title", markup.toStdString()}}));
        // The branding is set on the portal before this start, so the names reach the labels by
        // the normal way of connecting.
        launch();
        LoginScreen* login = connect(portal.host());
        QCOMPARE(login->appNameText(), markup);
        QCOMPARE(login->footerText(), markup + QStringLiteral(" · powered by Loftbay"));
        int shown = 0;
        for (const QLabel* label : login->findChildren<QLabel*>()) {
            if (!label->text().contains(QStringLiteral("<b>")))
                continue;
            ++shown;
            // QLabel guesses the format from the text by default and would render this one as rich
            // text, so each label that shows a portal name has to be set to plain text.
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        // Without a minimum the loop would also pass if no label held the markup at all.
        QVERIFY(shown >= 3); // name, title, footer
        // The window is named after the portal, "[*]" (Qt's unsaved-changes mark) included.
        QVERIFY(portal.setBranding({{"manifest", true}, {"app_name", "Acme [*] Files"}}));
        launch();
        connect(portal.host());
        // Read from the native window, because Qt removes a single "[*]" from the title only on
        // the way there; windowTitle() would return the string as it was set.
        QCOMPARE(root->windowHandle()->title(), QStringLiteral("Acme [*] Files"));
        // The portal is shared, so the empty branding is put back for the cases that follow.
        QVERIFY(portal.setBranding(nlohmann::json::object()));
    }

    void signInErrorsBusyAndCancel() {
        launch();
        LoginScreen* login = connect(portal.host());
        login->emailField()->setText(QStringLiteral("  alice@loftbay.test "));
        login->passwordField()->setText(QStringLiteral("wrong"));
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        WAIT_FOR(login->errorBox()->message().has_value());
        // The rejected password must not be repeated in the message on screen.
        QVERIFY(!login->errorBox()->message()->contains(QStringLiteral("wrong")));

        // A slow answer: busy, every input off but the theme switch; the new attempt cleared the old message.
        QVERIFY(portal.delayAfterBody(QStringLiteral("/api/login.php"), 1500));
        login->passwordField()->setText(QStringLiteral("alice-password"));
        QTest::mouseClick(login->signInButton(), Qt::LeftButton);
        // Busy has to be set before the click returns, so there is no wait here. The delayed
        // answer keeps that state in place for the checks below.
        QVERIFY(state->session().state().busy);
        QVERIFY(!login->errorBox()->message());
        QVERIFY(!login->emailField()->isEnabled());
        QVERIFY(!login->passwordField()->isEnabled());
        QVERIFY(!login->changeButton()->isEnabled());
        QVERIFY(login->signInButton()->isBusy());
        QVERIFY(login->themeSwitch()->toggle()->isEnabled());
        WAIT_FOR(screen<DashboardScreen>());
        // The e-mail was trimmed.
        QCOMPARE(state->session().state().pendingEmail, QStringLiteral("alice@loftbay.test"));

        // With a session both screens offer "Cancel", which goes back to it.
        state->session().backToServer();
        ServerScreen* server = serverScreen();
        QVERIFY(server->cancelButton()->isVisibleTo(server));
        // The pointer is fetched again because the sign-in screen used earlier was replaced when
        // the dashboard came up.
        login = connect(portal.host());
        QVERIFY(login->cancelButton()->isVisibleTo(login));
        QTest::mouseClick(login->cancelButton(), Qt::LeftButton);
        // The dashboard returns without a password being typed, so going back to the server screen
        // and connecting again did not end the session.
        WAIT_FOR(screen<DashboardScreen>());
    }

    // The secret store's notice waits through the splash and shows on the first screen that can show it,
    // once.
    void storeNoticeShownOnce() {
        launch();
        const QString notice = SecretStore::memoryOnlyNotice;
        // The test emits the signal itself, so the case does not depend on which secret storage
        // the machine offers.
        Q_EMIT state->secretStore().noticeChanged(notice);
        ServerScreen* server = serverScreen();
        QCOMPARE(server->errorBox()->message(), notice);
        LoginScreen* login = connect(portal.host());
        // The server screen has already shown the notice, so the next screen must open without it.
        QVERIFY(!login->errorBox()->message());
    }
};

QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
