#include "infrastructure/http/http_client.h"

#include "infrastructure/http/curl_multi.h"
#include "infrastructure/http/file_span_reader.h"
#include "platform/files.h"
#include "util/gate.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <coroutine>
#include <cstring>

namespace loftbay {

Q_LOGGING_CATEGORY(lcHttp, "loftbay.http")

struct HttpClient::Transfer {
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HttpRequest request;
    HttpResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<FileSpanReader> reader; // the body's bytes, read ahead off the event loop
    qint64 bytesRead = 0;                   // bytes of the span handed to curl
    bool bodyPaused = false;                // curl waits for the reader
    bool fileShort = false;                 // the file ended before the span did
    bool fileUnreadable = false;            // the file could not be read
    QString fileError;

    curl_off_t lastUploaded = 0;
    qint64 headerBytes = 0;
    bool headDone = false;
    bool tooLarge = false;
    bool headersTooLarge = false;

    QTimer* timer = nullptr;
    QMetaObject::Connection cancelConnection;
    std::optional<HttpError> pendingAbort; // asked for while curl was busy; applied when it returns
    std::optional<HttpError> error;
    bool finished = false;
    std::coroutine_handle<> waiter;

    ~Transfer() {
        if (easy)
            curl_easy_cleanup(easy);
        if (headerList)
            curl_slist_free_all(headerList);
    }
};

namespace {

using Transfer = HttpClient::Transfer;

constexpr long kUploadBufferBytes = 256 * 1024;

size_t writeCallback(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t n = size * count;
    if (t->response.body.size() + qint64(n) > t->request.maxBodyBytes) {
        t->tooLarge = true;
        if (t->request.truncateBody) {
            t->response.body.append(data, qsizetype(t->request.maxBodyBytes - t->response.body.size()));
            t->response.truncated = true;
        }
        return 0;
    }
    t->response.body.append(data, qsizetype(n));
    return n;
}

size_t headerCallback(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t n = size * count;
    t->headerBytes += qint64(n);
    if (t->headerBytes > kMaxHeaderBytes) {
        // Bounded like bodies: a hostile server could send header lines for ever.
        t->headersTooLarge = true;
        return 0;
    }
    QByteArray line(data, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new response starts (after an interim 1xx or a followed redirect): forget the previous head.
        static_cast<HttpResponseHead&>(t->response) = HttpResponseHead{};
        t->response.body.clear();
        const QList<QByteArray> parts = line.split(' ');
        t->response.status = parts.size() > 1 ? parts[1].toInt() : 0;
        t->headDone = false;
        return n;
    }
    if (line.isEmpty()) {
        if (t->response.status >= 200 && !t->headDone) {
            t->headDone = true;
            if (t->timer) {
                if (t->request.bodyTimeout.count() > 0)
                    t->timer->start(t->request.bodyTimeout);
                else
                    t->timer->stop();
            }
            if (t->request.onHead)
                t->request.onHead(t->response);
        }
        return n;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return n;
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    t->response.headers.append({name, value});
    if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
        t->response.setCookies.append(value);
    else if (name.compare("content-type", Qt::CaseInsensitive) == 0)
        t->response.contentType = value;
    return n;
}

size_t readCallback(char* buffer, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->pendingAbort)
        return CURL_READFUNC_ABORT;
    const FileSpanReader::Take got = t->reader->take(buffer, size * count);
    switch (got.kind) {
    case FileSpanReader::Take::Kind::bytes:
        t->bytesRead += qint64(got.count);
        return got.count;
    case FileSpanReader::Take::Kind::pending:
        // Sending goes on once the reader has the bytes (HttpClient::resumeBody).
        t->bodyPaused = true;
        return CURL_READFUNC_PAUSE;
    case FileSpanReader::Take::Kind::ended:
        t->fileShort = true;
        break;
    case FileSpanReader::Take::Kind::failed:
        t->fileUnreadable = true;
        break;
    }
    // The file shrank or became unreadable while being sent: the body cannot be completed.
    t->fileError = got.error;
    return CURL_READFUNC_ABORT;
}

int seekCallback(void* userp, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(userp);
    if (origin != SEEK_SET || !t->request.fileBody || offset < 0 || offset > t->request.fileBody->length)
        return CURL_SEEKFUNC_CANTSEEK;
    t->reader->seek(t->request.fileBody->offset + offset, t->request.fileBody->length - offset);
    t->bytesRead = offset;
    return CURL_SEEKFUNC_OK;
}

int progressCallback(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->pendingAbort)
        return 1;
    // curl counts a body it sends once more (rewound for a fresh connection) from the start again: the caller
    // is told where the body stands, never the bytes of both sends added up.
    if (uploaded != t->lastUploaded) {
        t->lastUploaded = uploaded;
        if (t->request.onSent)
            t->request.onSent(qint64(uploaded));
    }
    return t->pendingAbort ? 1 : 0;
}

QString curlMessage(CURLcode code, const Transfer& t) {
    const QString detail = QString::fromUtf8(t.errorBuffer).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail;
}

HttpError mapFailure(CURLcode code, Transfer& t) {
    using K = HttpError::Kind;
    long osErrno = 0;
    curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &osErrno);
    const QString message = curlMessage(code, t);
    switch (code) {
    // A handshake that did not get to its end: most often the connection was closed or reset under it, as
    // when a link drops or a server refuses work at the door, and every TLS library says so in words of its
    // own. It is a network failure, waited out like one. A certificate that is not trusted, or that names
    // another host, has codes of its own below and stays a TLS failure.
    case CURLE_SSL_CONNECT_ERROR:
        return HttpError(K::socket, message);
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError(K::timeout, message);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpError(K::socket, message);
    case CURLE_GOT_NOTHING:
        return HttpError(K::protocol, kClosedBeforeHeadMessage, true);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // An orderly close of the connection (no socket error) before the head came in full is a
        // protocol failure: the server hung up on the request. A reset or other socket error is not.
        if (osErrno == 0 && !t.headDone)
            return HttpError(K::protocol, kClosedBeforeHeadMessage, true);
        if (osErrno == 0)
            return HttpError(K::protocol, QStringLiteral("Connection closed while receiving the body"));
        return HttpError(K::socket, message);
    case CURLE_PARTIAL_FILE:
        return HttpError(K::protocol, t.headDone ? message : kClosedBeforeHeadMessage, !t.headDone);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpError(K::protocol, message);
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Not worth another try: only https is ever spoken.
        return HttpError(K::other, QStringLiteral("Only https is supported (%1)").arg(message));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return HttpError(K::tls, message);
    case CURLE_WRITE_ERROR:
        if (t.headersTooLarge)
            return HttpError(K::protocol, kHeadersTooLargeMessage);
        if (t.tooLarge)
            return HttpError(K::tooLarge, QStringLiteral("Response larger than %1 bytes").arg(t.request.maxBodyBytes));
        return HttpError(K::other, message);
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
        if (t.fileUnreadable)
            return HttpError(K::fileUnreadable, t.fileError);
        if (t.fileShort) {
            HttpError e(K::bodySource, QStringLiteral("Could not read the file being sent: %1").arg(t.fileError));
            e.bodyBytesRead = t.bytesRead;
            return e;
        }
        return HttpError(K::other, message);
    default:
        return HttpError(K::other, message);
    }
}

void resumeLater(std::coroutine_handle<> handle) {
    // Resumed from the event loop, never from inside curl or from inside close(): the awaiting code may
    // start new requests or drop this client.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// Holds a plain pointer: the caller keeps the transfer alive, and g++ 12 may destroy a temporary awaiter
// of a co_await expression twice, which a shared_ptr member would turn into a premature free.
struct TransferAwaiter {
    Transfer* t;
    bool await_ready() const noexcept { return t->finished; }
    void await_suspend(std::coroutine_handle<> handle) { t->waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace

HttpClient::HttpClient(HttpClientOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_multi(new CurlMulti(this)),
      m_readers(std::make_unique<QThreadPool>()) {
    // Enough reader threads that one slow read does not hold up the other chunks' bodies.
    m_readers->setMaxThreadCount(4);
    if (m_options.extraCaFile.isEmpty())
        m_options.extraCaFile = qEnvironmentVariable("LOFTBAY_CA_FILE");
    curl_multi_setopt(m_multi->handle(), CURLMOPT_MAX_HOST_CONNECTIONS, long(m_options.maxConnectionsPerHost));
    curl_multi_setopt(m_multi->handle(), CURLMOPT_MAXCONNECTS, long(m_options.maxConnectionsPerHost * 2));
    // Parallel chunks need parallel connections, not streams multiplexed over one.
    curl_multi_setopt(m_multi->handle(), CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
    m_multi->onFinished = [this](CURL* easy, CURLcode code) { onFinished(easy, int(code)); };
}

HttpClient::~HttpClient() {
    close();
}

void HttpClient::close() {
    m_closed = true;
    if (m_multi->dispatching()) {
        // Inside a curl callback: curl must not be re-entered, so abort from the loop.
        for (auto& [easy, t] : m_transfers)
            t->pendingAbort = HttpError(HttpError::Kind::cancelled, QStringLiteral("Client closed"));
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    auto transfers = m_transfers;
    for (auto& [easy, t] : transfers)
        abort(t, HttpError(HttpError::Kind::cancelled, QStringLiteral("Client closed")));
}

void HttpClient::abort(const std::shared_ptr<Transfer>& t, HttpError error) {
    if (t->finished)
        return;
    if (m_multi->dispatching()) {
        if (!t->pendingAbort)
            t->pendingAbort = error;
        QTimer::singleShot(0, this, [this, t] {
            if (!t->finished)
                abort(t, *t->pendingAbort);
        });
        return;
    }
    m_multi->remove(t->easy);
    t->error = std::move(error);
    complete(t);
}

void HttpClient::resumeBody(const std::shared_ptr<Transfer>& t) {
    if (t->finished || !t->bodyPaused)
        return;
    t->bodyPaused = false;
    m_multi->unpause(t->easy);
}

void HttpClient::onFinished(void* easy, int code) {
    auto it = m_transfers.find(easy);
    if (it == m_transfers.end())
        return;
    auto t = it->second;
    m_multi->remove(t->easy);
    if (t->pendingAbort)
        t->error = *t->pendingAbort;
    else if (CURLcode(code) == CURLE_WRITE_ERROR && t->response.truncated) {
        // The caller asked for the body's first bytes only: that is a success.
    } else if (CURLcode(code) != CURLE_OK)
        t->error = mapFailure(CURLcode(code), *t);
    complete(t);
}

void HttpClient::complete(const std::shared_ptr<Transfer>& t) {
    t->finished = true;
    if (t->timer) {
        t->timer->stop();
        t->timer->deleteLater();
        t->timer = nullptr;
    }
    QObject::disconnect(t->cancelConnection);
    m_transfers.erase(t->easy);
    if (t->waiter)
        resumeLater(std::exchange(t->waiter, {}));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    using K = HttpError::Kind;
    if (m_closed)
        throw HttpError(K::cancelled, QStringLiteral("Client closed"));
    if (request.cancel && request.cancel->isFired())
        throw HttpError(K::cancelled, QStringLiteral("cancelled"));

    auto t = std::make_shared<Transfer>();
    t->request = std::move(request);
    HttpRequest& r = t->request;

    if (r.fileBody) {
        const platform::OpenedFile opened = platform::openForReading(r.fileBody->path.toStdString());
        if (opened.status == platform::OpenedFile::Status::failed)
            throw HttpError(K::fileUnreadable, QString::fromStdString(opened.error));
        // A FIFO or a device would block the reads, or never end.
        if (opened.status == platform::OpenedFile::Status::notRegularFile) {
            HttpError e(K::bodySource, QStringLiteral("The file being sent is not a regular file"));
            e.bodyBytesRead = -1;
            throw e;
        }
        t->reader = std::make_unique<FileSpanReader>(opened.file, *m_readers, std::size_t(kUploadBufferBytes));
        std::weak_ptr<Transfer> weak = t;
        QPointer<HttpClient> self(this);
        t->reader->setOnReady([self, weak] {
            if (auto strong = weak.lock(); strong && self)
                self->resumeBody(strong);
        });
        // The first block is read while the connection is being set up.
        t->reader->seek(r.fileBody->offset, r.fileBody->length);
    }

    CURL* e = curl_easy_init();
    if (!e)
        throw HttpError(K::other, QStringLiteral("Could not create a transfer"));
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, r.url.constData());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Only https, for every request and every redirect: nothing the client sends or reads goes in the clear.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_USERAGENT, m_options.userAgent.constData());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, long(m_options.idleTimeout.count()));
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Where the TLS library checks revocation (Schannel on Windows), a certificate whose revocation cannot be
    // looked up (no distribution point, or none reachable from this network) is not refused for that alone; a
    // certificate known to be revoked still is.
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!m_options.extraCaFile.isEmpty()) {
        // Replaces only the bundle file; the system certificate folder stays trusted as well.
        curl_easy_setopt(e, CURLOPT_CAINFO, m_options.extraCaFile.toUtf8().constData());
    }
    if (m_options.followRedirects) {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        if (m_options.httpsOnlyRedirects)
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    } else {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    const QByteArray method = r.method.toUpper();
    if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        if (method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
        if (r.fileBody) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.fileBody->length));
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &readCallback);
            curl_easy_setopt(e, CURLOPT_READDATA, t.get());
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &seekCallback);
            curl_easy_setopt(e, CURLOPT_SEEKDATA, t.get());
            // One buffer is encrypted and sent per socket event on the event loop: with several chunks in
            // flight a larger buffer stalls the loop for each of them in turn (2 MiB with 8 workers kept it
            // busy for 100 ms and more), while 256 KiB costs no measurable CPU or throughput. The file itself
            // is read a block ahead on a reader thread.
            curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, long(kUploadBufferBytes));
        } else {
            if (!r.body)
                r.body = QByteArray();
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body->size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->constData());
        }
    }
    for (const auto& [name, value] : r.headers)
        t->headerList = curl_slist_append(t->headerList, (name + ": " + value).constData());
    // No "Expect: 100-continue" round trip before large bodies.
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    if (r.headTimeout.count() > 0) {
        t->timer = new QTimer(this);
        t->timer->setSingleShot(true);
        std::weak_ptr<Transfer> weak = t;
        connect(t->timer, &QTimer::timeout, this, [this, weak] {
            if (auto strong = weak.lock())
                abort(strong, HttpError(HttpError::Kind::timeout, QStringLiteral("Request timed out")));
        });
        t->timer->start(r.headTimeout);
    }
    if (r.cancel) {
        std::weak_ptr<Transfer> weak = t;
        t->cancelConnection = connect(r.cancel, &Gate::fired, this, [this, weak] {
            if (auto strong = weak.lock())
                abort(strong, HttpError(HttpError::Kind::cancelled, QStringLiteral("cancelled")));
        });
    }

    m_transfers.emplace(e, t);
    m_multi->add(e);

    TransferAwaiter awaiter{t.get()};
    co_await awaiter;
    if (t->error)
        throw *t->error;
    co_return std::move(t->response);
}

} // namespace loftbay
