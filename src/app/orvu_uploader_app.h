#pragma once

#include "presentation/state/session_phase.h"

#include <QWidget>
#include <optional>

class QStackedLayout;

namespace loftbay {

class AppState;
struct Branding;

// The root view: fills the main window with the one screen that belongs to the session phase, and keeps the
// window title equal to the branding's application name. It only follows the phase and never changes it.
class OrvuUploaderApp : public QWidget {
    Q_OBJECT

public:
    explicit OrvuUploaderApp(AppState& state, QWidget* parent = nullptr);

    // The phase the shown screen belongs to.
    SessionPhase phase() const;
    QWidget* currentScreen() const;

private:
    // Shows the screen for the session phase, replacing the previous one when the phase has changed. Screens
    // are built fresh each time; everything they show comes from the state holders.
    void _rebuild();
    QWidget* _screenFor(SessionPhase phase);
    void _brandingChanged(const Branding& branding);
    // Keeps a notice for the user and hands it to the shown screen when it can show one.
    void _notice(const QString& notice);
    // Hands the kept notices to the shown screen when it can show them; keeps them otherwise.
    void _deliverNotice();

    AppState& m_state;
    QStackedLayout* m_stack;
    QWidget* m_screen = nullptr;
    std::optional<SessionPhase> m_shownPhase;
    // A notice that no screen has shown yet; shown once, on the next screen that can.
    std::optional<QString> m_pendingNotice;
};

} // namespace loftbay
