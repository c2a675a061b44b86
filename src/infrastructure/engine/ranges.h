#pragma once

#include "domain/byte_range.h"

#include <QList>

namespace loftbay {

// Pure helpers over lists of inclusive byte ranges. None of them changes its input. Chunk sizes are
// positive; a chunk size below 1 is treated as "no limit" rather than looping forever.

// The chunks of a file of `size` bytes: [0,chunk-1], [chunk,2*chunk-1], ..., the last one holding the
// remainder. An empty (or negative) size has no chunks.
QList<ByteRange> splitFile(qint64 size, qint64 chunk);

// The union of `ranges` as disjoint ranges in ascending order, with touching ranges joined ([0,3] and
// [4,7] become [0,7]). Empty ranges (end < start) cover nothing and are left out.
QList<ByteRange> mergeRanges(const QList<ByteRange>& ranges);

// The union of `ranges` cut into pieces of at most `chunk` bytes. Each merged range is cut from its own
// start, so a piece may straddle the seam between two touching input ranges.
QList<ByteRange> splitRanges(const QList<ByteRange>& ranges, qint64 chunk);

// The portal's ranges made safe for a file of `size` bytes: each cut to [0, size-1], those with nothing left
// inside the file (negative, reversed, empty, wholly past the end) dropped, the rest merged. `changed`, when
// given, counts the ranges that were dropped or cut.
QList<ByteRange> clipRanges(const QList<ByteRange>& ranges, qint64 size, int* changed = nullptr);

// Number of distinct bytes in the union of `ranges`; overlaps count once. Saturates at the largest qint64.
qint64 coveredBytes(const QList<ByteRange>& ranges);

} // namespace loftbay
