#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace loftbay {

class Gate;

// A byte span of a local file sent as a request body, read from the file as the connection takes it.
struct FileSpan {
    QString path;
    qint64 offset = 0;
    qint64 length = 0;
};

struct HttpResponseHead {
    int status = 0;
    QByteArray contentType; // empty when the response has none
    QList<QPair<QByteArray, QByteArray>> headers;
    QList<QByteArray> setCookies; // every Set-Cookie line, in the order received
};

struct HttpResponse : HttpResponseHead {
    QByteArray body;
    // The body stopped at the request's maxBodyBytes (only with truncateBody).
    bool truncated = false;
};

struct HttpRequest {
    QByteArray method = "GET";
    QByteArray url;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;   // sent whole
    std::optional<FileSpan> fileBody; // or streamed from a file
    // Separate limits for the wait up to the response head and for the body after it; zero means no limit.
    std::chrono::milliseconds headTimeout{0};
    std::chrono::milliseconds bodyTimeout{0};
    // The default fits the portal's largest answers (a listing of tens of thousands of entries); callers that
    // expect less set less.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // A body larger than maxBodyBytes fails the request as tooLarge; with this set, the first maxBodyBytes
    // bytes are kept, the rest of the response is dropped with its connection, and the request succeeds.
    bool truncateBody = false;
    // Fired by the caller to abort the request at any point; the send then fails as cancelled.
    Gate* cancel = nullptr;
    // Bytes of the request body handed to the connection so far. When the transport sends the body once more
    // from an earlier place (a fresh connection after a kept-alive one closed, a redirect), the count goes
    // back to that place: it always says how much of the body the current send has put out. Called from
    // inside the transfer: it must not call back into the HTTP client.
    std::function<void(qint64)> onSent;
    // Called when the response head has arrived, before the body is read. Same restriction as onSent.
    std::function<void(const HttpResponseHead&)> onHead;
};

// Why a request failed, told apart as the portal client needs it.
class HttpError : public std::exception {
public:
    enum class Kind {
        timeout,        // a wait for the head or the body ran out
        socket,         // resolve, connect, send or receive failed
        protocol,       // no response or a malformed one; includes a connection closed before the head
        tls,            // handshake or certificate verification failed
        cancelled,      // the caller's cancel gate fired, or the client was closed
        bodySource,     // the local file of a streamed body ended early, or is no regular file
        fileUnreadable, // the local file of a streamed body could not be opened or read; the message says why
        tooLarge,       // the response body exceeded its cap
        other,
    };
    HttpError(Kind kind, QString message, bool closedBeforeHead = false)
        : m_kind(kind), m_message(std::move(message)), m_closedBeforeHead(closedBeforeHead),
          m_what(m_message.toUtf8()) {}
    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    // The connection ended before any complete response head arrived (the one case worth one more try).
    bool closedBeforeHead() const { return m_closedBeforeHead; }
    // Bytes of a streamed body the file gave before it ran short (kind bodySource); -1 when the file could not
    // be opened or is not a regular file.
    qint64 bodyBytesRead = -1;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_message;
    bool m_closedBeforeHead;
    QByteArray m_what;
};

// Worded so that the text also says what happened when shown after "HTTP error: ".
// The response head lines of one request, interim and redirect heads included, may add up to this many bytes;
// a server that sends more (endless header lines) fails the request as a protocol error.
inline constexpr qint64 kMaxHeaderBytes = 64 * 1024;
inline const QString kHeadersTooLargeMessage = QStringLiteral("Response headers larger than 64 KiB");
inline const QString kClosedBeforeHeadMessage = QStringLiteral("Connection closed before full header was received");

} // namespace loftbay
