#include "portal_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loftbay::test {

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;

// One CA pair per test process: making keys costs a little, and a process may start many portals.
QString caCacheDir() {
    static QTemporaryDir cache(QDir::tempPath() + QStringLiteral("/loftbay-test-ca-XXXXXX"));
    return cache.isValid() ? cache.path() : QString();
}

// Runs scripts/make-test-ca for one CA folder; empty on success, else what went wrong.
QString makeTestCa(const QString& dir) {
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
                 {QStringLiteral(LOFTBAY_SOURCE_DIR) + QStringLiteral("/scripts/make-test-ca"), dir});
    if (!script.waitForFinished(60000)) {
        script.kill();
        script.waitForFinished();
        return QStringLiteral("make-test-ca did not finish");
    }
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return QStringLiteral("make-test-ca failed: ") + QString::fromUtf8(script.readAll()).trimmed();
    return {};
}

size_t appendToString(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

PortalFixture::~PortalFixture() {
    stop();
}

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
    stop();
    m_dataDir.reset();
    m_port = 0;
    return launch(options);
}

bool PortalFixture::launch(const PortalOptions& options) {
    m_error.clear();
    m_options = options;

    const QString cache = caCacheDir();
    if (cache.isEmpty())
        return fail(QStringLiteral("cannot create a folder for the test CA"));
    m_caDir = cache + QStringLiteral("/trusted");
    if (QString err = makeTestCa(m_caDir); !err.isEmpty())
        return fail(err);
    QString certDir = m_caDir;
    if (options.untrustedCert) {
        certDir = cache + QStringLiteral("/untrusted");
        if (QString err = makeTestCa(certDir); !err.isEmpty())
            return fail(err);
    }

    if (!m_dataDir) {
        m_dataDir = std::make_unique<QTemporaryDir>();
        if (!m_dataDir->isValid())
            return fail(QStringLiteral("cannot create a data folder: ") + m_dataDir->errorString());
    }
    QFile::remove(m_dataDir->filePath(QStringLiteral("ready.json")));

    const QString seed = options.seedFile.isEmpty()
                             ? QStringLiteral(LOFTBAY_SOURCE_DIR) + QStringLiteral("/portal/seeds/test.json")
                             : options.seedFile;
    m_process = std::make_unique<QProcess>();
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
    QByteArray out;
    while (!out.contains("listening on")) {
        if (deadline.hasExpired())
            return fail(QStringLiteral("the portal did not report ready in time"));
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
    if (!ready.is_object() || !ready.value("port", 0) || !ready.value("control_port", 0) ||
        !ready.contains("control_token"))
        return fail(QStringLiteral("ready.json is malformed"));
    m_port = ready["port"].get<int>();
    m_controlPort = ready["control_port"].get<int>();
    m_controlToken = QByteArray::fromStdString(ready["control_token"].get<std::string>());

    qputenv("LOFTBAY_CA_FILE", caFile().toLocal8Bit());
    return true;
}

bool PortalFixture::restart() {
    if (!m_dataDir)
        return fail(QStringLiteral("restart() before start()"));
    stop();
    return launch(m_options);
}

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
    return m_process && m_process->state() == QProcess::Running;
}

QString PortalFixture::host() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString PortalFixture::baseUrl() const {
    return QStringLiteral("https://") + host();
}

QString PortalFixture::caFile() const {
    return m_caDir.isEmpty() ? QString() : m_caDir + QStringLiteral("/ca.pem");
}

QString PortalFixture::dataDir() const {
    return m_dataDir ? m_dataDir->path() : QString();
}

nlohmann::json PortalFixture::control(const char* method, const QString& path, const nlohmann::json& body) {
    m_lastControlStatus = 0;
    CURL* curl = curl_easy_init();
    if (!curl)
        return nullptr;
    const std::string url = "http://127.0.0.1:" + std::to_string(m_controlPort) + path.toStdString();
    const std::string auth = "Authorization: Bearer " + m_controlToken.toStdString();
    const bool sendsBody = std::string_view(method) != "GET";
    const std::string payload = body.is_null() ? std::string("{}") : body.dump();
    std::string answer;

    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // loopback only, whatever the environment says
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    if (sendsBody) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &m_lastControlStatus);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        return nullptr;
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

bool PortalFixture::fault(const QString& match, const QString& kind, int count, const nlohmann::json& extra) {
    nlohmann::json rule = extra.is_object() ? extra : nlohmann::json::object();
    rule["match"] = match.toStdString();
    rule["kind"] = kind.toStdString();
    rule["count"] = count;
    return control("POST", QStringLiteral("/control/fault"), rule).value("ok", false);
}

bool PortalFixture::dropAfterBodyBytes(const QString& match, qint64 bytes, int count) {
    return fault(match, QStringLiteral("drop_after_body_bytes"), count, {{"bytes", bytes}});
}

bool PortalFixture::delayAfterBody(const QString& match, int delayMs, int count) {
    return fault(match, QStringLiteral("delay_after_body"), count, {{"delay_ms", delayMs}});
}

nlohmann::json PortalFixture::uploadInfo(const QString& storedName) {
    auto answer = control("GET", QStringLiteral("/control/upload?stored_name=") +
                                     QString::fromLatin1(QUrl::toPercentEncoding(storedName)));
    return m_lastControlStatus == 200 ? answer : nlohmann::json();
}

QByteArray PortalFixture::uploadBytes(const QString& storedName) {
    QFile file(QString::fromStdString(uploadInfo(storedName).value("data_file", std::string())));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PortalFixture::clearFaults() {
    return control("POST", QStringLiteral("/control/clear_faults")).value("ok", false);
}

int PortalFixture::counter(const QString& key) {
    auto answer = control("GET", QStringLiteral("/control/counters"));
    if (!answer.is_object() || !answer["requests"].is_object())
        return -1;
    return answer["requests"].value(key.toStdString(), 0);
}

bool PortalFixture::resetCounters() {
    return control("POST", QStringLiteral("/control/reset_counters")).value("ok", false);
}

bool PortalFixture::setBranding(const nlohmann::json& branding) {
    return control("POST", QStringLiteral("/control/branding"), branding).value("ok", false);
}

bool PortalFixture::rotateCsrf() {
    return control("POST", QStringLiteral("/control/rotate_csrf")).value("ok", false);
}

bool PortalFixture::expireSessions() {
    return control("POST", QStringLiteral("/control/expire_sessions")).value("ok", false);
}

bool PortalFixture::forgetSelections() {
    return control("POST", QStringLiteral("/control/forget_selections")).value("ok", false);
}

bool PortalFixture::removeRoot(const QString& relativePath) {
    return control("POST", QStringLiteral("/control/remove_root"), {{"relative_path", relativePath.toStdString()}})
        .value("ok", false);
}

bool PortalFixture::goOffline(int seconds) {
    return control("POST", QStringLiteral("/control/offline"), {{"seconds", seconds}}).value("ok", false);
}

bool PortalFixture::goOnline() {
    return control("POST", QStringLiteral("/control/online")).value("ok", false);
}

bool PortalFixture::afterChunks(int count, const QString& action) {
    return control("POST", QStringLiteral("/control/after_chunks"),
                   {{"count", count}, {"action", action.toStdString()}})
        .value("ok", false);
}

bool PortalFixture::statusOverride(const QString& mode, int count, const QString& storedName) {
    nlohmann::json body{{"mode", mode.toStdString()}, {"count", count}};
    if (!storedName.isEmpty())
        body["stored_name"] = storedName.toStdString();
    return control("POST", QStringLiteral("/control/status_override"), body).value("ok", false);
}

bool PortalFixture::setUploadRanges(const QString& storedName, const QList<QPair<qint64, qint64>>& ranges) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [first, last] : ranges)
        list.push_back({first, last});
    return control("POST", QStringLiteral("/control/upload_ranges"),
                   {{"stored_name", storedName.toStdString()}, {"ranges", list}})
        .value("ok", false);
}

int PortalFixture::freeClosedPort() {
    // Bind a port and let it go: nothing listens there afterwards (the kernel hands out ports in turn, so
    // it is not reused at once).
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace loftbay::test
