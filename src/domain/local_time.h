#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace loftbay {

// Dates in stored files: local time with milliseconds and no zone suffix, e.g. 2024-03-05T14:07:09.123.
inline QString toLocalIsoText(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

// Reads an ISO 8601 date-time (a zone suffix written by someone else is honoured) as local time. None when the
// local time falls outside the years 1 to 9999: a zone suffix can carry 9999-12-31T23:59 into the year 10000,
// which toLocalIsoText would write as a text that no later read accepts.
inline std::optional<QDateTime> fromIsoText(const QString& text) {
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    const QDateTime local = parsed.toLocalTime();
    const int year = local.date().year();
    if (year < 1 || year > 9999)
        return std::nullopt;
    return local;
}

} // namespace loftbay
