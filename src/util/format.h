#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>

namespace loftbay {

// Short texts for sizes, rates, fractions, durations and dates, as the cards show them. Values with one
// decimal round to the nearest; a value exactly halfway rounds away from zero.

// "512 B", "1.5 MB": steps of 1024 up to TB; no decimals for bytes, one otherwise.
QString fmtBytes(qint64 bytes);
// Whole mebibytes, halves up: "2 MiB".
QString fmtMiB(qint64 bytes);
// "12.3 Mb/s"
QString fmtMbps(double megabitsPerSecond);
// The fraction times 100: "45.0%".
QString fmtPercent(double fraction);
// "42s", "5m 7s", "2h 0m"; fractions of a second are dropped.
QString fmtElapsed(std::chrono::milliseconds duration);
// "2024-03-07 09:05", in the zone the date-time carries.
QString fmtDate(const QDateTime& when);

// At most about `maxBytes` of UTF-8: a longer text is cut at a character boundary (never inside a surrogate
// pair) and ends with "…". For texts that come from outside, such as a portal's error message.
QString capText(const QString& text, qsizetype maxBytes);

} // namespace loftbay
