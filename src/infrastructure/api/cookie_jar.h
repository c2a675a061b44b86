#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace loftbay {

// One cookie of a response, reduced to what the jar looks at.
struct Cookie {
    QString name;
    QString value;
    std::optional<QDateTime> expires;
    bool operator==(const Cookie&) const = default;

    // Reads one Set-Cookie header value; none when it has no name.
    static std::optional<Cookie> fromSetCookie(const QByteArray& line);
};

// Parses the date forms found in cookie "Expires" attributes (RFC 1123, RFC 850, asctime and their
// common variants); none when the text is not a date.
std::optional<QDateTime> parseCookieDate(const QString& text);

// The session's cookies by name, in the order names were first stored. Domain, path and flags are not
// kept: every cookie goes with every request of the session.
class CookieJar {
public:
    static inline const QString sessionCookie = QStringLiteral("upload_auth");

    void absorb(const QList<Cookie>& cookies, const QDateTime& now = QDateTime::currentDateTimeUtc());
    void absorbSetCookieLines(const QList<QByteArray>& lines);
    QList<QPair<QString, QString>> forRequest() const { return m_entries; }
    // The value of the "Cookie" request header, or empty when the jar is empty.
    QByteArray header() const;
    void set(const QString& token);
    void clear() { m_entries.clear(); }
    std::optional<QString> value(const QString& name) const;

private:
    QList<QPair<QString, QString>> m_entries;
};

} // namespace loftbay
