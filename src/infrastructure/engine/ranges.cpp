#include "infrastructure/engine/ranges.h"

#include <algorithm>
#include <limits>

namespace loftbay {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Cuts [s, e] (s <= e) into pieces of at most `chunk` bytes, appending them to `out`. The arithmetic never
// goes past e, so ranges ending at the top of the 64-bit space are safe.
void cutInto(QList<ByteRange>& out, qint64 s, qint64 e, qint64 chunk) {
    if (chunk < 1) {
        out.append(ByteRange{s, e});
        return;
    }
    const auto step = static_cast<quint64>(chunk);
    qint64 c = s;
    for (;;) {
        const quint64 rest = static_cast<quint64>(e) - static_cast<quint64>(c); // bytes after c
        if (rest < step) {
            out.append(ByteRange{c, e});
            return;
        }
        // c + chunk - 1 < c + rest = e, so neither sum overflows.
        out.append(ByteRange{c, c + (chunk - 1)});
        c += chunk;
    }
}

} // namespace

QList<ByteRange> splitFile(qint64 size, qint64 chunk) {
    QList<ByteRange> out;
    if (size < 1)
        return out;
    cutInto(out, 0, size - 1, chunk);
    return out;
}

QList<ByteRange> mergeRanges(const QList<ByteRange>& ranges) {
    QList<ByteRange> sorted;
    sorted.reserve(ranges.size());
    // Empty ranges are dropped first: left in, one could sit between two touching ranges and keep them apart
    // depending on how equal starts happen to sort.
    for (const auto& r : ranges) {
        if (!r.isEmpty())
            sorted.append(r);
    }
    std::sort(sorted.begin(), sorted.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });

    QList<ByteRange> out;
    for (const auto& r : std::as_const(sorted)) {
        if (!out.isEmpty()) {
            ByteRange& last = out.last();
            // last.end + 1 >= r.start, written so that last.end == max cannot overflow.
            if (last.end == kMax || last.end + 1 >= r.start) {
                last = ByteRange{last.start, std::max(last.end, r.end)};
                continue;
            }
        }
        out.append(r);
    }
    return out;
}

QList<ByteRange> splitRanges(const QList<ByteRange>& ranges, qint64 chunk) {
    QList<ByteRange> out;
    for (const auto& r : mergeRanges(ranges))
        cutInto(out, r.start, r.end, chunk);
    return out;
}

QList<ByteRange> clipRanges(const QList<ByteRange>& ranges, qint64 size, int* changed) {
    QList<ByteRange> inside;
    int count = 0;
    for (const ByteRange& r : ranges) {
        const ByteRange cut{std::max<qint64>(r.start, 0), std::min<qint64>(r.end, size - 1)};
        if (cut.isEmpty() || !(cut == r))
            ++count;
        if (!cut.isEmpty())
            inside.append(cut);
    }
    if (changed)
        *changed = count;
    return mergeRanges(inside);
}

qint64 coveredBytes(const QList<ByteRange>& ranges) {
    qint64 total = 0;
    for (const auto& r : mergeRanges(ranges)) {
        const qint64 n = r.length();
        if (n > kMax - total)
            return kMax;
        total += n;
    }
    return total;
}

} // namespace loftbay
