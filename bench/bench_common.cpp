/*
 * Gathers one benchmark run's measurements and settles whether its upload counts. Command-line
 * arguments are read into a plain options struct, the probe samples event-loop delay while the
 * upload runs, and the caller takes the process readings around it. Afterwards the upload is
 * checked through the portal's API, then through its control endpoint on loopback and the data
 * file on disk; a check that fails ends the process before a result can be printed. The field
 * builders return pieces of one line: the first has no leading space and the others begin with
 * one, so they can simply be joined.
 */
#include "bench_common.h"

#include "domain/portal_api.h"
#include "support/async.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>

namespace loftbay::bench {

namespace {

// Holds the caller's pointer, not a copy of the text, so the name must outlive the messages that
// use it; a string literal does.
const char* g_programName = "bench";

// libcurl may call this several times for one answer, so it appends. Returning fewer bytes than
// were handed over would make curl abort the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// What the portal's control endpoint says of one upload (the path of its data file among others).
nlohmann::json controlUpload(const QString& portalData, const QString& storedName) {
    QFile readyFile(QDir(portalData).filePath(QStringLiteral("ready.json")));
    if (!readyFile.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read the portal's ready.json in ") + portalData);
    // With exceptions turned off, a syntax error gives a discarded value, which fails is_object()
    // and so ends in die().
    const auto ready = nlohmann::json::parse(readyFile.readAll().toStdString(), nullptr, false);
    if (!ready.is_object() || !ready.contains("control_port") || !ready.contains("control_token"))
        die(QStringLiteral("the portal's ready.json is malformed"));
    const std::string url = "http://127.0.0.1:" + std::to_string(ready["control_port"].get<int>()) +
                            "/control/upload?stored_name=" + QUrl::toPercentEncoding(storedName).toStdString();
    const std::string auth = "Authorization: Bearer " + ready["control_token"].get<std::string>();
    std::string answer;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty proxy string turns proxying off even when the environment names a proxy, so the
    // loopback request goes straight to the portal.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Must come before curl_easy_cleanup(), which frees the handle; the status stays 0 when no
    // answer arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK || status != 200)
        die(QStringLiteral("the portal's control endpoint did not describe upload ") + storedName);
    return nlohmann::json::parse(answer, nullptr, false);
}

// Reads both files in blocks of up to 4 MiB, so memory use does not grow with the file. A file
// that cannot be opened counts as different, two empty files as equal.
bool sameContent(const QString& a, const QString& b) {
    QFile left(a);
    QFile right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size())
        return false;
    QByteArray x(4 * 1048576, Qt::Uninitialized);
    QByteArray y(4 * 1048576, Qt::Uninitialized);
    while (true) {
        const qint64 n = left.read(x.data(), x.size());
        const qint64 m = right.read(y.data(), y.size());
        // A read error gives -1. Testing n < 0 as well catches the case where both reads fail and
        // therefore agree.
        if (n != m || n < 0)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp(x.constData(), y.constData(), size_t(n)) != 0)
            return false;
    }
}

} // namespace

void setProgramName(const char* name) {
    g_programName = name;
}

// _Exit() runs no destructors or atexit handlers and need not flush stdio, so both streams are
// flushed by hand; otherwise output already printed could be lost.
void die(const QString& why) {
    std::fprintf(stderr, "%s: %s\n", g_programName, qPrintable(why));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so a reading
    // includes whatever the process did earlier.
    return double(usage.ru_maxrss) / 1024.0;
}

qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The callback re-arms the timer as its last step, so a long block gives one late sample, not a
// queue of overdue ones.
LoopProbe::LoopProbe() {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        // The delay is the time since arming less the interval: a firing 12.4 ms after arming
        // records 7.4 ms. One that comes early is clamped to 0.
        const double late = std::max(0.0, double(now - m_armedNs) / 1e6 - kProbeIntervalMs);
        m_delaysMs.push_back(late);
        if (m_trace) {
            const double cpuMs = double(threadCpuNs() - m_armedCpuNs) / 1e6;
            std::fprintf(m_trace, "%.2f %.2f %.2f\n", double(now) / 1e6, late, cpuMs);
        }
        arm();
    });
}

LoopProbe::~LoopProbe() {
    if (m_trace)
        std::fclose(m_trace);
}

// Call before start(): arm() takes the CPU reading only while a trace file is set, and the first
// sample needs it. If the file cannot be opened, m_trace stays null and no trace is written.
void LoopProbe::traceTo(const QString& path) {
    m_trace = std::fopen(QFile::encodeName(path).constData(), "w");
}

// The clock has to be running before arm(), which reads it for the first due time.
void LoopProbe::start() {
    m_clock.start();
    arm();
}

void LoopProbe::stop() {
    m_timer.stop();
}

double LoopProbe::percentile(double p) const {
    if (m_delaysMs.empty())
        return 0;
    std::vector<double> sorted = m_delaysMs;
    std::sort(sorted.begin(), sorted.end());
    // Ranks count from 1. With 5 samples, p50 gives ceil(2.5) = 3, so sorted[2], the middle one.
    // The lower bound of 1 makes p0 the smallest sample, and the upper bound keeps rounding from
    // running past the end.
    const size_t rank = size_t(std::max(1.0, std::ceil(p / 100.0 * double(sorted.size()))));
    return sorted[std::min(rank, sorted.size()) - 1];
}

void LoopProbe::arm() {
    m_armedNs = m_clock.nsecsElapsed();
    if (m_trace)
        m_armedCpuNs = threadCpuNs();
    m_timer.start(kProbeIntervalMs);
}

// toInt() in RunArguments::read() gives 0 for a number that is missing or malformed, so the tests
// for > 0 catch both.
bool RunOptions::complete() const {
    return !host.isEmpty() && !portalData.isEmpty() && QFileInfo(file).isFile() && chunkMiB > 0 && workers > 0;
}

RunArguments::RunArguments(const QString& loopTraceHelp)
    : m_host(QStringLiteral("host"), QStringLiteral("The portal, HOST:PORT."), QStringLiteral("host")),
      m_portalData(QStringLiteral("portal-data"), QStringLiteral("The portal's data folder."), QStringLiteral("dir")),
      m_file(QStringLiteral("file"), QStringLiteral("The file to upload."), QStringLiteral("path")),
      m_chunkMiB(QStringLiteral("chunk-mib"), QStringLiteral("Chunk size in MiB (one of the portal's choices)."),
                 QStringLiteral("n")),
      m_workers(QStringLiteral("workers"), QStringLiteral("Parallel chunks."), QStringLiteral("n")),
      m_verifyData(QStringLiteral("verify-data"),
                   QStringLiteral("Compare the portal's data file with the source byte for byte.")),
      m_loopTrace(QStringLiteral("loop-trace"), loopTraceHelp, QStringLiteral("path")) {}

void RunArguments::addTo(QCommandLineParser& parser) const {
    parser.addOptions({m_host, m_portalData, m_file, m_chunkMiB, m_workers, m_verifyData, m_loopTrace});
}

void RunArguments::read(const QCommandLineParser& parser, RunOptions& options) const {
    options.host = parser.value(m_host);
    options.portalData = parser.value(m_portalData);
    options.file = parser.value(m_file);
    options.chunkMiB = parser.value(m_chunkMiB).toInt();
    options.workers = parser.value(m_workers).toInt();
    options.verifyData = parser.isSet(m_verifyData);
    options.loopTrace = parser.value(m_loopTrace);
}

QString verifyUpload(const UploadCheck& check, PortalApi& api, const QString& storedName, qint64 size) {
    const UploadStatus status = test::runTask(api.status(storedName));
    // An absent coverage becomes -1, which no file size equals, so it fails here too.
    if (!status.complete || status.covered.value_or(-1) != size)
        die(QStringLiteral("upload %1 is not complete on the portal (status %2, covered %3 of %4)")
                .arg(storedName, status.status)
                .arg(status.covered.value_or(-1))
                .arg(size));
    const nlohmann::json info = controlUpload(check.portalData, storedName);
    const QString dataFile = QString::fromStdString(info.value("data_file", std::string()));
    if (QFileInfo(dataFile).size() != size)
        die(QStringLiteral("the portal's data file %1 is not %2 bytes").arg(dataFile).arg(size));
    if (!check.byteForByte)
        return QStringLiteral("complete+size");
    if (!sameContent(dataFile, check.source))
        die(QStringLiteral("the portal's data file %1 differs from %2").arg(dataFile, check.source));
    return QStringLiteral("complete+bytes");
}

// The exception stops here because the callers print their result line first; a failed deletion
// should not turn a finished measurement into a failed run.
void removeUpload(PortalApi& api, const QString& dbId, const QString& folder) {
    try {
        test::runTask(api.deleteFile(dbId, folder));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: could not delete the upload: %s\n", g_programName, e.what());
    }
}

QString runFields(const char* side, qint64 size, qint64 chunkMiB, int workers) {
    return QStringLiteral("side=%1 size=%2 chunk_mib=%3 workers=%4")
        .arg(QLatin1String(side))
        .arg(size)
        .arg(chunkMiB)
        .arg(workers);
}

// Divides by both the time and the size, so neither may be 0. For 2 GiB in 4 s with 3 s of CPU:
// mib = 2048, mib_s = 512.0, cpu_s_per_gib = 3 / 2 = 1.500.
QString costFields(qint64 size, double seconds, double cpuSeconds, double peakMiB) {
    const double mib = double(size) / 1048576.0;
    return QStringLiteral(" seconds=%1 mib_s=%2 cpu_s=%3 cpu_s_per_gib=%4 peak_mib=%5")
        .arg(seconds, 0, 'f', 3)
        .arg(mib / seconds, 0, 'f', 1)
        .arg(cpuSeconds, 0, 'f', 3)
        .arg(cpuSeconds / (mib / 1024.0), 0, 'f', 3)
        .arg(peakMiB, 0, 'f', 1);
}

// The 100th percentile is the largest sample. Without samples the three delays print as 0.00, and
// loop_samples=0 is what tells this from a prompt loop.
QString loopFields(double rssBeforeMiB, const LoopProbe& probe) {
    return QStringLiteral(" rss_before_mib=%1 loop_p50_ms=%2 loop_p99_ms=%3 loop_max_ms=%4 loop_samples=%5")
        .arg(rssBeforeMiB, 0, 'f', 1)
        .arg(probe.percentile(50), 0, 'f', 2)
        .arg(probe.percentile(99), 0, 'f', 2)
        .arg(probe.percentile(100), 0, 'f', 2)
        .arg(probe.samples());
}

void printLine(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace loftbay::bench
