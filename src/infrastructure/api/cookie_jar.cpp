/*
 * Turns Set-Cookie lines into name and value pairs, keeps the latest value for each name, and
 * joins them into one request header value. A line passes through Cookie::fromSetCookie, which
 * gives its expiry text to parseCookieDate, and then through absorb, which adds, replaces or
 * removes the entry. m_entries is the shared state; absorb and set look a name up before
 * appending, so neither adds it twice. The expiry is judged once, in absorb, and is not stored
 * with the entry.
 */
#include "infrastructure/api/cookie_jar.h"

#include <QRegularExpression>

namespace loftbay {

// Each slot is filled once, by the first token that fits. In "Wed, 09 Jun 2021 10:18:14 GMT",
// "Wed" and "GMT" fit nothing and are passed over. The zone is never read; the result is taken as
// UTC.
std::optional<QDateTime> parseCookieDate(const QString& text) {
    // Token-based, in the spirit of RFC 6265 section 5.1.1: find a time, a day, a month name and a year
    // among the tokens, whatever their order and separators.
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\-/]+"));
    static const QStringList months{"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    int day = -1, month = -1, year = -1, h = -1, m = -1, s = -1;
    for (const QString& token : text.split(separators, Qt::SkipEmptyParts)) {
        if (h < 0 && token.count(u':') == 2) {
            const QStringList hms = token.split(u':');
            bool ok1, ok2, ok3;
            // Two colons guarantee three pieces, so the indexes are in range. Only two characters
            // of the seconds are read, which drops a fraction.
            const int hh = hms[0].toInt(&ok1), mm = hms[1].toInt(&ok2), ss = hms[2].left(2).toInt(&ok3);
            if (ok1 && ok2 && ok3) {
                h = hh, m = mm, s = ss;
                continue;
            }
        }
        if (month < 0 && token.size() >= 3) {
            const int idx = months.indexOf(token.left(3).toLower());
            if (idx >= 0) {
                month = idx + 1;
                continue;
            }
        }
        bool ok = false;
        const int number = token.toInt(&ok);
        if (!ok)
            continue;
        // The day has first claim on a short number and the year takes the next: "21 Jun 09" is
        // day 21 and year 9, which becomes 2009 below.
        if (day < 0 && token.size() <= 2 && number >= 1 && number <= 31)
            day = number;
        else if (year < 0 && (token.size() == 2 || token.size() == 4))
            year = number;
    }
    if (day < 0 || month < 0 || year < 0 || h < 0)
        return std::nullopt;
    // Two-digit years turn at 70: 69 becomes 2069, while 70 becomes 1970.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    // The tokens were checked one by one; this catches bad combinations such as 31 February, and
    // times such as 25:00:00.
    const QDate date(year, month, day);
    const QTime time(h, m, s);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

std::optional<Cookie> Cookie::fromSetCookie(const QByteArray& line) {
    const QList<QByteArray> parts = line.split(';');
    const QByteArray& pair = parts.first();
    // Splits at the first equals sign only, so "sid=a=b" keeps "a=b" as its value. A line with no
    // sign, or nothing before it, is no cookie.
    const int eq = pair.indexOf('=');
    if (eq <= 0)
        return std::nullopt;
    Cookie cookie;
    cookie.name = QString::fromUtf8(pair.left(eq).trimmed());
    if (cookie.name.isEmpty())
        return std::nullopt;
    QByteArray value = pair.mid(eq + 1).trimmed();
    // The length test keeps a value of one lone quote from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    cookie.value = QString::fromUtf8(value);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray attr = parts[i].trimmed();
        const int aeq = attr.indexOf('=');
        const QByteArray key = (aeq < 0 ? attr : attr.left(aeq)).trimmed().toLower();
        // A date that cannot be read leaves the expiry empty, so absorb keeps the cookie instead
        // of taking it for a deletion.
        if (key == "expires" && aeq > 0)
            cookie.expires = parseCookieDate(QString::fromLatin1(attr.mid(aeq + 1)));
    }
    return cookie;
}

void CookieJar::absorb(const QList<Cookie>& cookies, const QDateTime& now) {
    for (const Cookie& cookie : cookies) {
        const bool deletion = (cookie.expires && *cookie.expires < now) || cookie.value.isEmpty() ||
                              cookie.value == QStringLiteral("deleted");
        // Looked up afresh for each cookie, since an append or erase may invalidate earlier
        // iterators. Cookies apply in order, so a later one of the same name wins, and a replaced
        // value keeps its place in the header.
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [&](const auto& entry) { return entry.first == cookie.name; });
        if (deletion) {
            if (it != m_entries.end())
                m_entries.erase(it);
        } else if (it != m_entries.end()) {
            it->second = cookie.value;
        } else {
            m_entries.append({cookie.name, cookie.value});
        }
    }
}

void CookieJar::absorbSetCookieLines(const QList<QByteArray>& lines) {
    QList<Cookie> cookies;
    for (const QByteArray& line : lines) {
        if (auto cookie = Cookie::fromSetCookie(line))
            cookies.append(*cookie);
    }
    absorb(cookies);
}

QByteArray CookieJar::header() const {
    QByteArray out;
    for (const auto& [name, value] : m_entries) {
        // A stored token is outside input too: never let it add header lines of its own.
        if (name.contains(u'\r') || name.contains(u'\n') || value.contains(u'\r') || value.contains(u'\n'))
            continue;
        // Tests the output, not the index, so a skipped first entry leaves no stray separator.
        if (!out.isEmpty())
            out += "; ";
        out += name.toUtf8() + '=' + value.toUtf8();
    }
    return out;
}

// Stores the token as given: the rules by which absorb reads an empty value or "deleted" as a
// removal do not apply here.
void CookieJar::set(const QString& token) {
    for (auto& entry : m_entries) {
        if (entry.first == sessionCookie) {
            entry.second = token;
            return;
        }
    }
    m_entries.append({sessionCookie, token});
}

std::optional<QString> CookieJar::value(const QString& name) const {
    for (const auto& [n, v] : m_entries) {
        if (n == name)
            return v;
    }
    return std::nullopt;
}

} // namespace loftbay
