#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace loftbay {

// One saved server account. Identified by `id` alone; `id`, `server` and `email` never change.
struct Profile {
    // "p-" and the microseconds since 1970-01-01 UTC when the profile was made.
    QString id{};
    // The portal's host, plus ":" and the port when one was typed, so that a portal on another port than
    // 443 can be signed in to again from the saved profile.
    QString server{};
    QString email{};
    // Both live in the protected credential store, never in the stored record.
    std::optional<QString> password{};
    std::optional<QString> token{};
    std::optional<QString> displayName{};
    std::optional<QDateTime> lastUsed{};

    struct Changes {
        std::optional<QString> password{};
        std::optional<QString> token{};
        std::optional<QString> displayName{};
        std::optional<QDateTime> lastUsed{};
        // A clear flag wins over a new value given for the same field.
        bool clearPassword = false;
        bool clearToken = false;
    };
    Profile copyWith(const Changes& changes) const;

    // The stored record: never carries the password or the token.
    nlohmann::ordered_json toJson() const;
    // None when the value is not a stored profile: not an object, "id", "server" or "email" missing or not a
    // string, or "display_name" neither a string nor null. "password" and "token" are taken when present, as
    // earlier versions kept them in the record.
    static std::optional<Profile> fromJson(const nlohmann::ordered_json& value);

    bool operator==(const Profile&) const = default;
};

// A new profile id for the current moment.
QString newProfileId();

// "last_used" as stored: ISO 8601 in local time with fractional seconds.
QString lastUsedToText(const QDateTime& when);
// None when the text is not an ISO 8601 date and time. The result is in local time.
std::optional<QDateTime> lastUsedFromText(const QString& text);

// The stored profile list, read whole or not at all: none when the text is not JSON, not an array, or any
// element is not a stored profile.
std::optional<QList<Profile>> profilesFromText(const QString& text);
QString profilesToText(const QList<Profile>& profiles);

} // namespace loftbay
