#pragma once

// The program's window as a user has it, signed in to a real loftbay-portal: the application state on a config
// folder of its own, the theme, and the root widget that switches screens, in a window of the given size. For the
// window tests (header-only: only they link the views).
#include "app/orvu_uploader_app.h"
#include "presentation/screens/dashboard_screen.h"
#include "presentation/state/app_state.h"
#include "support/async.h"
#include "support/portal_fixture.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

namespace loftbay::test {

class SignedInWindow {
public:
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<AppState> state;
    std::unique_ptr<OrvuThemeController> theme;
    std::unique_ptr<QWidget> window;
    OrvuUploaderApp* root = nullptr;

    // Opens the window (its screen is the one the session calls for); `timings` shortens the dashboard's poll.
    void open(QSize size, std::optional<DashboardTimings> timings = std::nullopt) {
        config = std::make_unique<QTemporaryDir>();
        qputenv("LOFTBAY_CONFIG_DIR", config->path().toUtf8());
        state = std::make_unique<AppState>();
        if (timings)
            state->setDashboardTimings(*timings);
        theme = std::make_unique<OrvuThemeController>(state->branding(), state->themeMode());
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root = new OrvuUploaderApp(*state, window.get());
        layout->addWidget(root);
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Signs in to `portal` as the seed's user and waits for the dashboard's first listing.
    void signIn(PortalFixture& portal) {
        SessionNotifier& session = state->session();
        WAIT_FOR(!session.state().busy && session.state().phase != SessionPhase::restoring);
        if (session.state().phase == SessionPhase::chooseServer)
            QCOMPARE(runTask(session.connectServer(portal.host())), std::nullopt);
        QCOMPARE(runTask(session.signIn(kSeedEmail, kSeedPassword)), std::nullopt);
        WAIT_FOR(dashboard() && dashboard()->isVisible());
        WAIT_FOR(!state->dashboard().state().loading);
    }

    DashboardScreen* dashboard() const {
        return root ? qobject_cast<DashboardScreen*>(root->currentScreen()) : nullptr;
    }

    // Everything goes, the window first, and what was deleted later with it.
    void close() {
        root = nullptr;
        window.reset();
        theme.reset();
        state.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        config.reset();
    }
};

} // namespace loftbay::test
