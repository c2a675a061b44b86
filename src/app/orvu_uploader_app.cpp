#include "app/orvu_uploader_app.h"

#include "app/splash.h"
#include "presentation/state/app_state.h"

#include <QStackedLayout>

namespace loftbay {

OrvuUploaderApp::OrvuUploaderApp(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_stack(new QStackedLayout(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
    _rebuild();
}

SessionPhase OrvuUploaderApp::phase() const {
    // The session controller in m_state will own the phase; until it is there the process stays in the
    // controller's first phase, the restore at start-up.
    return SessionPhase::restoring;
}

QWidget* OrvuUploaderApp::currentScreen() const {
    return m_screen;
}

void OrvuUploaderApp::_rebuild() {
    const SessionPhase now = phase();
    if (m_shownPhase == now) {
        return;
    }
    QWidget* next = _screenFor(now);
    if (!next) {
        return;
    }
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (m_screen) {
        m_stack->removeWidget(m_screen);
        m_screen->deleteLater();
    }
    m_screen = next;
    m_shownPhase = now;
}

QWidget* OrvuUploaderApp::_screenFor(SessionPhase phase) {
    switch (phase) {
    case SessionPhase::restoring:
        return new Splash;
    case SessionPhase::chooseServer:
    case SessionPhase::signIn:
    case SessionPhase::signedIn:
        // The server, sign-in and dashboard screens come with the session controller that leads to them.
        return nullptr;
    }
    return nullptr;
}

} // namespace loftbay
