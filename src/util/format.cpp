#include "util/format.h"

#include <algorithm>
#include <cmath>

namespace loftbay {

namespace {

// One decimal, correctly rounded. The only values exactly halfway between two tenths are odd multiples of
// 0.25 (x.x5 is otherwise not representable in binary); those round away from zero, the rest to the nearest.
QString oneDecimal(double value) {
    const double quarters = value * 4.0; // exact
    if (std::abs(quarters) < 1e15 && quarters == std::trunc(quarters) && std::fmod(std::abs(quarters), 2.0) == 1.0)
        return QString::number(std::round(value * 10.0) / 10.0, 'f', 1); // value * 10 is exact here
    return QString::number(value, 'f', 1);
}

} // namespace

QString fmtBytes(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    const QString number = unit == 0 ? QString::number(bytes) : oneDecimal(value);
    return number + u' ' + QLatin1String(units[unit]);
}

QString fmtMiB(qint64 bytes) {
    constexpr qint64 mib = 1024 * 1024;
    const qint64 whole = bytes >= 0 ? (bytes + mib / 2) / mib : -((-bytes + mib / 2) / mib);
    return QString::number(whole) + QStringLiteral(" MiB");
}

QString fmtMbps(double megabitsPerSecond) {
    return oneDecimal(megabitsPerSecond) + QStringLiteral(" Mb/s");
}

QString fmtPercent(double fraction) {
    return oneDecimal(fraction * 100.0) + u'%';
}

QString fmtElapsed(std::chrono::milliseconds duration) {
    const qint64 s = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
}

QString fmtDate(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString capText(const QString& text, qsizetype maxBytes) {
    if (text.size() * 3 <= maxBytes)
        return text; // no UTF-16 unit takes more than three bytes
    const QString ellipsis = QStringLiteral("\u2026");
    const qsizetype room = std::max<qsizetype>(0, maxBytes - 3);
    qsizetype bytes = 0;
    qsizetype cut = -1; // where the text is cut once it turns out too long
    for (qsizetype i = 0; i < text.size();) {
        const char16_t unit = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        // A lone surrogate is written as U+FFFD, three bytes.
        const qsizetype size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (cut < 0 && bytes + size > room)
            cut = i;
        bytes += size;
        if (bytes > maxBytes)
            return text.left(cut) + ellipsis;
        i += pair ? 2 : 1;
    }
    return text;
}

} // namespace loftbay
