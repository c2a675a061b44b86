/*
 * Reads a CSS colour text into a 32-bit ARGB value, or nothing when it is not understood. The text
 * is trimmed, lower-cased and freed of a trailing "!important", then tried as one of a few names,
 * as hex digits after "#", and last as rgb() or rgba(). The helpers rely on that lower-casing.
 */
#include "domain/css_color.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace loftbay {

namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// Digits after "#", already lower-cased.
std::optional<quint32> parseHex(QString digits) {
    // The short forms double each digit: "1af" becomes "11aaff", and "1af8" becomes "11aaff88",
    // which ends up as 0x8811AAFF.
    if (digits.size() == 3 || digits.size() == 4) {
        QString doubled;
        for (QChar c : digits)
            doubled.append(c).append(c);
        digits = doubled;
    }
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    quint32 value = 0;
    for (QChar c : digits) {
        const int v = hexValue(c);
        if (v < 0)
            return std::nullopt;
        value = (value << 4) | quint32(v);
    }
    if (digits.size() == 6)
        return 0xFF000000u | value;
    // rrggbbaa in the text, aarrggbb in the value.
    return (value >> 8) | ((value & 0xFFu) << 24);
}

// A whole number: optional sign and decimal digits, nothing else.
std::optional<long long> wholeNumber(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // At least one digit must follow the sign, and twelve at most keep the sum far inside a long
    // long.
    if (i == text.size() || text.size() - i > 12)
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - '0');
    }
    return negative ? -value : value;
}

// A plain decimal number: optional sign, digits with an optional fraction (".5" and "1." included).
std::optional<double> decimalNumber(const QString& text) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= u'0' && text[i] <= u'9')
            digits = true;
        else if (text[i] == u'.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    if (!digits)
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<quint32> parseFunctional(const QString& text) {
    qsizetype open;
    if (text.startsWith(QLatin1String("rgb(")))
        open = 3;
    else if (text.startsWith(QLatin1String("rgba(")))
        open = 4;
    else
        return std::nullopt;
    if (!text.endsWith(u')'))
        return std::nullopt;
    // Here open is the index of the bracket: "rgb(1,2,3)" has 10 characters, so 5 are taken from
    // index 4, giving "1,2,3".
    const QString inner = text.mid(open + 1, text.size() - open - 2);
    if (inner.isEmpty() || inner.contains(u')'))
        return std::nullopt;
    const QStringList parts = inner.split(u',');
    // Only commas separate, so "rgb(1 2 3)" is a single part and fails. Parts after the fourth are
    // ignored.
    if (parts.size() < 3)
        return std::nullopt;
    quint32 channels[3];
    for (int i = 0; i < 3; ++i) {
        const auto value = wholeNumber(parts[i].trimmed());
        if (!value)
            return std::nullopt;
        // Out-of-range channels are clamped, not refused: 300 becomes 255 and -5 becomes 0.
        channels[i] = quint32(std::clamp<long long>(*value, 0, 255));
    }
    quint32 alpha = 255;
    if (parts.size() >= 4) {
        // An alpha that is not a plain decimal number counts as opaque, while a bad channel
        // rejects the colour. For 0.5 the product is 127.5, which rounds to 128.
        const double fraction = std::clamp(decimalNumber(parts[3].trimmed()).value_or(1.0), 0.0, 1.0);
        alpha = quint32(std::round(fraction * 255.0)); // std::round: halves away from zero
    }
    return (alpha << 24) | (channels[0] << 16) | (channels[1] << 8) | channels[2];
}

} // namespace

std::optional<quint32> parseCssColor(const QString& input) {
    QString text = input.trimmed().toLower();
    static const QLatin1String important("!important");
    if (text.endsWith(important)) {
        text.chop(important.size());
        // Drops the space left before the mark, so that "red !important" matches the name "red".
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
    }

    static const std::pair<QLatin1String, quint32> names[] = {
        {QLatin1String("white"), 0xFFFFFFFFu},       {QLatin1String("black"), 0xFF000000u},
        {QLatin1String("transparent"), 0x00000000u}, {QLatin1String("red"), 0xFFFF0000u},
        {QLatin1String("gray"), 0xFF808080u},        {QLatin1String("grey"), 0xFF808080u},
    };
    for (const auto& [name, value] : names) {
        if (text == name)
            return value;
    }
    if (text.startsWith(u'#'))
        return parseHex(text.mid(1));
    return parseFunctional(text);
}

} // namespace loftbay
