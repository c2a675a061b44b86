#include "app/orvu_uploader_app.h"
#include "app/splash.h"
#include "presentation/screens/auth_frame.h"
#include "presentation/screens/server_screen.h"
#include "presentation/state/app_state.h"
#include "support/async.h"
#include "theme/orvu_theme.h"

#include <QDir>
#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using loftbay::test::runTask;

class RootViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;
    // Accepts connections and never answers: restoring a profile of this server stays on the splash.
    QTcpServer m_silent;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<OrvuThemeController> m_theme;

    int m_connections = 0;
    std::optional<int> m_settledAt;

    // A restore is left alone until it waits on the silent server: the stores it read before that are not
    // built to be destroyed with a read in flight.
    void dropState() {
        if (m_settledAt)
            QTRY_VERIFY_WITH_TIMEOUT(m_connections >= *m_settledAt, 30000);
        m_settledAt.reset();
        m_theme.reset();
        m_state.reset();
    }

    AppState& freshState(bool withProfile) {
        dropState();
        QDir(m_config.path()).removeRecursively();
        m_state = std::make_unique<AppState>();
        if (withProfile) {
            const QString server = QStringLiteral("127.0.0.1:%1").arg(m_silent.serverPort());
            runTask(m_state->profileStore().saveAll({Profile{.id = "p-1", .server = server, .email = "a@x.test"}}));
            m_state->profileStore().setActiveId(QStringLiteral("p-1"));
            m_settledAt = m_connections + 1;
        }
        m_theme = std::make_unique<OrvuThemeController>(m_state->branding(), m_state->themeMode());
        return *m_state;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_silent.listen(QHostAddress::LocalHost));
        connect(&m_silent, &QTcpServer::newConnection, this, [this] {
            while (m_silent.hasPendingConnections())
                m_silent.nextPendingConnection()->setParent(&m_silent);
            ++m_connections;
        });
        qputenv("LOFTBAY_CONFIG_DIR", m_config.path().toUtf8());
    }

    void cleanupTestCase() { dropState(); }

    void restoringShowsSplash() {
        AppState& state = freshState(true);
        OrvuUploaderApp root(state);
        root.resize(1000, 700);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));

        QCOMPARE(root.phase(), SessionPhase::restoring);
        auto* splash = qobject_cast<Splash*>(root.currentScreen());
        QVERIFY(splash);
        QVERIFY(splash->isVisible());
        QCOMPARE(splash->size(), root.size());
        QCOMPARE(splash->label()->text(), QString::fromUtf8("Signing in\u2026"));
        QVERIFY(splash->label()->isVisible());
        QVERIFY(splash->indicator()->isVisible());

        // Centred: indicator and text share the vertical middle line of the window, text below.
        const QRect indicator(splash->indicator()->mapTo(splash, QPoint()), splash->indicator()->size());
        const QRect label(splash->label()->mapTo(splash, QPoint()), splash->label()->size());
        QCOMPARE(indicator.center().x(), splash->rect().center().x());
        QVERIFY(qAbs(label.center().x() - splash->rect().center().x()) <= 1);
        QVERIFY(label.top() >= indicator.bottom());
        QVERIFY(qAbs((indicator.top() + label.bottom()) / 2 - splash->rect().center().y()) <= 1);
    }

    void indicatorAnimatesOnlyWhileShown() {
        AppState& state = freshState(true);
        OrvuUploaderApp root(state);
        root.show();
        auto* splash = qobject_cast<Splash*>(root.currentScreen());
        QVERIFY(splash);
        QVERIFY(splash->indicator()->isSpinning());
        root.hide();
        QVERIFY(!splash->indicator()->isSpinning());
        root.show();
        QVERIFY(splash->indicator()->isSpinning());
    }

    // The splash is drawn before anything stored is read; with nothing saved the server screen follows.
    void splashFirstThenTheScreenOfThePhase() {
        AppState& state = freshState(false);
        OrvuUploaderApp root(state);
        QVERIFY(qobject_cast<Splash*>(root.currentScreen()));
        QCOMPARE(root.phase(), SessionPhase::restoring);
        QTRY_VERIFY(qobject_cast<ServerScreen*>(root.currentScreen()));
        QCOMPARE(root.phase(), SessionPhase::chooseServer);
    }

    // What the session controller could not do on its own steps reaches the person at the screen.
    void sessionFailuresBecomeNotices() {
        AppState& state = freshState(false);
        OrvuUploaderApp root(state);
        QTRY_VERIFY(qobject_cast<ServerScreen*>(root.currentScreen()));
        Q_EMIT state.session().failed(QStringLiteral("The profile list could not be written"));
        auto* server = qobject_cast<ServerScreen*>(root.currentScreen());
        QCOMPARE(server->errorBox()->message(), QStringLiteral("The profile list could not be written"));
    }
};

QTEST_MAIN(RootViewTest)
#include "root_view_test.moc"
