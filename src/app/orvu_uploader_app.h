#pragma once

#include "presentation/state/session_phase.h"

#include <QWidget>
#include <optional>

class QStackedLayout;

namespace loftbay {

class AppState;

// The root view: fills the main window with the one screen that belongs to the session phase. It only
// follows the phase and never changes it.
class OrvuUploaderApp : public QWidget {
    Q_OBJECT

public:
    explicit OrvuUploaderApp(AppState& state, QWidget* parent = nullptr);

    // The phase the shown screen belongs to.
    SessionPhase phase() const;
    QWidget* currentScreen() const;

private:
    // Shows the screen for phase(), replacing the previous one when the phase has changed. Screens are
    // built fresh each time; everything they show comes from the state holders.
    void _rebuild();
    static QWidget* _screenFor(SessionPhase phase);

    AppState& m_state;
    QStackedLayout* m_stack;
    QWidget* m_screen = nullptr;
    std::optional<SessionPhase> m_shownPhase;
};

} // namespace loftbay
