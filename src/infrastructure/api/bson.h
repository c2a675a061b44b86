#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace loftbay {

using Json = nlohmann::json;

// Lenient readers for the portal's JSON values. The portal sends numbers, dates and identifiers in several
// shapes: plain numbers, numeric texts, and its database's extended-JSON wrappers ({"$date": ...},
// {"$numberLong": "..."}, {"$oid": "..."}). These readers take any of them and never throw; an absent value
// (a null pointer, or JSON null) and a value of no usable shape read as the fallback. Numbers outside the
// 64-bit range are clamped to it, and non-finite ones never leak out.

// The member `key` of `object`, or null when `object` is not an object, lacks the key or holds null there.
const Json* field(const Json& object, std::string_view key);

// Integers as they are; reals rounded half away from zero; texts that spell an integer or a finite real;
// extended-JSON maps through bsonMs. Anything else gives the fallback.
qint64 asInt(const Json* value, qint64 fallback = 0);
qint64 asInt(const Json& value, qint64 fallback = 0);

// Numbers as reals, texts that spell a finite real; anything else 0.
double asDouble(const Json* value);
double asDouble(const Json& value);

// Booleans as they are, numbers that are not 0, and exactly the texts "true" and "1".
bool asBool(const Json* value);
bool asBool(const Json& value);

// Milliseconds since the epoch from a number, an integer text, an ISO 8601 date-time text, or a
// {"$date": ...} / {"$numberLong": ...} wrapper (nested ones included).
std::optional<qint64> bsonMs(const Json* value);
std::optional<qint64> bsonMs(const Json& value);

// bsonMs as a local date-time.
std::optional<QDateTime> bsonDate(const Json* value);
std::optional<QDateTime> bsonDate(const Json& value);

// An identifier: a text, the text of an {"$oid": "..."} wrapper, or else the value's JSON text.
std::optional<QString> oidOf(const Json* value);
std::optional<QString> oidOf(const Json& value);

// A text value, or the fallback when the value is absent or not a text.
QString textOr(const Json* value, const QString& fallback = QString());

// The "error" member of an answer as one line of text: a text as it is, any other value as its JSON
// text; none when absent or null.
std::optional<QString> errorTextOf(const Json& object);

} // namespace loftbay
