// Starting and stopping the portal as a child process of the test (everywhere but Windows).
#include "portal_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace loftbay::test {

namespace {

// Applies twice in a launch: to starting the program, then to waiting for its ready line.
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;

// One CA pair per test process: making keys costs a little, and a process may start many portals.
QString caCacheDir() {
    // Created on first use and removed with its contents when the process exits normally.
    static QTemporaryDir cache(QDir::tempPath() + QStringLiteral("/loftbay-test-ca-XXXXXX"));
    return cache.isValid() ? cache.path() : QString();
}

// Runs scripts/make-test-ca for one CA folder; empty on success, else what went wrong.
QString makeTestCa(const QString& dir) {
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
                 {QStringLiteral(LOFTBAY_SOURCE_DIR) + QStringLiteral("/scripts/make-test-ca"), dir});
    // This is also false when bash could not be started. After a timeout the script is killed and
    // waited for, so that no running process is left to the QProcess destructor.
    if (!script.waitForFinished(60000)) {
        script.kill();
        script.waitForFinished();
        return QStringLiteral("make-test-ca did not finish");
    }
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return QStringLiteral("make-test-ca failed: ") + QString::fromUtf8(script.readAll()).trimmed();
    return {};
}

} // namespace

// Kills the portal before reading its error output, so that the message holds all it wrote up to
// its end. Without a process it only records the reason.
bool PortalFixture::fail(const QString& why) {
    m_error = why;
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(kStopTimeoutMs);
        QString err = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
        if (!err.isEmpty())
            m_error += QStringLiteral(" (portal said: ") + err + QStringLiteral(")");
        m_process.reset();
    }
    return false;
}

bool PortalFixture::start(const PortalOptions& options) {
    // The old portal must be gone before its data folder is deleted on the next line.
    stop();
    m_dataDir.reset();
    // Port 0 lets the system pick a free one; launch() then stores the real number, which
    // restart() asks for again.
    m_port = 0;
    return launch(options);
}

// Serves both start() and restart(): what differs is whether m_dataDir and m_port are empty or
// carried over from the portal before.
bool PortalFixture::launch(const PortalOptions& options) {
    m_error.clear();
    // From restart(), `options` is m_options itself, so this assigns it to itself.
    m_options = options;

    const QString cache = caCacheDir();
    if (cache.isEmpty())
        return fail(QStringLiteral("cannot create a folder for the test CA"));
    m_caDir = cache + QStringLiteral("/trusted");
    if (QString err = makeTestCa(m_caDir); !err.isEmpty())
        return fail(err);
    QString certDir = m_caDir;
    // Only the server's certificate changes folder. m_caDir stays on the trusted one, so a client
    // trusting that CA meets a certificate from another.
    if (options.untrustedCert) {
        certDir = cache + QStringLiteral("/untrusted");
        if (QString err = makeTestCa(certDir); !err.isEmpty())
            return fail(err);
    }

    // After a restart the folder is still there, and the portal finds its earlier data in it.
    if (!m_dataDir) {
        m_dataDir = std::make_unique<QTemporaryDir>();
        if (!m_dataDir->isValid())
            return fail(QStringLiteral("cannot create a data folder: ") + m_dataDir->errorString());
    }
    // A file left by the previous run would otherwise pass for the new portal's ports and token.
    QFile::remove(m_dataDir->filePath(QStringLiteral("ready.json")));

    const QString seed = options.seedFile.isEmpty()
                             ? QStringLiteral(LOFTBAY_SOURCE_DIR) + QStringLiteral("/portal/seeds/test.json")
                             : options.seedFile;
    m_process = std::make_unique<QProcess>();
    // Standard output is searched for the ready line, while standard error is kept apart for
    // fail() to quote.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(QStringLiteral(LOFTBAY_PORTAL_BIN),
                     {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--data"),
                      m_dataDir->path(), QStringLiteral("--seed"), seed, QStringLiteral("--cert"),
                      certDir + QStringLiteral("/server.pem"), QStringLiteral("--key"),
                      certDir + QStringLiteral("/server.key")});
    if (!m_process->waitForStarted(kStartTimeoutMs))
        return fail(QStringLiteral("cannot run ") + QStringLiteral(LOFTBAY_PORTAL_BIN) + QStringLiteral(": ") +
                    m_process->errorString());

    // The portal prints its one line only after ready.json is in place.
    QDeadlineTimer deadline(kStartTimeoutMs);
    // Collects all output so far, since the text may be split between reads, such as "listen" and
    // "ing on".
    QByteArray out;
    while (!out.contains("listening on")) {
        if (deadline.hasExpired())
            return fail(QStringLiteral("the portal did not report ready in time"));
        // False means a timeout or an ended process. Only the second is reported here; the
        // deadline check at the top of the loop handles the first.
        if (!m_process->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            if (m_process->state() != QProcess::Running)
                return fail(QStringLiteral("the portal ended while starting, exit code %1").arg(m_process->exitCode()));
        }
        out += m_process->readAllStandardOutput();
    }

    QFile readyFile(m_dataDir->filePath(QStringLiteral("ready.json")));
    if (!readyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("ready.json is missing"));
    auto ready = nlohmann::json::parse(readyFile.readAll().toStdString(), nullptr, false);
    // Checked before the reads below, where get() would throw on a missing value. A port of 0
    // counts as missing.
    if (!ready.is_object() || !ready.value("port", 0) || !ready.value("control_port", 0) ||
        !ready.contains("control_token"))
        return fail(QStringLiteral("ready.json is malformed"));
    m_port = ready["port"].get<int>();
    m_controlPort = ready["control_port"].get<int>();
    m_controlToken = QByteArray::fromStdString(ready["control_token"].get<std::string>());

    qputenv("LOFTBAY_CA_FILE", caFile().toLocal8Bit());
    return true;
}

// Needs only the data folder, so it also works after stop() or when the portal died by itself.
bool PortalFixture::restart() {
    if (!m_dataDir)
        return fail(QStringLiteral("restart() before start()"));
    // Frees the port and the data folder before the new process takes them over.
    stop();
    return launch(m_options);
}

// Serves `answer` over TLS from the test's own process, so clients are answered only while the
// test's event loop runs. Returns the port, or 0 with m_error set.
int PortalFixture::startCannedServer(const QByteArray& answer) {
    const QString certDir = QFileInfo(caFile()).absolutePath();
    QFile certFile(certDir + QStringLiteral("/server.pem"));
    QFile keyFile(certDir + QStringLiteral("/server.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        // Sets m_error directly because fail() would kill the running portal.
        m_error = QStringLiteral("cannot read the portal's certificate in ") + certDir;
        return 0;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(QSslCertificate::fromDevice(&certFile, QSsl::Pem));
    // The key is read as an elliptic curve key; one of another type would load as null.
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Replaces an earlier canned server, whose port closes with it.
    m_cannedServer = std::make_unique<QSslServer>();
    m_cannedServer->setSslConfiguration(tls);
    if (!m_cannedServer->listen(QHostAddress::LocalHost)) {
        m_error = m_cannedServer->errorString();
        m_cannedServer.reset();
        return 0;
    }
    QSslServer* server = m_cannedServer.get();
    QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [server, answer] {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // returns null.
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                // The first bytes to arrive trigger the answer; the request is neither parsed nor
                // awaited in full.
                socket->readAll();
                socket->write(answer);
                socket->flush();
                // Closes only after the pending bytes are written, so the answer is not cut short.
                socket->disconnectFromHost();
            });
            // Deletion is put off because the socket is still emitting its signal at this point.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return m_cannedServer->serverPort();
}

// Asks the portal to end and kills it after five seconds. Port, options and data folder are kept
// for restart().
void PortalFixture::stop() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(kStopTimeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopTimeoutMs);
        }
    }
    m_process.reset();
}

bool PortalFixture::isRunning() const {
    // QProcess notices an exit only while handling events or in a waitFor call, so a portal that
    // has just died may still count as running.
    return m_process && m_process->state() == QProcess::Running;
}

QString PortalFixture::dataDir() const {
    // Empty before the first start(). The folder outlives stop(), so a test can look into it until
    // the next start() deletes it.
    return m_dataDir ? m_dataDir->path() : QString();
}

} // namespace loftbay::test
