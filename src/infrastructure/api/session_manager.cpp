/*
 * Turns portal calls into JSON objects or typed errors, and keeps the session's cookies and
 * current bootstrap in step with the answers. `request` and the sign-in calls go through `_json`,
 * which sends on the one client, stores cookies from the response head and hands status, type and
 * body to `classify`; transport failures go through `raiseFor` instead. Signing in sets the cookie
 * that later exchanges carry, so it comes before them. `login` and the shared bootstrap refresh
 * both write `m_bootstrap`, from which `withCsrf` takes its token. Coroutines that touch members
 * after a wait check first that the manager still exists.
 */
#include "infrastructure/api/session_manager.h"

#include "util/alive_guard.h"
#include "util/bounded_json.h"
#include "util/off_loop.h"
#include "util/platform_name.h"
#include "util/task.h"

#include <QLoggingCategory>
#include <cmath>
#include <limits>

namespace loftbay {

Q_LOGGING_CATEGORY(lcSession, "loftbay.session")

namespace {

const QString kBootstrapPath = QStringLiteral("/user_main.php?action=api_bootstrap");

} // namespace

SessionManager::SessionManager(QUrl server, QString deviceName, HttpClientOptions clientOptions)
    : m_server(std::move(server)), m_deviceName(std::move(deviceName)),
      m_client(new HttpClient(std::move(clientOptions), this)) {}

SessionManager::~SessionManager() {
    close();
}

QByteArray SessionManager::userAgent() {
    return QStringLiteral("ORVU-Uploader/0.1 (%1)").arg(platformTag()).toUtf8();
}

HttpClientOptions SessionManager::defaultClientOptions() {
    HttpClientOptions options;
    options.userAgent = userAgent();
    options.connectTimeout = std::chrono::seconds(20);
    options.idleTimeout = std::chrono::seconds(4);
    options.maxConnectionsPerHost = 16;
    // A redirect must reach `classify` as it is: 301, 302 and 303 are read there as an expired
    // session.
    options.followRedirects = false;
    return options;
}

QUrl SessionManager::resolve(const QString& path) const {
    return m_server.resolved(QUrl(path));
}

void SessionManager::close() {
    m_client->close();
}

// ---- request pipeline ----

void SessionManager::raiseFor(const HttpError& error) {
    using K = HttpError::Kind;
    // The message text is kept behind each prefix because `request` searches it to decide on its
    // second try. The last four kinds leave the switch and become a FatalError with the plain
    // message.
    switch (error.kind()) {
    case K::timeout:
        throw TransientError(messages::requestTimedOut);
    case K::socket:
        throw TransientError(QStringLiteral("Network error: ") + error.message());
    case K::protocol:
        throw TransientError(QStringLiteral("HTTP error: ") + error.message());
    case K::tls:
        throw FatalError(QStringLiteral("TLS error: ") + error.message());
    case K::cancelled:
        throw CancelledError();
    case K::tooLarge:
    case K::bodySource:
    case K::fileUnreadable:
    case K::other:
        break;
    }
    throw FatalError(error.message());
}

QCoro::Task<Json> SessionManager::_json(QString method, QUrl uri, std::optional<Json> body,
                                        std::chrono::milliseconds timeout) {
    HttpRequest req;
    req.method = method.toUtf8();
    req.url = uri.toEncoded();
    req.headers.append(qMakePair(QByteArray("accept"), QByteArray("application/json")));
    const QByteArray cookieHeader = m_cookies.header();
    if (!cookieHeader.isEmpty())
        req.headers.append(qMakePair(QByteArray("cookie"), cookieHeader));
    if (body) {
        req.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json; charset=utf-8")));
        // With the `replace` handler, invalid UTF-8 in a string is sent as U+FFFD; the default
        // handler would throw here instead.
        req.body = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    // Head and body are each given the full limit, not a share of it.
    req.headTimeout = timeout;
    req.bodyTimeout = timeout;
    req.maxBodyBytes = maxAnswerBytes;
    // Cookies are taken from every response head, error answers included, before the body is read.
    CookieJar* jar = &m_cookies;
    req.onHead = [jar](const HttpResponseHead& head) { jar->absorbSetCookieLines(head.setCookies); };

    HttpResponse response;
    try {
        response = co_await m_client->send(std::move(req));
    } catch (const HttpError& e) {
        // Does not return, so past this block `response` holds a real answer.
        raiseFor(e);
    }
    std::optional<QString> contentType;
    if (!response.contentType.isEmpty())
        contentType = QString::fromLatin1(response.contentType);
    // A body of exactly 65536 bytes is still read here; one of 65537 goes to the pool.
    if (response.body.size() <= largeAnswerBytes)
        co_return classify(response.status, contentType, QString::fromUtf8(response.body));
    // A large answer is decoded and parsed on the reader pool: a few MiB of JSON take the loop a good part of a
    // second, and the window would stand still meanwhile.
    // Named, not a temporary in the co_await: g++ 12 may destroy such a temporary twice.
    auto read = [status = response.status, contentType, body = std::move(response.body)] {
        // Works on captured values and a static method alone, so no member of the manager is read
        // from another thread.
        return classify(status, contentType, QString::fromUtf8(body));
    };
    Json answer = co_await offLoop(std::move(read));
    co_return answer;
}

QCoro::Task<Json> SessionManager::request(QString method, QString path, std::optional<Json> body,
                                          std::chrono::milliseconds timeout) {
    const AliveGuard alive(this);
    const QUrl uri = resolve(path);
    bool retry = false;
    try {
        // The arguments are passed as copies, not moved: the second try needs them intact.
        co_return co_await _json(method, uri, body, timeout);
    } catch (const TransientError& e) {
        // Other transient failures, such as a timeout or a 503, go straight to the caller.
        if (!e.message().contains(QStringLiteral("Connection closed before full header")))
            throw;
        // `co_await` is not allowed inside a catch handler, so the flag carries the decision out
        // of it.
        retry = true;
    }
    Q_ASSERT(retry);
    if (!alive)
        throw CancelledError();
    co_return co_await _json(method, uri, body, timeout);
}

Json SessionManager::classify(int status, const std::optional<QString>& contentType, const QString& body) {
    bool looksJson = false;
    if (contentType) {
        // Parameters are cut off before comparing: "application/json; charset=utf-8" gives
        // "application/json".
        const QString mediaType = contentType->section(u';', 0, 0).trimmed();
        looksJson = mediaType.compare(QStringLiteral("application/json"), Qt::CaseInsensitive) == 0;
    }
    // A body that starts like JSON is tried whatever its declared type. An array passes this test
    // but is dropped below, since only an object counts as an answer.
    if (!body.isEmpty() && (body.front() == u'{' || body.front() == u'['))
        looksJson = true;

    std::optional<Json> object;
    if (looksJson) {
        // Bounded while it is read: an answer nested deeper than the limit is not an object here.
        std::optional<Json> decoded = parseBoundedJson<Json>(body.toStdString());
        if (decoded && decoded->is_object())
            object = std::move(*decoded);
    }
    std::optional<QString> errorText;
    if (object) {
        // A null "error" counts as none; a value that is not a string is kept as its JSON text, so
        // 5 becomes "5".
        auto it = object->find("error");
        if (it != object->end() && !it->is_null())
            errorText =
                it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    }

    // Status checks come before the test for a missing object, so that a 503 with an HTML page
    // stays a TransientError, "Server error 503", while a 200 with HTML is an AuthError.
    if (status == 401)
        throw AuthError(errorText.value_or(QStringLiteral("Not signed in")), false);
    if (status == 403) {
        const QString message = errorText.value_or(QStringLiteral("Forbidden"));
        // This flag is what makes `withCsrf` fetch a new token and repeat; a 401 never sets it.
        throw AuthError(message, message.toLower().contains(QStringLiteral("csrf")));
    }
    if (status == 301 || status == 302 || status == 303)
        throw AuthError(messages::sessionExpiredRedirect, false);
    if (status == 408 || status == 429 || status >= 500)
        throw TransientError(errorText.value_or(QStringLiteral("Server error %1").arg(status)), status);
    if (!object)
        throw AuthError(messages::unexpectedNonJson, false);
    if (status < 400)
        return std::move(*object);
    // Reached by the remaining 4xx answers that carry an object; a 404 without "error" reads "HTTP
    // 404".
    throw FatalError(errorText.value_or(QStringLiteral("HTTP %1").arg(status)), status);
}

// ---- sign-in protocol ----

QUrl SessionManager::parseServer(const QString& typed) {
    QString text = typed.trimmed();
    if (text.isEmpty())
        throw FatalError(QStringLiteral("Server name is required"));
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("https://"));
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid())
        throw FormatError(QStringLiteral("Server address is not valid: %1").arg(parsed.errorString()));
    if (parsed.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0)
        throw FatalError(QStringLiteral("Only https servers are supported"));
    if (parsed.host().isEmpty())
        throw FormatError(QStringLiteral("Server address is not valid: it names no host"));
    // Rebuilt from host and port alone, which drops any user info, path, query or fragment:
    // "myportal:8443/files" keeps just the host and 8443.
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(parsed.host());
    if (parsed.port() != -1)
        base.setPort(parsed.port());
    return base;
}

QString SessionManager::serverKey(const QUrl& base) {
    return base.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

QCoro::Task<Bootstrap> SessionManager::login(QString email, QString password) {
    const AliveGuard alive(this);
    // Cleared first, so the sign-in request carries no cookie of an earlier session.
    m_cookies.clear();
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    body["device_name"] = m_deviceName.toStdString();
    Json answer = co_await _json(QStringLiteral("POST"), resolve(QStringLiteral("/api/login.php")), body);
    auto read = [answer = std::move(answer)] { return _parseBootstrap(answer); };
    Bootstrap bootstrap = co_await offLoop(std::move(read));
    if (!alive)
        throw CancelledError();
    m_bootstrap = bootstrap;
    co_return bootstrap;
}

QCoro::Task<Bootstrap> SessionManager::resume(QString token) {
    m_cookies.clear();
    // Must precede the refresh, whose request identifies the session by this cookie.
    m_cookies.set(token);
    co_return co_await refreshBootstrap();
}

QCoro::Task<> SessionManager::logout() {
    const AliveGuard alive(this);
    try {
        co_await _json(QStringLiteral("POST"), resolve(QStringLiteral("/api/logout.php")), Json::object());
    } catch (...) {
        // Signing out locally never depends on the portal being reachable.
    }
    if (!alive)
        co_return;
    // Cleared only after the exchange, because the sign-out request itself needs the cookie.
    m_cookies.clear();
    m_bootstrap.reset();
}

QCoro::Task<Bootstrap> SessionManager::refreshBootstrap() {
    // Callers that arrive while a refresh runs share it: three posts with a rejected token cause
    // one GET. The local pointer keeps the flight alive after `m_flight` is reset, and no member
    // is read after the wait.
    std::shared_ptr<Flight> flight = m_flight;
    if (!flight) {
        flight = std::make_shared<Flight>();
        // Stored before the run starts, since the run compares `m_flight` with its own flight when
        // it ends.
        m_flight = flight;
        detach(_runBootstrapFlight(flight), "bootstrap refresh");
    }
    if (!flight->done.isFired())
        co_await flight->done.wait();
    if (flight->error)
        std::rethrow_exception(flight->error);
    // A copy: QCoro 0.8 moves from an lvalue given to co_return, and the result is shared by every caller.
    Bootstrap result = *flight->result;
    co_return result;
}

QCoro::Task<> SessionManager::_runBootstrapFlight(std::shared_ptr<Flight> flight) {
    const AliveGuard alive(this);
    try {
        Json answer = co_await _json(QStringLiteral("GET"), resolve(kBootstrapPath));
        // On the reader pool, where the answer is also freed: a bootstrap may be large.
        auto read = [answer = std::move(answer)] { return _parseBootstrap(answer); };
        Bootstrap bootstrap = co_await offLoop(std::move(read));
        // Thrown inside the try so that it lands in `flight->error` and the waiters receive it.
        if (!alive)
            throw CancelledError();
        m_bootstrap = bootstrap;
        flight->result = std::move(bootstrap);
    } catch (...) {
        flight->error = std::current_exception();
    }
    // Reset before the gate fires, so a caller that resumes and asks again starts a new refresh
    // rather than getting this finished one.
    if (alive && m_flight == flight)
        m_flight.reset();
    // Reached on success and failure alike; without it the waiters would never resume. Result or
    // error must be set by then.
    flight->done.fire();
}

} // namespace loftbay
