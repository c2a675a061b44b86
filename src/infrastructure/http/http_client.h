#pragma once

#include "infrastructure/http/http_types.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <unordered_map>

class QThreadPool;

namespace loftbay {

class CurlMulti;

struct HttpClientOptions {
    QByteArray userAgent;
    std::chrono::milliseconds connectTimeout{20000};
    std::chrono::seconds idleTimeout{4};
    int maxConnectionsPerHost = 16;
    bool followRedirects = false;
    bool httpsOnlyRedirects = true;
    // Extra certificate authorities trusted besides the system store. Empty: the LOFTBAY_CA_FILE
    // environment variable when set.
    QString extraCaFile;
};

// One HTTP client with its own connection pool over the Qt event loop. Every request is a coroutine;
// close() aborts everything still running and refuses new requests.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(HttpClientOptions options, QObject* parent = nullptr);
    ~HttpClient() override;

    // Throws HttpError.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    void close();
    bool isClosed() const { return m_closed; }
    const HttpClientOptions& options() const { return m_options; }

    struct Transfer;

private:
    void onFinished(void* easy, int code);
    void abort(const std::shared_ptr<Transfer>& t, HttpError error);
    void complete(const std::shared_ptr<Transfer>& t);
    void resumeBody(const std::shared_ptr<Transfer>& t);

    HttpClientOptions m_options;
    CurlMulti* m_multi;
    std::unique_ptr<QThreadPool> m_readers; // reads request bodies from files
    std::unordered_map<void*, std::shared_ptr<Transfer>> m_transfers;
    bool m_closed = false;
};

} // namespace loftbay
