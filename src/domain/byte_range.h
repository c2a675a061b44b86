#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace loftbay {

// A span of bytes in one file, inclusive at both ends: [0,1048575] is the first mebibyte. Ranges are not
// validated when built; end < start means no bytes at all (the completion record of an empty file holds
// [0,-1]). Default-constructed, a range is that empty one.
struct ByteRange {
    qint64 start = 0;
    qint64 end = -1;

    // end - start + 1, never negative and saturated at the largest qint64, so that a range from a
    // corrupt file or a confused server cannot make a byte count shrink or overflow.
    qint64 length() const;
    bool isEmpty() const { return end < start; }

    // "[start,end]", no spaces. Shown to users at the end of an incomplete-upload message, so fixed.
    QString toString() const;

    // [start, end] as a two-element integer array, the shape used by the job file and the portal.
    nlohmann::ordered_json toJson() const;
    // Strict reader: exactly two integers that fit in 64 signed bits, else nothing.
    static std::optional<ByteRange> fromJson(const nlohmann::ordered_json& value);

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

inline size_t qHash(const ByteRange& range, size_t seed = 0) noexcept {
    return qHashMulti(seed, range.start, range.end);
}

// Lists of ranges as arrays of pairs, in list order.
nlohmann::ordered_json rangesToJson(const QList<ByteRange>& ranges);
// Strict reader for stored lists: null reads as an empty list; anything else must be an array of valid
// pairs, otherwise nothing is returned and the caller reports the whole record as unreadable.
std::optional<QList<ByteRange>> rangesFromJson(const nlohmann::ordered_json& value);

} // namespace loftbay

template <> struct std::hash<loftbay::ByteRange> {
    size_t operator()(const loftbay::ByteRange& range) const noexcept { return loftbay::qHash(range); }
};
