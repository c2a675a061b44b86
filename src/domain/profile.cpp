/*
 * Turns saved accounts into JSON text and back, and makes changed copies of them. profilesToText
 * writes one record per profile through Profile::toJson; profilesFromText parses the text and
 * hands each element to Profile::fromJson, which reports an unusable record as none. Keys are
 * written in the order toJson sets them, because the JSON type keeps insertion order. Nothing is
 * shared between calls, so no order among them matters.
 */
#include "domain/profile.h"

#include "domain/local_time.h"
#include "util/bounded_json.h"

#include <chrono>

namespace loftbay {

using Json = nlohmann::ordered_json;

namespace {
Json optionalText(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

QString toQString(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// A string value; none for anything else, null included.
std::optional<QString> stringOrNone(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return toQString(*it);
}
} // namespace

// displayName and lastUsed have no clear flag, so a copy can replace them but never empty them; an
// unset change keeps the current value.
Profile Profile::copyWith(const Changes& changes) const {
    Profile next = *this;
    if (changes.clearPassword)
        next.password.reset();
    else if (changes.password)
        next.password = changes.password;
    if (changes.clearToken)
        next.token.reset();
    else if (changes.token)
        next.token = changes.token;
    if (changes.displayName)
        next.displayName = changes.displayName;
    if (changes.lastUsed)
        next.lastUsed = changes.lastUsed;
    return next;
}

Json Profile::toJson() const {
    Json object = Json::object();
    object["id"] = id.toStdString();
    object["server"] = server.toStdString();
    object["email"] = email.toStdString();
    object["display_name"] = optionalText(displayName);
    object["last_used"] = lastUsed ? Json(lastUsedToText(*lastUsed).toStdString()) : Json(nullptr);
    return object;
}

std::optional<Profile> Profile::fromJson(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    // These checks come first because operator[] on a const JSON object must not be given a
    // missing key, and get<std::string> throws on another type.
    for (const char* key : {"id", "server", "email"}) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
    }
    const auto name = value.find("display_name");
    if (name != value.end() && !name->is_string() && !name->is_null())
        return std::nullopt;

    Profile profile;
    profile.id = toQString(value["id"]);
    profile.server = toQString(value["server"]);
    profile.email = toQString(value["email"]);
    profile.displayName = stringOrNone(value, "display_name");
    // A date that does not parse leaves lastUsed empty and keeps the profile, unlike a
    // display_name of the wrong type, which rejects it.
    if (const auto lastUsed = stringOrNone(value, "last_used"))
        profile.lastUsed = lastUsedFromText(*lastUsed);
    profile.password = stringOrNone(value, "password");
    profile.token = stringOrNone(value, "token");
    return profile;
}

QString newProfileId() {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return QStringLiteral("p-") + QString::number(micros);
}

QString lastUsedToText(const QDateTime& when) {
    return toLocalIsoText(when);
}

std::optional<QDateTime> lastUsedFromText(const QString& text) {
    return fromIsoText(text.trimmed());
}

std::optional<QList<Profile>> profilesFromText(const QString& text) {
    // A failed parse becomes a JSON null, so it leaves through the same not-an-array exit. The
    // text [] passes and gives an empty list, which is distinct from none.
    const Json value = parseBoundedJson<Json>(text.toStdString(), kOrderedJsonLimits).value_or(Json());
    if (!value.is_array())
        return std::nullopt;
    QList<Profile> profiles;
    profiles.reserve(qsizetype(value.size()));
    for (const Json& element : value) {
        auto profile = Profile::fromJson(element);
        if (!profile)
            return std::nullopt;
        profiles.append(std::move(*profile));
    }
    return profiles;
}

QString profilesToText(const QList<Profile>& profiles) {
    Json array = Json::array();
    for (const Profile& profile : profiles)
        array.push_back(profile.toJson());
    return QString::fromStdString(array.dump());
}

} // namespace loftbay
