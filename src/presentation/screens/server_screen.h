#pragma once

#include "domain/profile.h"
#include "presentation/screens/auth_frame.h"
#include "presentation/widgets/icon_button.h"
#include "presentation/widgets/orvu_button.h"

#include <QCoroTask>
#include <QList>
#include <optional>

class QLineEdit;

namespace loftbay {

class AppState;
struct SessionState;

// One saved profile on the server screen: its name, e-mail and server, "Open" and a remove button. It holds no
// state; the screen decides what the buttons do.
class ProfileRow : public QFrame {
    Q_OBJECT
public:
    ProfileRow(const Profile& profile, bool busy, std::function<void()> onOpen, std::function<void()> onRemove,
               QWidget* parent = nullptr);

    const Profile& profile() const { return m_profile; }
    void setBusy(bool busy);
    OrvuButton* openButton() const { return m_open; }
    QAbstractButton* removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Profile m_profile;
    OrvuButton* m_open;
    IconButton* m_remove;
};

// The first screen for a new server: the portal's address, and the saved profiles to open or forget. Every
// action is an operation of the session controller; the screen only shows what comes back.
class ServerScreen : public AuthFrame {
    Q_OBJECT
public:
    // The hint and first text of the server field when nothing else is known.
    static inline const QString defaultServerHost = QStringLiteral("uploads.example.com");

    explicit ServerScreen(AppState& state, QWidget* parent = nullptr);

    // Adds a line to the error box (a notice that arrives while the screen is shown).
    void addNotice(const QString& notice);

    QLineEdit* serverField() const;
    SubmitButton* nextButton() const { return m_next; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    ErrorBox* errorBox() const { return m_error; }
    QList<ProfileRow*> profileRows() const { return m_rows; }
    QWidget* profilesSection() const { return m_profilesSection; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _next();
    QCoro::Task<> _connect(QString text);
    QCoro::Task<> _confirmRemove(Profile profile);
    QCoro::Task<> _remove(QString id);
    QCoro::Task<> _open(QString id);
    void _follow(const SessionState& state);
    void _showProfiles(const QList<Profile>& profiles, bool busy);

    AppState& m_state;
    InputBox* m_server;
    ErrorBox* m_error;
    SubmitButton* m_next;
    LinkButton* m_cancel;
    QWidget* m_profilesSection;
    QVBoxLayout* m_rowsLayout;
    QList<ProfileRow*> m_rows;
    QList<Profile> m_shownProfiles;
    bool m_focused = false;
};

} // namespace loftbay
