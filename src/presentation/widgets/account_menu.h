#pragma once

#include "presentation/widgets/header_chip.h"

#include <QWidget>
#include <functional>

class QMenu;

namespace loftbay {

class AppState;
class OrvuButton;

// The account button and, at full width, the "Logout" button beside it. Its menu is built afresh at every
// opening from the session, the saved profiles and whether an upload runs.
class AccountMenu : public QWidget {
    Q_OBJECT
public:
    AccountMenu(AppState& state, std::function<void()> showProfile, QWidget* parent = nullptr);

    void setCompact(bool compact);
    HeaderChip* menuButton() const { return m_button; }
    OrvuButton* logoutButton() const { return m_logout; }

    // The menu as it opens now; each choosable entry's data is its value ("profile", "tenant:" + id, "switch:"
    // + profile id, "add", "quit", "logout"). The caller owns it.
    QMenu* buildMenu();
    // Runs what the entry with that value does.
    void choose(const QString& value);

private:
    void _open();
    AppState& m_state;
    std::function<void()> m_showProfile;
    HeaderChip* m_button;
    OrvuButton* m_logout;
};

} // namespace loftbay
