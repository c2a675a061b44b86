#include "util/format.h"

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

} // namespace loftbay
