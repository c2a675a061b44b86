#include "presentation/state/session_notifier.h"

#include "domain/portal_api.h"
#include "domain/portal_errors.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/branding/branding_service.h"
#include "infrastructure/http/http_types.h"
#include "infrastructure/store/preference_store.h"
#include "infrastructure/store/profile_store.h"
#include "presentation/state/branding_notifier.h"
#include "presentation/state/theme_mode_notifier.h"
#include "util/alive_guard.h"
#include "util/platform_name.h"
#include "util/task.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

namespace loftbay {

Q_LOGGING_CATEGORY(lcSessionState, "loftbay.session.state")

namespace {

const QString kSignInAgain = QStringLiteral("Please sign in again.");
const QString kExpired = QStringLiteral("Your session has expired. Please sign in again.");
const QString kAccountDeleted = QStringLiteral("Your account has been deleted.");
const QString kNotForgotten = QStringLiteral("Signed out, but the saved password could not be removed: ");
constexpr std::chrono::seconds kPortalPageTimeout{20};

} // namespace

SessionState SessionState::copyWith(const Changes& c) const {
    SessionState next = *this;
    if (c.phase)
        next.phase = *c.phase;
    if (c.session)
        next.session = *c.session;
    if (c.profiles)
        next.profiles = *c.profiles;
    if (c.activeProfileId)
        next.activeProfileId = c.activeProfileId;
    if (c.pendingServer)
        next.pendingServer = c.pendingServer;
    if (c.pendingEmail)
        next.pendingEmail = c.pendingEmail;
    if (c.notice)
        next.notice = c.notice;
    if (c.busy)
        next.busy = *c.busy;
    if (c.clearSession)
        next.session.reset();
    if (c.clearActive)
        next.activeProfileId.reset();
    if (c.clearNotice)
        next.notice.reset();
    return next;
}

SessionNotifier::SessionNotifier(SessionDependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    if (!m_deps.deviceName)
        m_deps.deviceName = [] { return loftbay::deviceName(); };
}

SessionNotifier::~SessionNotifier() {
    _close(m_state.session);
}

SessionNotifier::BusyScope::BusyScope(SessionNotifier* owner, SessionState::Changes also)
    : m_owner(owner), m_ticket(++owner->m_busyTicket) {
    also.busy = true;
    owner->_set(also);
}

SessionNotifier::BusyScope::~BusyScope() {
    if (m_owner && m_owner->m_busyTicket == m_ticket && m_owner->m_state.busy)
        m_owner->_set({.busy = false});
}

void SessionNotifier::_set(const SessionState::Changes& changes) {
    const std::shared_ptr<const Session> before = m_state.session;
    m_state = m_state.copyWith(changes);
    if (m_state.session != before)
        ++m_epoch;
    Q_EMIT stateChanged(m_state);
}

void SessionNotifier::_close(const std::shared_ptr<const Session>& session) {
    if (session && session->manager)
        session->manager->close();
}

std::shared_ptr<SessionManager> SessionNotifier::_newManager(const QString& server) const {
    return std::make_shared<SessionManager>(SessionManager::parseServer(server), m_deps.deviceName());
}

std::optional<Profile> SessionNotifier::_profile(const std::optional<QString>& id) const {
    if (!id)
        return std::nullopt;
    for (const Profile& profile : m_state.profiles)
        if (profile.id == *id)
            return profile;
    return std::nullopt;
}

std::optional<Profile> SessionNotifier::_sessionProfile() const {
    return m_state.session ? _profile(m_state.session->profileId) : std::nullopt;
}

const SessionState& SessionNotifier::build() {
    m_state = SessionState{};
    QTimer::singleShot(0, this, [this] { detach(_restore(), "restoring the last profile"); });
    return m_state;
}

QCoro::Task<> SessionNotifier::_restore() {
    const AliveGuard alive(this);
    if (const auto dark = m_deps.preferences->value(preferences::darkMode))
        m_deps.themeMode->set(*dark ? ThemeMode::dark : ThemeMode::light);
    const QList<Profile> profiles = co_await m_deps.profiles->all();
    if (!alive)
        co_return;
    const std::optional<QString> activeId = m_deps.profiles->activeId();
    _set({.profiles = profiles, .activeProfileId = activeId});
    const std::optional<Profile> active = _profile(activeId);
    if (!active) {
        _set({.phase = SessionPhase::chooseServer, .clearActive = true});
        co_return;
    }
    co_await _activate(*active, true);
}

// ---- Server and sign-in ----

QCoro::Task<std::optional<QString>> SessionNotifier::connectServer(QString text) {
    const AliveGuard alive(this);
    QUrl address;
    std::optional<QString> refusal;
    try {
        address = SessionManager::parseServer(text);
    } catch (const PortalError& e) {
        refusal = e.message();
    } catch (const FormatError& e) {
        refusal = e.message();
    }
    if (refusal)
        co_return refusal;

    const QString host = address.host();
    // The server as it is kept: the host, with the port when one was typed.
    const QString server = SessionManager::serverKey(address);
    const BusyScope busy(this, {.clearNotice = true});

    const std::optional<Branding> cached = m_deps.branding->cached(host);
    if (cached)
        m_deps.brandingHolder->set(*cached);

    std::optional<QString> failure;
    std::exception_ptr other;
    try {
        const Branding fresh = co_await m_deps.branding->fetch(address);
        if (alive)
            m_deps.brandingHolder->set(fresh);
    } catch (const HttpError& e) {
        switch (e.kind()) {
        case HttpError::Kind::socket:
        case HttpError::Kind::protocol:
            if (!cached)
                failure = QStringLiteral("Could not reach %1: %2").arg(server, e.message());
            break;
        case HttpError::Kind::tls:
            failure = QStringLiteral("TLS error talking to %1: %2").arg(server, e.message());
            break;
        case HttpError::Kind::timeout:
            if (!cached)
                failure = QStringLiteral("Timed out contacting %1").arg(server);
            break;
        default:
            other = std::current_exception();
        }
    } catch (...) {
        other = std::current_exception();
    }
    if (!alive)
        co_return std::nullopt;
    if (other)
        std::rethrow_exception(other);
    if (failure)
        co_return failure;

    QString email;
    for (const Profile& profile : std::as_const(m_state.profiles)) {
        if (profile.server == server) {
            email = profile.email;
            break;
        }
    }
    _set({.phase = SessionPhase::signIn, .pendingServer = server, .pendingEmail = email, .busy = false});
    co_return std::nullopt;
}

void SessionNotifier::cancelAdd() {
    if (!m_state.session)
        return;
    detach(_loadBranding(m_state.session->server, false), "branding");
    _set({.phase = SessionPhase::signedIn, .clearNotice = true});
}

void SessionNotifier::backToServer() {
    m_deps.brandingHolder->reset();
    _set({.phase = SessionPhase::chooseServer, .clearNotice = true});
}

QCoro::Task<std::optional<QString>> SessionNotifier::signIn(QString email, QString password) {
    if (!m_state.pendingServer) {
        std::optional<QString> refusal = QStringLiteral("Choose a server first");
        co_return refusal;
    }
    const AliveGuard alive(this);
    const QString server = *m_state.pendingServer;
    const std::shared_ptr<SessionManager> manager = _newManager(server);
    const BusyScope busy(this, {.clearNotice = true});
    const QString trimmed = email.trimmed();

    std::optional<QString> failure;
    std::exception_ptr other;
    try {
        const Bootstrap bootstrap = co_await manager->login(trimmed, password);
        if (!alive)
            co_return std::nullopt;
        std::optional<Profile> profile;
        for (const Profile& candidate : std::as_const(m_state.profiles)) {
            if (candidate.server == server && candidate.email.toLower() == trimmed.toLower()) {
                profile = candidate;
                break;
            }
        }
        if (!profile)
            profile = Profile{.id = newProfileId(), .server = server, .email = trimmed};
        const Profile withPassword = profile->copyWith({.password = password});
        co_await _signedIn(withPassword, manager, bootstrap);
        co_return std::nullopt;
    } catch (const PortalError& e) {
        failure = e.message();
    } catch (...) {
        other = std::current_exception();
    }
    manager->close();
    if (!alive)
        co_return std::nullopt;
    if (other)
        std::rethrow_exception(other);
    co_return failure;
}

QCoro::Task<> SessionNotifier::_signedIn(Profile profile, std::shared_ptr<SessionManager> manager,
                                         Bootstrap bootstrap) {
    const AliveGuard alive(this);
    Profile::Changes changes{.displayName = bootstrap.fullName.isEmpty() ? bootstrap.email : bootstrap.fullName,
                             .lastUsed = QDateTime::currentDateTime()};
    if (bootstrap.token)
        changes.token = bootstrap.token;
    const Profile updated = profile.copyWith(changes);
    co_await _updateProfile(updated);
    if (!alive)
        co_return;
    m_deps.profiles->setActiveId(updated.id);

    const std::shared_ptr<const Session> previous = m_state.session;
    auto session = std::make_shared<const Session>(
        Session{.server = updated.server, .bootstrap = bootstrap, .manager = manager, .profileId = updated.id});
    _set({.phase = SessionPhase::signedIn,
          .session = session,
          .activeProfileId = updated.id,
          .pendingServer = updated.server,
          .pendingEmail = updated.email,
          .busy = false,
          .clearNotice = true});
    if (previous && previous->manager != manager)
        _close(previous);
    // The portal's choice wins over the local one for this session, and is not stored locally.
    m_deps.themeMode->set(bootstrap.darkMode ? ThemeMode::dark : ThemeMode::light);
    detach(_enrichBranding(manager), "branding from the signed-in page");
}

QCoro::Task<> SessionNotifier::_activate(Profile profile, bool startup) {
    const AliveGuard alive(this);
    co_await _loadBranding(profile.server, !startup);
    if (!alive)
        co_return;

    std::shared_ptr<SessionManager> manager;
    // Lands on the sign-in screen for this profile with a notice. A session still in the state ends here too,
    // so that no manager is left without an owner.
    auto toSignIn = [this, &manager, &profile](const QString& notice) {
        if (manager)
            manager->close();
        const std::shared_ptr<const Session> previous = m_state.session;
        _set({.phase = SessionPhase::signIn,
              .pendingServer = profile.server,
              .pendingEmail = profile.email,
              .notice = notice,
              .busy = false,
              .clearSession = true});
        _close(previous);
    };

    enum class Failure { none, auth, portal, other } failure = Failure::none;
    QString message;
    try {
        manager = _newManager(profile.server);
        std::optional<Bootstrap> bootstrap;
        if (profile.token) {
            try {
                bootstrap = co_await manager->resume(*profile.token);
            } catch (const AuthError&) {
                // a refused token is tried no further; the password comes next
            }
        }
        if (!alive)
            co_return;
        if (!bootstrap && profile.password)
            bootstrap = co_await manager->login(profile.email, *profile.password);
        if (!alive)
            co_return;
        if (!bootstrap) {
            toSignIn(kSignInAgain);
            co_return;
        }
        // Hold the latest stored secrets: the profile list may have been saved meanwhile.
        co_await _signedIn(profile, manager, *bootstrap);
        if (alive && startup)
            detach(_loadBranding(profile.server, true), "branding");
        co_return;
    } catch (const AuthError& e) {
        failure = Failure::auth;
        message = e.message();
    } catch (const PortalError& e) {
        failure = Failure::portal;
        message = e.message();
    } catch (const std::exception& e) {
        // A bootstrap that cannot be read, a store that cannot write: the user can try again from here.
        failure = Failure::other;
        message = QString::fromUtf8(e.what());
    }
    if (!alive)
        co_return;
    switch (failure) {
    case Failure::auth: {
        bool saved = true;
        QString storeError;
        try {
            co_await _updateProfile(profile.copyWith({.clearPassword = true, .clearToken = true}));
        } catch (const std::exception& e) {
            saved = false;
            storeError = QString::fromUtf8(e.what());
        }
        if (!alive)
            co_return;
        if (!saved)
            Q_EMIT failed(storeError);
        toSignIn(message);
        break;
    }
    case Failure::portal:
        toSignIn(QStringLiteral("Could not reach %1: %2").arg(profile.server, message));
        break;
    case Failure::other:
        toSignIn(message);
        break;
    case Failure::none:
        break;
    }
}

// ---- Profiles and tenants ----

QCoro::Task<> SessionNotifier::switchProfile(QString id) {
    const std::optional<Profile> profile = _profile(id);
    if (!profile)
        co_return;
    if (m_state.session && m_state.session->profileId == id && m_state.phase == SessionPhase::signedIn)
        co_return;
    ++m_epoch; // a tenant switch still waiting for the portal installs nothing now
    const BusyScope busy(this, {.clearNotice = true});
    m_deps.profiles->setActiveId(id);
    _set({.activeProfileId = id});
    co_await _activate(*profile);
}

QCoro::Task<> SessionNotifier::removeProfile(QString id) {
    const AliveGuard alive(this);
    const std::optional<Profile> profile = _profile(id);
    if (!profile)
        co_return;
    // Nothing else starts while the portal hears of the removal: the screens wait for busy to end.
    if (m_state.session && m_state.session->profileId == id)
        ++m_epoch; // the session may end with the profile: a tenant switch under way installs nothing
    const BusyScope busy(this);

    if (profile->token) {
        // Ends the portal session of that profile, as far as the portal lets us; nothing here may stop the removal.
        std::shared_ptr<SessionManager> manager;
        try {
            manager = _newManager(profile->server);
            manager->cookies().set(*profile->token);
            co_await manager->logout();
        } catch (...) {
        }
        if (manager)
            manager->close();
        if (!alive)
            co_return;
    }

    // Decided only now: whether the current session is this profile's may have changed while the portal answered.
    const std::shared_ptr<const Session> session = m_state.session;
    const bool current = session && session->profileId == id;
    QList<Profile> remaining;
    for (const Profile& p : std::as_const(m_state.profiles))
        if (p.id != id)
            remaining.append(p);
    // What is stored now: the profiles other processes saved meanwhile are kept.
    remaining = co_await m_deps.profiles->saveAll(remaining);
    if (!alive)
        co_return;
    _set({.profiles = remaining});

    if (current) {
        _close(session);
        // Only the session that belonged to the profile is ended; one that has replaced it meanwhile stays.
        if (m_state.session == session) {
            std::optional<QString> storeError;
            try {
                m_deps.profiles->setActiveId(std::nullopt);
            } catch (const std::exception& e) {
                storeError = QString::fromUtf8(e.what());
            }
            m_deps.brandingHolder->reset();
            _set({.phase = SessionPhase::chooseServer, .clearSession = true, .clearActive = true});
            if (storeError)
                Q_EMIT failed(*storeError);
        }
    }
}

QCoro::Task<std::optional<QString>> SessionNotifier::switchTenant(QString tenantId) {
    const std::shared_ptr<const Session> session = m_state.session;
    if (!session || m_state.busy)
        co_return std::nullopt;
    if (session->bootstrap.tenant && session->bootstrap.tenant->id == tenantId)
        co_return std::nullopt;
    PortalApi* api = m_deps.api ? m_deps.api() : nullptr;
    if (!api)
        co_return std::nullopt;

    // Anything that changes who is signed in while the portal answers (a sign-out, a profile switch, a lost
    // session, another switch) makes this switch void: its answer is about a session that has gone.
    ++m_epoch;
    const AliveGuard current(this, m_epoch);
    const BusyScope busy(this);
    bool lost = false;
    std::optional<QString> failure;
    try {
        co_await api->selectTenant(tenantId);
        const Bootstrap bootstrap = co_await session->manager->refreshBootstrap();
        // Whoever replaced or ended the session owns its manager and the busy flag from then on.
        if (!current)
            co_return std::nullopt;
        auto next = std::make_shared<const Session>(Session{.server = session->server,
                                                            .bootstrap = bootstrap,
                                                            .manager = session->manager,
                                                            .profileId = session->profileId});
        _set({.session = next, .busy = false});
        co_return std::nullopt;
    } catch (const AuthError&) {
        lost = true;
    } catch (const PortalError& e) {
        failure = QStringLiteral("Could not switch tenant: ") + e.message();
    } catch (const std::exception& e) {
        failure = QStringLiteral("Could not switch tenant: ") + QString::fromUtf8(e.what());
    }
    // A failure that came after the session was replaced or ended says nothing about the current one.
    if (!current)
        co_return std::nullopt;
    if (lost) {
        // The sign-in screen that replaces the dashboard says why; the screen that asked is on its way out.
        co_await sessionLost();
        co_return std::nullopt;
    }
    co_return failure;
}

// ---- Leaving a session ----

QCoro::Task<> SessionNotifier::signOut() {
    const AliveGuard alive(this);
    const std::shared_ptr<const Session> session = m_state.session;
    ++m_epoch;
    const std::optional<Profile> profile = _sessionProfile();
    std::optional<QString> notForgotten;
    if (profile) {
        try {
            co_await _updateProfile(profile->copyWith({.clearPassword = true, .clearToken = true}));
        } catch (const std::exception& e) {
            notForgotten = QString::fromUtf8(e.what());
        }
        if (!alive)
            co_return;
        if (notForgotten) {
            // The stored password and token are still there: the next start must not use them unasked.
            try {
                m_deps.profiles->setActiveId(std::nullopt);
            } catch (const std::exception& e) {
                qCWarning(lcSessionState, "the active profile could not be forgotten: %s", e.what());
            }
        }
    }
    SessionState::Changes changes{
        .phase = SessionPhase::signIn, .busy = false, .clearSession = true, .clearNotice = true};
    if (profile) {
        changes.pendingServer = profile->server;
        changes.pendingEmail = profile->email;
    } else if (session) {
        changes.pendingServer = session->server;
        changes.pendingEmail = session->bootstrap.email;
    }
    changes.clearActive = notForgotten.has_value();
    _set(changes);
    // Told once the sign-in screen is there to show it.
    if (notForgotten)
        Q_EMIT failed(kNotForgotten + *notForgotten);
    if (session) {
        // The screen has changed already; the portal hears of it last.
        try {
            co_await session->manager->logout();
        } catch (...) {
        }
        _close(session);
    }
}

QCoro::Task<> SessionNotifier::passwordChanged(QString profileId, QString password) {
    const AliveGuard alive(this);
    const std::optional<Profile> profile = _profile(profileId);
    if (!profile)
        co_return;
    try {
        co_await _updateProfile(profile->copyWith({.password = password}));
    } catch (const std::exception& e) {
        if (alive)
            Q_EMIT failed(QStringLiteral("The new password could not be saved on this computer: ") +
                          QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> SessionNotifier::sessionLost() {
    const AliveGuard alive(this);
    const std::shared_ptr<const Session> session = m_state.session;
    // A loss reported after the session has ended (or before one began) is about nothing current.
    if (!session)
        co_return;
    ++m_epoch;
    const std::optional<Profile> profile = _sessionProfile();
    if (profile) {
        // The password stays, so that the next activation signs in again without asking.
        try {
            co_await _updateProfile(profile->copyWith({.clearToken = true}));
        } catch (const std::exception& e) {
            if (alive)
                Q_EMIT failed(QString::fromUtf8(e.what()));
        }
        if (!alive)
            co_return;
    }
    // Replaced or ended meanwhile (a sign-out, another profile): whoever did that closes it, and the current
    // session is not the lost one.
    if (m_state.session != session)
        co_return;
    SessionState::Changes changes{
        .phase = SessionPhase::signIn, .notice = kExpired, .busy = false, .clearSession = true};
    if (profile) {
        changes.pendingServer = profile->server;
        changes.pendingEmail = profile->email;
    } else {
        changes.pendingServer = session->server;
        changes.pendingEmail = session->bootstrap.email;
    }
    _set(changes);
    _close(session);
}

QCoro::Task<> SessionNotifier::accountDeleted() {
    const AliveGuard alive(this);
    const std::shared_ptr<const Session> session = m_state.session;
    ++m_epoch;
    const std::optional<Profile> profile = _sessionProfile();
    if (profile) {
        co_await removeProfile(profile->id);
        if (!alive)
            co_return;
    }
    SessionState::Changes changes{.phase = SessionPhase::chooseServer,
                                  .notice = kAccountDeleted,
                                  .busy = false,
                                  .clearSession = true,
                                  .clearActive = true};
    if (session)
        changes.pendingServer = session->server;
    _set(changes);
    _close(session);
}

// ---- Profiles on disk ----

QCoro::Task<> SessionNotifier::_updateProfile(Profile profile) {
    QList<Profile> profiles = m_state.profiles;
    bool replaced = false;
    for (Profile& existing : profiles) {
        if (existing.id == profile.id) {
            existing = profile;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        profiles.append(profile);
    _set({.profiles = profiles});
    const AliveGuard alive(this);
    const QList<Profile> saved = co_await m_deps.profiles->saveAll(profiles);
    // Profiles another process saved meanwhile show up; a later change of this one's own list wins.
    if (alive && m_state.profiles == profiles)
        _set({.profiles = saved});
}

// ---- Branding ----

QCoro::Task<> SessionNotifier::_loadBranding(QString server, bool refresh) {
    const AliveGuard alive(this);
    QUrl address;
    try {
        address = SessionManager::parseServer(server);
    } catch (const std::exception&) {
        co_return;
    }
    const std::optional<Branding> cached = m_deps.branding->cached(address.host());
    if (cached)
        m_deps.brandingHolder->set(*cached);
    if (cached && !refresh)
        co_return;
    try {
        const Branding fresh = co_await m_deps.branding->fetch(address);
        // Only while the user is still on that server; otherwise the result is dropped.
        if (alive && (m_state.pendingServer == server || (m_state.session && m_state.session->server == server)))
            m_deps.brandingHolder->set(fresh);
    } catch (const std::exception& e) {
        qCDebug(lcSessionState, "branding of %s not fetched: %s", qPrintable(server), e.what());
    }
}

QCoro::Task<> SessionNotifier::_enrichBranding(std::shared_ptr<SessionManager> manager) {
    const AliveGuard alive(this);
    try {
        HttpRequest request;
        request.url = manager->resolve(QStringLiteral("/user_main.php")).toEncoded();
        // Capped like the other branding downloads: the first 8 MiB of the page, within the time limit.
        request.headTimeout = kPortalPageTimeout;
        request.bodyTimeout = kPortalPageTimeout;
        request.maxBodyBytes = BrandingService::kMaxDownload;
        request.truncateBody = true;
        request.headers = {{"accept", "text/html"}};
        const QByteArray cookies = manager->cookies().header();
        if (!cookies.isEmpty())
            request.headers.append({"cookie", cookies});
        // The client never follows redirects, and this response's cookies are not stored.
        const HttpResponse response = co_await manager->client().send(std::move(request));
        if (!alive || response.status != 200)
            co_return;
        const QByteArray page = response.body;
        const QUrl server = manager->server();
        if (m_deps.brandingHolder->state().host != server.host())
            co_return;
        const Branding current = m_deps.brandingHolder->state();
        const Branding enriched = co_await m_deps.branding->enrichFromPortal(current, page, server);
        // Still the same server's look, and still this session's?
        if (alive && m_deps.brandingHolder->state().host == server.host() && m_state.session &&
            m_state.session->manager == manager)
            m_deps.brandingHolder->set(enriched);
    } catch (const std::exception& e) {
        qCDebug(lcSessionState, "signed-in page not read for branding: %s", e.what());
    }
}

} // namespace loftbay
