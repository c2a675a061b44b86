/*
 * Measures byte ranges and moves them to and from JSON pairs. Reading passes each number through
 * one checked conversion, and a single bad pair fails the whole list, so no partial list is
 * returned. Order, overlap and reversed ends are not checked; a reversed range simply has length
 * 0.
 */
#include "domain/byte_range.h"

#include <limits>

namespace loftbay {

namespace {

// Unsigned is tested first because the library also reports unsigned values as integers;
// 9223372036854775808 would otherwise be converted to a negative number instead of refused.
std::optional<qint64> int64Of(const nlohmann::ordered_json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

} // namespace

qint64 ByteRange::length() const {
    if (end < start)
        return 0;
    // Unsigned difference: fits even when the range spans most of the 64-bit space.
    const quint64 span = static_cast<quint64>(end) - static_cast<quint64>(start);
    constexpr auto max = std::numeric_limits<qint64>::max();
    // The one is added only below the maximum, since adding it there would overflow. [0,1048575]
    // has span 1048575 and length 1048576; [0,9223372036854775807] stays at 9223372036854775807.
    return span >= static_cast<quint64>(max) ? max : static_cast<qint64>(span) + 1;
}

QString ByteRange::toString() const {
    return QLatin1Char('[') + QString::number(start) + QLatin1Char(',') + QString::number(end) + QLatin1Char(']');
}

nlohmann::ordered_json ByteRange::toJson() const {
    return nlohmann::ordered_json::array({start, end});
}

std::optional<ByteRange> ByteRange::fromJson(const nlohmann::ordered_json& value) {
    if (!value.is_array() || value.size() != 2)
        return std::nullopt;
    const auto s = int64Of(value[0]);
    const auto e = int64Of(value[1]);
    if (!s || !e)
        return std::nullopt;
    return ByteRange{*s, *e};
}

nlohmann::ordered_json rangesToJson(const QList<ByteRange>& ranges) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : ranges)
        out.push_back(r.toJson());
    return out;
}

std::optional<QList<ByteRange>> rangesFromJson(const nlohmann::ordered_json& value) {
    if (value.is_null())
        return QList<ByteRange>{};
    if (!value.is_array())
        return std::nullopt;
    QList<ByteRange> out;
    out.reserve(static_cast<qsizetype>(value.size()));
    for (const auto& item : value) {
        const auto r = ByteRange::fromJson(item);
        if (!r)
            return std::nullopt;
        out.append(*r);
    }
    return out;
}

} // namespace loftbay
