/*
 * Steers a running portal from a test through its control endpoint, and prepares what a test needs
 * around it: addresses, a seed with small chunks, a closed port. The steering methods build a JSON
 * body and pass it to control(), which sends one blocking request with the bearer token and
 * returns the decoded answer; most of them then reduce that to its "ok" flag. control() also
 * leaves the HTTP status in m_lastControlStatus, which uploadInfo reads right after its call, so
 * one fixture must not be used from several threads at once.
 */
#include "portal_fixture.h"

#include <QFile>
#include <QTcpServer>
#include <QUrl>
#include <curl/curl.h>

namespace loftbay::test {

namespace {

// libcurl may deliver one answer in several pieces, none of them null-terminated, so each is
// appended by length: pieces of 1000 and 200 bytes leave 1200. Returning any other number than the
// bytes offered makes libcurl abort the transfer.
size_t appendToString(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

PortalFixture::~PortalFixture() {
    // Runs before the members are destroyed, so stop() still has what it needs to end the portal.
    stop();
}

QString PortalFixture::host() const {
#ifdef Q_OS_WIN
    // Schannel, as libcurl 7.88 drives it with a CA file of its own, matches the certificate's DNS names only,
    // not its IP addresses.
    return QStringLiteral("localhost:%1").arg(m_port);
#else
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
#endif
}

QString PortalFixture::baseUrl() const {
    return QStringLiteral("https://") + host();
}

QString PortalFixture::caFile() const {
    // Empty until the CA folder is known, rather than a "/ca.pem" at the root of the file system.
    return m_caDir.isEmpty() ? QString() : m_caDir + QStringLiteral("/ca.pem");
}

nlohmann::json PortalFixture::control(const char* method, const QString& path, const nlohmann::json& body) {
    // Cleared first, so that a failed request can't leave the status of an earlier one behind.
    m_lastControlStatus = 0;
    CURL* curl = curl_easy_init();
    if (!curl)
        return nullptr;
    const std::string url = "http://127.0.0.1:" + std::to_string(m_controlPort) + path.toStdString();
    const std::string auth = "Authorization: Bearer " + m_controlToken.toStdString();
    const bool sendsBody = std::string_view(method) != "GET";
    // A call without a body, such as clearFaults(), arrives here as JSON null and sends an empty
    // object.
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
        // libcurl keeps only the pointer, so payload must live until the transfer is over; the
        // same goes for the header list.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    CURLcode code = curl_easy_perform(curl);
    // An HTTP error still counts as CURLE_OK here: a 404 sets the status to 404 and its JSON body
    // is returned like any other.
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
    // The named arguments are written over `extra`, so a "count" in it loses to the parameter. An
    // `extra` that is no object is dropped, since setting keys on an array, say, would throw.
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
    // Encoding keeps characters of the name from being read as query syntax: "a&b 1.bin" goes out
    // as "a%26b%201.bin".
    auto answer = control("GET", QStringLiteral("/control/upload?stored_name=") +
                                     QString::fromLatin1(QUrl::toPercentEncoding(storedName)));
    return m_lastControlStatus == 200 ? answer : nlohmann::json();
}

QByteArray PortalFixture::uploadBytes(const QString& storedName) {
    QFile file(reachable(QString::fromStdString(uploadInfo(storedName).value("data_file", std::string()))));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PortalFixture::clearFaults() {
    return control("POST", QStringLiteral("/control/clear_faults")).value("ok", false);
}

int PortalFixture::counter(const QString& key) {
    auto answer = control("GET", QStringLiteral("/control/counters"));
    // A missing "requests" is added as null by the lookup and so gives -1 too, while a key that is
    // merely absent from the counts gives 0.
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
    // An array from the start, so that no ranges are sent as [] and not as null. The ranges 0 to
    // 1048575 and 2097152 to 3145727 become [[0,1048575],[2097152,3145727]], which leaves the
    // second MiB uncovered.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [first, last] : ranges)
        list.push_back({first, last});
    return control("POST", QStringLiteral("/control/upload_ranges"),
                   {{"stored_name", storedName.toStdString()}, {"ranges", list}})
        .value("ok", false);
}

QString PortalFixture::reachable(const QString& portalPath) {
#ifdef Q_OS_WIN
    // "/tmp/x" becomes "Z:/tmp/x"; a path without a leading slash, or an empty one, stays as it
    // is.
    return portalPath.startsWith(QLatin1Char('/')) ? QStringLiteral("Z:") + portalPath : portalPath;
#else
    return portalPath;
#endif
}

QString PortalFixture::writeSmallChunkSeed(const QString& dir, const std::function<void(nlohmann::json&)>& edit) {
    QFile seed(QStringLiteral(LOFTBAY_SOURCE_DIR "/portal/seeds/test.json"));
    if (!seed.open(QIODevice::ReadOnly))
        return {};
    nlohmann::json json = nlohmann::json::parse(seed.readAll().constData(), nullptr, false);
    if (!json.is_object())
        return {};
    json["server"]["chunk_sizes_mib"] = nlohmann::json::array({1, 64});
    json["server"]["default_chunk_mib"] = 1;
    // Runs after the chunk sizes are set, so `edit` can override them too.
    if (edit)
        edit(json);
    const QString path = dir + QStringLiteral("/seed.json");
    QFile out(path);
    const QByteArray bytes = QByteArray::fromStdString(json.dump());
    // write() may only fill QFile's buffer, so a full disk can show up as late as flush(). `dir`
    // must exist already, and an earlier seed.json in it is overwritten.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush())
        return {};
    return path;
}

int PortalFixture::freeClosedPort() {
    // Bind a port and let it go: nothing listens there afterwards (the system hands out ports in turn, so
    // it is not reused at once).
    QTcpServer server;
    // Port 0 lets the system pick a free one.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    // Read before close(), because a server that no longer listens reports port 0.
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace loftbay::test
