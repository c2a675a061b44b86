/*
 * Builds the extended JSON wrappers and converts between millisecond timestamps and ISO text.
 * Times are milliseconds since the Unix epoch, in UTC throughout. dateIsoJson formats through
 * isoText, and parseIsoText turns such text back into milliseconds.
 */
#include "ejson.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace loftbay::portal {

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

nlohmann::ordered_json oidJson(const std::string& hex) {
    return {{"$oid", hex}};
}

nlohmann::ordered_json dateLongJson(std::int64_t ms) {
    return {{"$date", {{"$numberLong", std::to_string(ms)}}}};
}

nlohmann::ordered_json dateIsoJson(std::int64_t ms) {
    return {{"$date", isoText(ms)}};
}

nlohmann::ordered_json longJson(std::int64_t value) {
    // Both bounds are inclusive: 2147483647 stays a plain number, 2147483648 becomes
    // {"$numberLong": "2147483648"}.
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
        return value;
    return {{"$numberLong", std::to_string(value)}};
}

std::string isoText(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1
    // ms, corrected to -1 s and 999 ms, hence 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

std::optional<std::int64_t> parseIsoText(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    int consumed = 0;
    // %n counts the characters read; demanding 19 refuses shortened fields such as a one-digit
    // month and makes substr(19) below valid.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    std::string_view rest = text.substr(19);
    // ".250Z" gives 250 and leaves "Z" for the check below.
    if (rest.size() == 5 && rest[0] == '.') {
        for (char c : rest.substr(1, 3)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            millis = millis * 10 + (c - '0');
        }
        rest = rest.substr(4);
    }
    if (rest != "Z" || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&utc)) * 1000 + millis;
}

} // namespace loftbay::portal
