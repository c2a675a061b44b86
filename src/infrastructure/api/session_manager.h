#pragma once

#include "domain/models.h"
#include "domain/portal_errors.h"
#include "infrastructure/api/cookie_jar.h"
#include "infrastructure/http/http_client.h"
#include "util/alive_guard.h"
#include "util/gate.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace loftbay {

// The portal's answers: objects keep their keys in a sorted map, so that an answer with very many keys costs
// n log n to read, never n squared. Nothing relies on the order of an answer's keys.
using Json = nlohmann::json;

// One portal HTTP session: its client and connection pool, its cookies and its current bootstrap.
// Every exchange with the portal after the branding goes through one of these.
class SessionManager : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultTimeout{60000};
    // The largest answer read: a listing of some 40,000 entries. A larger one fails as too large.
    static constexpr qint64 maxAnswerBytes = 16 * 1024 * 1024;
    // Answers larger than this are decoded and parsed on the reader pool rather than on the event loop.
    static constexpr qint64 largeAnswerBytes = 64 * 1024;

    SessionManager(QUrl server, QString deviceName, HttpClientOptions clientOptions = defaultClientOptions());
    ~SessionManager() override;

    static HttpClientOptions defaultClientOptions();
    static QByteArray userAgent();

    const QUrl& server() const { return m_server; }
    const QString& deviceName() const { return m_deviceName; }
    HttpClient& client() { return *m_client; }
    CookieJar& cookies() { return m_cookies; }
    const std::optional<Bootstrap>& bootstrap() const { return m_bootstrap; }

    // The absolute address of a path (with optional query) on this portal.
    QUrl resolve(const QString& path) const;

    // One JSON exchange, with one more try when the connection closed before any response head.
    QCoro::Task<Json> request(QString method, QString path, std::optional<Json> body = std::nullopt,
                              std::chrono::milliseconds timeout = defaultTimeout);
    // One JSON exchange, no retry.
    QCoro::Task<Json> _json(QString method, QUrl uri, std::optional<Json> body = std::nullopt,
                            std::chrono::milliseconds timeout = defaultTimeout);
    // The response object of an answer, or the error kind it stands for.
    static Json classify(int status, const std::optional<QString>& contentType, const QString& body);
    // Maps a transport failure to the portal error kinds.
    [[noreturn]] static void raiseFor(const HttpError& error);

    // Runs op with the CSRF token, and once more with a fresh one if the portal rejected the token.
    template <typename T>
    QCoro::Task<T> withCsrf(std::function<QCoro::Task<T>(QString)> op);

    // Closes the client at once, aborting what still runs on it. The manager is not used afterwards.
    void close();

    // Sign-in protocol.
    static QUrl parseServer(const QString& text);
    // The server as profiles and sessions keep it: host, plus ":" and the port when one was given.
    static QString serverKey(const QUrl& base);
    QCoro::Task<Bootstrap> login(QString email, QString password);
    QCoro::Task<Bootstrap> resume(QString token);
    QCoro::Task<> logout();
    QCoro::Task<Bootstrap> refreshBootstrap();
    static Bootstrap _parseBootstrap(const Json& object);

private:
    struct Flight {
        Gate done;
        std::optional<Bootstrap> result;
        std::exception_ptr error;
    };
    QCoro::Task<> _runBootstrapFlight(std::shared_ptr<Flight> flight);
    QString currentCsrf() const { return m_bootstrap ? m_bootstrap->csrf : QString(); }

    QUrl m_server;
    QString m_deviceName;
    HttpClient* m_client;
    CookieJar m_cookies;
    std::optional<Bootstrap> m_bootstrap;
    std::shared_ptr<Flight> m_flight;
};

template <typename T>
QCoro::Task<T> SessionManager::withCsrf(std::function<QCoro::Task<T>(QString)> op) {
    const AliveGuard alive(this);
    QString token = currentCsrf();
    if (token.isEmpty()) {
        Bootstrap fresh = co_await refreshBootstrap();
        token = fresh.csrf;
    }
    bool rejected = false;
    try {
        co_return co_await op(token);
    } catch (const AuthError& e) {
        if (!e.csrf())
            throw;
        rejected = true;
    }
    Q_ASSERT(rejected);
    if (!alive)
        throw CancelledError();
    Bootstrap fresh = co_await refreshBootstrap();
    co_return co_await op(fresh.csrf);
}

} // namespace loftbay
