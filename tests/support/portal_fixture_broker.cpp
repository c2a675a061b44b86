// Starting and stopping the portal on Windows, where the tests run under Wine and the portal is a Linux
// program: portal_broker starts it for us, and keeps it while our connection to it stays open.
#include "portal_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace loftbay::test {

namespace {

// Bounds the connection attempt and, separately, the wait for each answer, so a first request may
// take up to two minutes before it fails.
constexpr int kAnswerTimeoutMs = 60000;

} // namespace

// Closing the connection also gives up the portal, and keeps a late answer from being read as the
// reply to a later request. The next ask() connects anew.
bool PortalFixture::fail(const QString& why) {
    m_error = why;
    m_broker.reset();
    return false;
}

// Sends one JSON object as a line and blocks until one line comes back. The first call connects,
// and later ones share that connection.
bool PortalFixture::ask(const nlohmann::json& request, nlohmann::json* answer) {
    if (!m_broker) {
        const QString address = qEnvironmentVariable("LOFTBAY_PORTAL_BROKER");
        const int colon = address.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(QStringLiteral("LOFTBAY_PORTAL_BROKER is not set (scripts/test-windows sets it)"));
        m_broker = std::make_unique<QTcpSocket>();
        m_broker->connectToHost(address.left(colon), quint16(address.mid(colon + 1).toUInt()));
        if (!m_broker->waitForConnected(kAnswerTimeoutMs))
            return fail(QStringLiteral("cannot reach the portal broker at ") + address);
    }
    // dump() escapes line breaks inside strings, so the added newline can only mean the end of the
    // request.
    m_broker->write(QByteArray::fromStdString(request.dump()) + '\n');
    QDeadlineTimer deadline(kAnswerTimeoutMs);
    // Data may arrive in pieces; one deadline covers the whole line, however many reads it takes.
    while (!m_broker->canReadLine()) {
        if (deadline.hasExpired() || !m_broker->waitForReadyRead(int(deadline.remainingTime())))
            return fail(QStringLiteral("the portal broker did not answer"));
    }
    *answer = nlohmann::json::parse(m_broker->readLine().toStdString(), nullptr, false);
    // With exceptions off, bad JSON parses to a discarded value, which is no object either.
    if (!answer->is_object())
        return fail(QStringLiteral("the portal broker's answer is malformed"));
    // A refusal keeps the connection, unlike fail(), so a portal that is already running stays up.
    if (!answer->value("ok", false)) {
        m_error = QString::fromStdString(answer->value("error", std::string("the portal broker refused")));
        return false;
    }
    return true;
}

bool PortalFixture::start(const PortalOptions& options) {
    stop();
    m_port = 0;
    return launch(options);
}

bool PortalFixture::launch(const PortalOptions& options) {
    // Cleared here because the stop() in start() may have left an error of its own.
    m_error.clear();
    m_options = options;
    nlohmann::json request{{"op", "start"}, {"untrusted", options.untrustedCert}};
    const QString seedPath = QDir::fromNativeSeparators(options.seedFile);
    if (seedPath.startsWith(QLatin1Char('/'))) {
        // A path of the Linux side (the sources' seeds): the broker reads it there, with the files beside it.
        request["seed_file"] = seedPath.toStdString();
    } else if (seedPath.startsWith(QLatin1String("Z:/"), Qt::CaseInsensitive)) {
        // Wine's Z: drive is the Linux root, so "Z:/src/a.json" becomes "/src/a.json".
        request["seed_file"] = seedPath.mid(2).toStdString();
    } else if (!options.seedFile.isEmpty()) {
        // One of our own files, which the broker cannot reach: the seed travels as its text.
        QFile seed(options.seedFile);
        if (!seed.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the seed ") + options.seedFile);
        request["seed_text"] = seed.readAll().toStdString();
    }
    nlohmann::json answer;
    if (!ask(request, &answer))
        return false;
    m_port = answer.value("port", 0);
    m_controlPort = answer.value("control_port", 0);
    m_controlToken = QByteArray::fromStdString(answer.value("control_token", std::string()));
    m_caDir = reachable(QString::fromStdString(answer.value("ca_dir", std::string())));
    m_dataPath = reachable(QString::fromStdString(answer.value("data_dir", std::string())));
    // A missing port was read as 0 above, so this catches an incomplete answer.
    if (!m_port || !m_controlPort)
        return fail(QStringLiteral("the portal broker's answer is malformed"));
    qputenv("LOFTBAY_CA_FILE", caFile().toUtf8());
    return true;
}

int PortalFixture::startCannedServer(const QByteArray& answer) {
    nlohmann::json reply;
    if (!ask({{"op", "canned_server"}, {"answer", answer.toStdString()}}, &reply))
        return 0;
    return reply.value("port", 0);
}

bool PortalFixture::restart() {
    if (!m_broker)
        return fail(QStringLiteral("restart() before start()"));
    nlohmann::json answer;
    if (!ask({{"op", "restart"}}, &answer))
        return false;
    // Clients still hold the old address, so another port counts as failure and drops the
    // connection.
    return answer.value("port", 0) == m_port || fail(QStringLiteral("the portal came back on another port"));
}

// The connection stays open after a normal stop, which is what lets restart() work afterwards.
void PortalFixture::stop() {
    if (!m_broker)
        return;
    nlohmann::json answer;
    ask({{"op", "stop"}}, &answer);
}

bool PortalFixture::isRunning() const {
    if (!m_broker)
        return false;
    nlohmann::json answer;
    // ask() may set m_error or drop the connection, hence the cast. A failed request counts as not
    // running.
    return const_cast<PortalFixture*>(this)->ask({{"op", "running"}}, &answer) && answer.value("running", false);
}

QString PortalFixture::dataDir() const {
    return m_dataPath;
}

} // namespace loftbay::test
