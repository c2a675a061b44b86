#pragma once

#include "presentation/state/session_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace loftbay {

class BrandingNotifier;
class BrandingService;
class PreferenceStore;
class PortalApi;
class ProfileStore;
class SessionManager;
class ThemeModeNotifier;
struct Branding;

// What the session controller works with; handed in by the application's state container.
struct SessionDependencies {
    ProfileStore* profiles = nullptr;
    PreferenceStore* preferences = nullptr;
    BrandingService* branding = nullptr;
    BrandingNotifier* brandingHolder = nullptr;
    ThemeModeNotifier* themeMode = nullptr;
    // The current session's portal API, or null (the holder follows this controller's session).
    std::function<PortalApi*()> api{};
    // The name the portal shows for this computer's sessions.
    std::function<QString()> deviceName{};
};

// The one state holder that decides who is signed in to which server: restores the last profile at start-up,
// connects to a typed server, signs in, keeps the saved profiles in step with the profile store, switches
// profiles and tenants, signs out and reacts to a portal that no longer accepts the session.
//
// Every SessionManager has exactly one owner: the operation that made it until it becomes part of a Session,
// then that Session. It is closed when the operation fails, when its session is replaced, and when the
// session ends (sign-out, loss, account deleted, its profile removed).
class SessionNotifier : public QObject {
    Q_OBJECT
public:
    explicit SessionNotifier(SessionDependencies dependencies, QObject* parent = nullptr);
    ~SessionNotifier() override;

    const SessionState& state() const { return m_state; }

    // The initial state; restoring the last active profile starts right after, on the event loop.
    const SessionState& build();

    // Each returns a message for the screen, or none.
    QCoro::Task<std::optional<QString>> connectServer(QString text);
    void cancelAdd();
    QCoro::Task<std::optional<QString>> signIn(QString email, QString password);
    QCoro::Task<> switchProfile(QString id);
    // Busy while it runs. Whether the profile's session ends is decided once the portal has answered the
    // logout; a session of another profile is never ended by it.
    QCoro::Task<> removeProfile(QString id);
    QCoro::Task<std::optional<QString>> switchTenant(QString tenantId);
    // Ends the session and forgets the profile's stored password and token. When they cannot be forgotten,
    // the profile is no longer the one signed in at start-up, and `failed` says so.
    QCoro::Task<> signOut();
    // The portal has accepted a new password for that profile: its saved record keeps it for the next automatic
    // sign-in. When it cannot be stored, `failed` says so.
    QCoro::Task<> passwordChanged(QString profileId, QString password);
    QCoro::Task<> sessionLost();
    QCoro::Task<> accountDeleted();
    void backToServer();

Q_SIGNALS:
    void stateChanged(const loftbay::SessionState& state);
    // Failures that are no portal error and have no screen of their own (a store that cannot write, a bootstrap
    // that cannot be read, secrets that a sign-out could not forget); one line for the user, shown as a notice.
    void failed(const QString& message);

private:
    // Marks the controller busy while an operation runs (with `also`, in the same change) and clears the flag
    // when the operation ends, unless it was cleared already with the change that ended it (a new phase) or
    // a later operation has taken it over: that one clears it when it ends.
    class BusyScope {
    public:
        explicit BusyScope(SessionNotifier* owner, SessionState::Changes also = {});
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        QPointer<SessionNotifier> m_owner;
        quint64 m_ticket;
    };

    void _set(const SessionState::Changes& changes);
    std::shared_ptr<SessionManager> _newManager(const QString& server) const;
    QCoro::Task<> _restore();
    QCoro::Task<> _activate(Profile profile, bool startup = false);
    QCoro::Task<> _signedIn(Profile profile, std::shared_ptr<SessionManager> manager, Bootstrap bootstrap);
    QCoro::Task<> _updateProfile(Profile profile);
    QCoro::Task<> _loadBranding(QString server, bool refresh);
    QCoro::Task<> _enrichBranding(std::shared_ptr<SessionManager> manager);
    std::optional<Profile> _profile(const std::optional<QString>& id) const;
    std::optional<Profile> _sessionProfile() const;
    static void _close(const std::shared_ptr<const Session>& session);

    SessionDependencies m_deps;
    SessionState m_state;
    // Counts changes of who is signed in (a session set or ended) and the starts of operations that will
    // change it. An operation that waits compares it with the value it started from before it installs or
    // ends anything: what it waited for belongs to a session that may be gone.
    quint64 m_epoch = 0;
    // The operation that set busy last; only its BusyScope clears it.
    quint64 m_busyTicket = 0;
};

} // namespace loftbay
