#pragma once

#include "domain/message_error.h"

#include <QString>

#include <exception>
#include <optional>

namespace loftbay {

// The failures that cross the portal client's boundary. Callers catch them by kind; PortalError only
// serves to catch them all and is never thrown itself.
class PortalError : public std::exception {
public:
    // A longer message is cut to this many bytes of UTF-8, ending in an ellipsis.
    static constexpr qsizetype kMaxMessageBytes = 1024;

    const QString& message() const { return m_message; }
    virtual QString kindName() const = 0;
    // "<Kind>: <message>", the form used where an error is shown or logged as a whole.
    QString toString() const { return kindName() + QStringLiteral(": ") + m_message; }
    const char* what() const noexcept override;

protected:
    explicit PortalError(QString message);

private:
    QString m_message;
    mutable QByteArray m_what;
};

class AuthError : public PortalError {
public:
    explicit AuthError(QString message, bool csrf = false) : PortalError(std::move(message)), m_csrf(csrf) {}
    bool csrf() const { return m_csrf; }
    QString kindName() const override { return QStringLiteral("AuthError"); }

private:
    bool m_csrf;
};

class TransientError : public PortalError {
public:
    explicit TransientError(QString message, std::optional<int> statusCode = std::nullopt)
        : PortalError(std::move(message)), m_statusCode(statusCode) {}
    std::optional<int> statusCode() const { return m_statusCode; }
    QString kindName() const override { return QStringLiteral("TransientError"); }

private:
    std::optional<int> m_statusCode;
};

class FatalError : public PortalError {
public:
    explicit FatalError(QString message, std::optional<int> statusCode = std::nullopt)
        : PortalError(std::move(message)), m_statusCode(statusCode) {}
    std::optional<int> statusCode() const { return m_statusCode; }
    QString kindName() const override { return QStringLiteral("FatalError"); }

private:
    std::optional<int> m_statusCode;
};

class ChunkRejected : public PortalError {
public:
    explicit ChunkRejected(QString message = QStringLiteral("chunk rejected")) : PortalError(std::move(message)) {}
    QString kindName() const override { return QStringLiteral("ChunkRejected"); }
};

class CancelledError : public PortalError {
public:
    CancelledError() : PortalError(QStringLiteral("cancelled")) {}
    QString kindName() const override { return QStringLiteral("CancelledError"); }
};

// A portal answer that arrived intact but cannot be read as the document it should be (for example a
// bootstrap without its CSRF token). Not a portal error kind: it means the server does not speak the
// protocol, and retrying or signing in again would not help.
class FormatError : public MessageError {
public:
    using MessageError::MessageError;
};

namespace messages {
inline const QString requestTimedOut = QStringLiteral("Request timed out");
inline const QString sessionExpiredRedirect = QStringLiteral("Session expired (redirected to login)");
inline const QString unexpectedNonJson = QStringLiteral("Unexpected non-JSON response (not signed in?)");
} // namespace messages

} // namespace loftbay
