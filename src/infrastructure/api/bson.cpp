/*
 * Converts loosely typed JSON values into integers, reals, booleans, dates and texts, giving a
 * fallback or none where a value does not fit. The public readers test the JSON type and hand over
 * to small helpers: integerText and realText for numeric texts, roundedReal for reals, msOf for
 * instants. msOf calls itself to unwrap nested objects and serves both bsonMs and the object case
 * of asInt. The overloads taking a reference forward to the pointer forms, so absence is handled
 * in one place. Results do not depend on earlier calls.
 */
#include "infrastructure/api/bson.h"

#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace loftbay {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
// 2^63: the first real that no longer fits a qint64 (the largest qint64 itself is not a double).
constexpr double kTwo63 = 9223372036854775808.0;
// Instants outside the years 1 to 9999 mean nothing to anyone and do not convert to a valid local
// date-time; dates are held inside that span.
constexpr qint64 kFirstDateMs = -62135596800000; // 0001-01-01T00:00:00Z
constexpr qint64 kLastDateMs = 253402300799999;  // 9999-12-31T23:59:59.999Z
// Wrappers inside wrappers are legal but never deep; a hostile nesting must not exhaust the stack.
constexpr int kMaxWrapperDepth = 8;

// Tests the characters directly instead of using std::isspace, whose answer depends on the locale.
// The result is a view into the caller's buffer, not a copy.
std::string_view trimmed(std::string_view s) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// An optional sign and decimal digits, nothing else; values beyond 64 bits are clamped.
std::optional<qint64> integerText(std::string_view s) {
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    // Collected unsigned because 2^63, the magnitude of kMin, does not fit a qint64.
    quint64 magnitude = 0;
    bool overflow = false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = quint64(c - '0');
        // Tests before multiplying, as the product itself would wrap. After an overflow the loop
        // still runs on, so that a later non-digit rejects the text instead of clamping it.
        if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        if (overflow || magnitude > quint64(kMax) + 1)
            return kMin;
        // 2^63 is singled out because negating it as a qint64 would overflow;
        // "-9223372036854775808" takes this path.
        return magnitude == quint64(kMax) + 1 ? kMin : -qint64(magnitude);
    }
    if (overflow || magnitude > quint64(kMax))
        return kMax;
    return qint64(magnitude);
}

// A finite real in decimal or exponent notation with an optional sign; "inf", "nan", hexadecimal forms and
// values beyond the double range are not numbers here.
std::optional<double> realText(std::string_view s) {
    s = trimmed(s);
    // std::from_chars does not accept a leading plus, so it is removed here. A second sign must
    // then be refused, or "+-5" would read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-'))
            return std::nullopt;
    }
    if (s.empty())
        return std::nullopt;
    double value = 0;
    // from_chars stops at the first character it cannot use, so the end is compared to refuse
    // "12px". It also reads "inf" and "nan" successfully, which is why the finite test is needed.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Round half away from zero, clamped to 64 bits; NaN has no integer.
std::optional<qint64> roundedReal(double d) {
    // NaN goes first because both range tests below are false for it and the cast would be
    // undefined. Infinities are caught by those tests and clamped. Halves move outwards: 2.5 gives
    // 3 and -2.5 gives -3.
    if (std::isnan(d))
        return std::nullopt;
    d = std::round(d);
    if (d >= kTwo63)
        return kMax;
    if (d <= -kTwo63)
        return kMin;
    return qint64(d);
}

// Expects an integer value. Unsigned ones are read as such and capped, since those above kMax
// would otherwise come out negative.
qint64 integerOf(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<quint64>();
        return u > quint64(kMax) ? kMax : qint64(u);
    }
    return v.get<qint64>();
}

// The value must be a text, as get_ref throws on any other type. The reference lives only as long
// as `v`.
const std::string& stringOf(const Json& v) {
    return v.get_ref<const std::string&>();
}

// An ISO 8601 date-time as milliseconds since the epoch, rounded down to the millisecond.
std::optional<qint64> isoMs(std::string_view s) {
    QString text = QString::fromUtf8(s.data(), qsizetype(s.size())).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Finer fractions than milliseconds are cut, not rounded: the instant rounds down.
    static const QRegularExpression finerFraction(QStringLiteral(R"(([.,]\d{3})\d+)"));
    // Keeps three digits and drops those after them: "12.3456789" becomes "12.345", and ".9999"
    // becomes ".999" without moving to the next second.
    text.replace(finerFraction, QStringLiteral("\\1"));
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toMSecsSinceEpoch();
}

// `depth` counts the wrappers already opened. {"$date": {"$numberLong": "1700000000000"}} is
// entered at depth 0, 1 and 2, where the text gives the number. An object met at depth
// kMaxWrapperDepth gives none.
std::optional<qint64> msOf(const Json* value, int depth) {
    if (!value || value->is_null())
        return std::nullopt;
    const Json& v = *value;
    if (v.is_number_integer())
        return integerOf(v);
    if (v.is_number_float())
        return roundedReal(v.get<double>());
    if (v.is_string()) {
        const std::string& s = stringOf(v);
        // Tried before the date form, so a text of digits alone is a count of milliseconds: "2024"
        // is 2024 ms after the epoch, not a year.
        if (auto n = integerText(s))
            return n;
        return isoMs(s);
    }
    if (v.is_object() && depth < kMaxWrapperDepth) {
        // "$date" decides alone when present: if its content cannot be read, "$numberLong" beside
        // it is not tried.
        auto date = v.find("$date");
        if (date != v.end())
            return msOf(&*date, depth + 1);
        auto numberLong = v.find("$numberLong");
        if (numberLong != v.end())
            return msOf(&*numberLong, depth + 1);
    }
    return std::nullopt;
}

} // namespace

// The result points into `object` and must not outlive it.
const Json* field(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

qint64 asInt(const Json* value, qint64 fallback) {
    if (!value)
        return fallback;
    const Json& v = *value;
    if (v.is_number_integer())
        return integerOf(v);
    if (v.is_number_float())
        return roundedReal(v.get<double>()).value_or(fallback);
    if (v.is_string()) {
        const std::string& s = stringOf(v);
        // Integers are tried before reals because a double cannot hold every integer above 2^53:
        // "9007199254740993" stays exact here but would lose its last unit through realText. "2.5"
        // fails this test and becomes 3 below.
        if (auto n = integerText(s))
            return *n;
        if (auto d = realText(s))
            return roundedReal(*d).value_or(fallback);
        return fallback;
    }
    if (v.is_object())
        return msOf(&v, 0).value_or(fallback);
    return fallback;
}

qint64 asInt(const Json& value, qint64 fallback) {
    return asInt(&value, fallback);
}

double asDouble(const Json* value) {
    if (!value)
        return 0;
    const Json& v = *value;
    // Must come before the next test, as is_number_integer is also true for unsigned values and
    // those above kMax would then be read as negative.
    if (v.is_number_unsigned())
        return double(v.get<quint64>());
    if (v.is_number_integer())
        return double(v.get<qint64>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? d : 0;
    }
    if (v.is_string())
        return realText(stringOf(v)).value_or(0);
    return 0;
}

double asDouble(const Json& value) {
    return asDouble(&value);
}

bool asBool(const Json* value) {
    if (!value)
        return false;
    const Json& v = *value;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number_unsigned())
        return v.get<quint64>() != 0;
    if (v.is_number_integer())
        return v.get<qint64>() != 0;
    if (v.is_number_float())
        return v.get<double>() != 0.0;
    if (v.is_string()) {
        // The comparison is exact, with no trimming or case folding, so "True" and " 1" are false.
        const std::string& s = stringOf(v);
        return s == "true" || s == "1";
    }
    return false;
}

bool asBool(const Json& value) {
    return asBool(&value);
}

std::optional<qint64> bsonMs(const Json* value) {
    return msOf(value, 0);
}

std::optional<qint64> bsonMs(const Json& value) {
    return msOf(&value, 0);
}

std::optional<QDateTime> bsonDate(const Json* value) {
    const auto ms = bsonMs(value);
    if (!ms)
        return std::nullopt;
    // Clamped before the conversion, so an extreme count such as kMax becomes the last instant of
    // the year 9999.
    return QDateTime::fromMSecsSinceEpoch(std::clamp(*ms, kFirstDateMs, kLastDateMs));
}

std::optional<QDateTime> bsonDate(const Json& value) {
    return bsonDate(&value);
}

std::optional<QString> oidOf(const Json* value) {
    if (!value || value->is_null())
        return std::nullopt;
    const Json& v = *value;
    if (v.is_string())
        return QString::fromStdString(stringOf(v));
    if (v.is_object()) {
        auto oid = v.find("$oid");
        if (oid != v.end() && oid->is_string())
            return QString::fromStdString(stringOf(*oid));
    }
    // Reached by numbers, booleans, arrays and objects without a text "$oid": 42 gives "42" and
    // {"$oid": 5} gives its own JSON text. The replace handler matters because dump otherwise
    // throws on invalid UTF-8; the indent of -1 keeps the result on one line.
    return QString::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<QString> oidOf(const Json& value) {
    return oidOf(&value);
}

QString textOr(const Json* value, const QString& fallback) {
    if (!value || !value->is_string())
        return fallback;
    return QString::fromStdString(stringOf(*value));
}

// Any value but null counts as an error text, so a member holding false gives "false".
std::optional<QString> errorTextOf(const Json& object) {
    const Json* error = field(object, "error");
    if (!error)
        return std::nullopt;
    if (error->is_string())
        return QString::fromStdString(stringOf(*error));
    return QString::fromStdString(error->dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace loftbay
