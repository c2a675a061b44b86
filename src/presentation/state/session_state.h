#pragma once

#include "domain/models.h"
#include "domain/profile.h"
#include "presentation/state/session_phase.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

namespace loftbay {

// Who is signed in to which server, and what the sign-in screens show. Immutable: every change is a copyWith.
//
// The session is shared, never copied: holders that follow the current session (the portal API, the
// dashboard) rebuild exactly when this pointer changes.
struct SessionState {
    SessionPhase phase = SessionPhase::restoring;
    std::shared_ptr<const Session> session{};
    QList<Profile> profiles{};
    std::optional<QString> activeProfileId{};
    // The server the sign-in screen signs in to; also the server of the current or last session.
    std::optional<QString> pendingServer{};
    std::optional<QString> pendingEmail{};
    // Why the user landed on the server or sign-in screen, shown there once.
    std::optional<QString> notice{};
    bool busy = false;

    // A clear flag wins over a value given for the same field. phase, profiles, pendingServer, pendingEmail
    // and busy can be replaced but never set back to none.
    struct Changes {
        std::optional<SessionPhase> phase{};
        std::optional<std::shared_ptr<const Session>> session{};
        std::optional<QList<Profile>> profiles{};
        std::optional<QString> activeProfileId{};
        std::optional<QString> pendingServer{};
        std::optional<QString> pendingEmail{};
        std::optional<QString> notice{};
        std::optional<bool> busy{};
        bool clearSession = false;
        bool clearActive = false;
        bool clearNotice = false;
    };
    SessionState copyWith(const Changes& changes) const;

    bool operator==(const SessionState&) const = default;
};

} // namespace loftbay

Q_DECLARE_METATYPE(loftbay::SessionState)
