#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslServer>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

// Waits for a condition while a real portal works; generous, because the machine may be busy.
#define WAIT_FOR(cond) QTRY_VERIFY_WITH_TIMEOUT(cond, 30000)

namespace loftbay::test {

// The account of the test seeds (portal/seeds/test.json and branded.json).
inline const QString kSeedEmail = QStringLiteral("alice@loftbay.test");
inline const QString kSeedPassword = QStringLiteral("alice-password");

struct PortalOptions {
    // Serve a certificate from a second CA that the client does not trust.
    bool untrustedCert = false;
    // Seed file; empty means portal/seeds/test.json.
    QString seedFile;
};

// Runs a real loftbay-portal over HTTPS on loopback for one test: a fresh data folder, the test seed, and a
// certificate from a test CA that the client is told to trust through LOFTBAY_CA_FILE.
//
// The portal is a Linux program. Windows builds of the tests, run under Wine, have it started for them by
// portal_broker (tests/tools), a Linux program whose address scripts/test-windows gives in
// LOFTBAY_PORTAL_BROKER; the paths it answers with are reached through Wine's drive Z:.
class PortalFixture {
public:
    PortalFixture() = default;
    ~PortalFixture();
    PortalFixture(const PortalFixture&) = delete;
    PortalFixture& operator=(const PortalFixture&) = delete;

    // Starts the portal and waits (at most about 15 s) until it listens. On failure errorText() says why.
    bool start(const PortalOptions& options = {});
    // Stops the portal and starts it again with the same data folder on the same port.
    bool restart();
    // SIGTERM, then a kill if it does not end in time.
    void stop();
    bool isRunning() const;

    QString host() const;    // "127.0.0.1:PORT"
    QString baseUrl() const; // "https://127.0.0.1:PORT"
    int port() const { return m_port; }
    QString caFile() const; // the CA the client trusts
    QString dataDir() const;
    QString errorText() const { return m_error; }
    int controlPort() const { return m_controlPort; }
    QByteArray controlToken() const { return m_controlToken; }

    // One blocking call to the control endpoint. Returns the decoded JSON answer, or null when there was no
    // JSON answer; lastControlStatus() holds the HTTP status (0 when the request failed).
    nlohmann::json control(const char* method, const QString& path, const nlohmann::json& body = {});
    long lastControlStatus() const { return m_lastControlStatus; }

    // Arms a fault: the next `count` requests whose key (action name, path or "*") matches `match` get it.
    // `extra` may add "delay_ms", "status", "body", "content_type", "headers", "bytes".
    bool fault(const QString& match, const QString& kind, int count = 1,
               const nlohmann::json& extra = nlohmann::json::object());
    // The next `count` matching requests lose their connection after `bytes` body bytes, unanswered.
    bool dropAfterBodyBytes(const QString& match, qint64 bytes, int count = 1);
    // The next `count` matching requests are read and handled as usual, then answered `delayMs` late.
    bool delayAfterBody(const QString& match, int delayMs, int count = 1);
    // What the portal holds of one upload: "bytes_received" (every chunk body byte read), "bytes_duplicate"
    // (bytes of recorded chunks that it held already), "chunk_requests", "covered", "status", "size",
    // "data_file" (absolute path of its bytes), "root" and "tenant_id" (where the portal put it) and "ranges"
    // (the byte ranges it holds, both ends included).
    // Null when the stored name is unknown.
    nlohmann::json uploadInfo(const QString& storedName);
    // The bytes the portal holds of one upload (its data file); empty when the stored name is unknown.
    QByteArray uploadBytes(const QString& storedName);
    bool clearFaults();
    // Requests the portal received under `key` since the start or the last resetCounters(); -1 when the
    // control endpoint did not answer.
    int counter(const QString& key);
    bool resetCounters();
    // Replaces the portal's branding settings (the seed's "branding" object: which pages answer, names,
    // CSS variables, logo paths and files).
    bool setBranding(const nlohmann::json& branding);
    bool rotateCsrf();
    bool expireSessions();
    // The portal forgets the upload root every session (and user) had selected, as a restart that clears session
    // data does; an upload opened without selecting again lands in the tenant's first root.
    bool forgetSelections();
    // Takes the root away from its tenant (with its folders and files), as an administrator may.
    bool removeRoot(const QString& relativePath);

    // For `seconds` the portal is unreachable: new connections are closed before TLS, requests on kept-alive
    // ones lose their connection unanswered. It comes back by itself, or at goOnline() (or clearFaults()).
    bool goOffline(int seconds);
    bool goOnline();
    // One-shot: once the `count`th chunk request from now (of any upload) was handled, and before its answer
    // leaves, "rotate_csrf", "expire_sessions" or "forget_selections" acts as rotateCsrf(), expireSessions() or
    // forgetSelections() would.
    bool afterChunks(int count, const QString& action);
    // The next `count` "status" answers for the upload (for any upload when storedName is empty) say
    // "paused" (mode "paused") or "in_progress" (mode "incomplete"), with complete false and the real
    // "covered", whatever the upload holds.
    bool statusOverride(const QString& mode, int count = 1, const QString& storedName = {});
    // Replaces the byte ranges (both ends included) the portal holds for the upload; its data bytes stay.
    // "covered", "resume_upload" and completeness follow the new ranges.
    bool setUploadRanges(const QString& storedName, const QList<QPair<qint64, qint64>>& ranges);

    // Starts a server on loopback with the portal's certificate that answers every request with `answer`, byte
    // for byte, and hangs up: for answers the portal never gives (a body cut short). Its port, or 0 when it
    // could not start (errorText() says why); it lives as long as the fixture does.
    int startCannedServer(const QByteArray& answer);

    // Writes the test seed with 1 MiB chunks, so that a file of a few MiB is sent in several, as `dir`/seed.json
    // for PortalOptions::seedFile; `edit` may change it further. The file's path, or empty when it could not
    // be written.
    static QString writeSmallChunkSeed(const QString& dir, const std::function<void(nlohmann::json&)>& edit = {});

    // A loopback port that nothing listens on, for "connection refused" cases.
    static int freeClosedPort();
    // A path on the portal's side as this process reaches it: the same path, or under Wine's drive Z:.
    static QString reachable(const QString& portalPath);

private:
    bool launch(const PortalOptions& options); // keeps the data folder and port when set
    bool fail(const QString& why);

    PortalOptions m_options;
#ifdef Q_OS_WIN
    // The broker's connection; the portal lives while it is open.
    bool ask(const nlohmann::json& request, nlohmann::json* answer);
    std::unique_ptr<QTcpSocket> m_broker;
    QString m_dataPath;
#else
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QSslServer> m_cannedServer;
#endif
    QString m_caDir;
    QString m_error;
    int m_port = 0;
    int m_controlPort = 0;
    QByteArray m_controlToken;
    long m_lastControlStatus = 0;
};

} // namespace loftbay::test
