#include "app/orvu_uploader_app.h"

#include "app/splash.h"
#include "presentation/screens/dashboard_screen.h"
#include "presentation/screens/login_screen.h"
#include "presentation/screens/server_screen.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/plain_text.h"

#include <QStackedLayout>

namespace loftbay {

OrvuUploaderApp::OrvuUploaderApp(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_stack(new QStackedLayout(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Reading the session controller for the first time starts restoring the last profile.
    SessionNotifier& session = state.session();
    connect(&session, &SessionNotifier::stateChanged, this, [this](const SessionState& s) {
        if (s.phase != m_shownPhase)
            _rebuild();
    });
    connect(&state.branding(), &BrandingNotifier::changed, this, &OrvuUploaderApp::_brandingChanged);
    SecretStore& secrets = state.secretStore();
    m_pendingNotice = secrets.notice();
    connect(&secrets, &SecretStore::noticeChanged, this, &OrvuUploaderApp::_notice);
    // Failures of the session controller's own steps (a store that cannot write, secrets a sign-out could not
    // forget) have no screen of their own: they become a notice of the screen shown.
    connect(&session, &SessionNotifier::failed, this, &OrvuUploaderApp::_notice);
    _rebuild();
}

SessionPhase OrvuUploaderApp::phase() const {
    return m_state.session().state().phase;
}

QWidget* OrvuUploaderApp::currentScreen() const {
    return m_screen;
}

void OrvuUploaderApp::_brandingChanged(const Branding& branding) {
    // The title is not touched before the first change: main() names the window after the product.
    if (QWidget* top = window())
        top->setWindowTitle(plainWindowTitle(branding.appName));
}

void OrvuUploaderApp::_rebuild() {
    const SessionPhase now = phase();
    if (m_shownPhase == now) {
        return;
    }
    QWidget* next = _screenFor(now);
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (m_screen) {
        // The old screen may be in the middle of one of its own slots (a click that signed in).
        m_stack->removeWidget(m_screen);
        m_screen->hide();
        // Its dialogs, menus, pickers and pop-overs are its children and go with it; they leave the screen now,
        // not when it is deleted: nothing of the session that ended stays in front of the next screen.
        for (QWidget* child : m_screen->findChildren<QWidget*>())
            if (child->isWindow() && child->isVisible())
                child->hide();
        m_screen->deleteLater();
    }
    m_screen = next;
    m_shownPhase = now;
    _deliverNotice();
}

void OrvuUploaderApp::_notice(const QString& notice) {
    m_pendingNotice = m_pendingNotice ? *m_pendingNotice + QLatin1Char('\n') + notice : notice;
    _deliverNotice();
}

void OrvuUploaderApp::_deliverNotice() {
    if (!m_pendingNotice)
        return;
    if (auto* server = qobject_cast<ServerScreen*>(m_screen)) {
        server->addNotice(*m_pendingNotice);
    } else if (auto* login = qobject_cast<LoginScreen*>(m_screen)) {
        login->addNotice(*m_pendingNotice);
    } else if (auto* dashboard = qobject_cast<DashboardScreen*>(m_screen)) {
        dashboard->showNotice(*m_pendingNotice);
    } else {
        return;
    }
    m_pendingNotice.reset();
}

QWidget* OrvuUploaderApp::_screenFor(SessionPhase phase) {
    switch (phase) {
    case SessionPhase::restoring:
        return new Splash;
    case SessionPhase::chooseServer:
        return new ServerScreen(m_state);
    case SessionPhase::signIn:
        return new LoginScreen(m_state);
    case SessionPhase::signedIn:
        return new DashboardScreen(m_state);
    }
    return new Splash;
}

} // namespace loftbay
