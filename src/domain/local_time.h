#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace loftbay {

// Dates in stored files: local time with milliseconds and no zone suffix, e.g. 2024-03-05T14:07:09.123.
inline QString toLocalIsoText(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

// Reads an ISO 8601 date-time (a zone suffix written by someone else is honoured) as local time.
inline std::optional<QDateTime> fromIsoText(const QString& text) {
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
}

} // namespace loftbay
