// One configuration of the upload benchmark against a running loftbay-portal, on one side:
//
//   engine  the UploadEngine with the application's default settings, a real JsonJobStore and Loftbay's HTTP
//           stack, in this process: throughput, CPU, peak memory, event-loop delay and job-file writes.
//   curl    the curl command line sending the same chunks (pre-cut chunk files, the same request headers)
//           with the same parallelism: one `curl --parallel` process with N transfers at a time over N
//           connections, as the engine runs N workers over its connection pool in one process.
//
// Each side signs in for itself and opens a fresh upload, so the portal does the same work for both. The
// upload is checked before anything is reported: status complete on the portal and, with --verify-data, the
// portal's data file equal to the source. The upload is deleted afterwards so that its bytes leave the disk.
// Prints one line of key=value pairs; bench/run collects them into its table.
#include "domain/upload_job.h"
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/engine/ranges.h"
#include "infrastructure/engine/upload_engine.h"
#include "infrastructure/store/json_job_store.h"
#include "support/async.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <vector>

using namespace loftbay;
using namespace loftbay::test;

namespace {

constexpr int kTaskLimitMs = 30 * 60 * 1000;
constexpr int kProbeIntervalMs = 5;

[[noreturn]] void die(const QString& why) {
    std::fprintf(stderr, "engine_bench: %s\n", qPrintable(why));
    std::exit(1);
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
    return double(usage.ru_maxrss) / 1024.0;
}

// How late the event loop serves a timer: a single-shot precise timer re-armed on every firing, and the
// time past its due moment recorded each time. Whatever blocks the loop (a long callback, a synchronous
// write) shows up as delay.
class LoopProbe {
public:
    LoopProbe() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 nowNs = m_clock.nsecsElapsed();
            const double late = std::max(0.0, double(nowNs - m_armedNs) / 1e6 - kProbeIntervalMs);
            m_delaysMs.push_back(late);
            if (m_trace) {
                // How much of the wait this thread spent on the CPU: near the whole delay, the loop was busy;
                // near zero, the thread waited for a system call or for a core.
                const double cpuMs = double(threadCpuNs() - m_armedCpuNs) / 1e6;
                std::fprintf(m_trace, "%.2f %.2f %.2f\n", double(nowNs) / 1e6, late, cpuMs);
            }
            arm();
        });
    }
    ~LoopProbe() {
        if (m_trace)
            std::fclose(m_trace);
    }
    // Each sample as "ms-since-start delay-ms thread-cpu-ms" to the file, for looking into the delays.
    void traceTo(const QString& path) { m_trace = std::fopen(QFile::encodeName(path).constData(), "w"); }
    void start() {
        m_clock.start();
        arm();
    }
    void stop() { m_timer.stop(); }
    // Nearest-rank percentile, in ms.
    double percentile(double p) {
        if (m_delaysMs.empty())
            return 0;
        std::vector<double> sorted = m_delaysMs;
        std::sort(sorted.begin(), sorted.end());
        const size_t rank = size_t(std::max(1.0, std::ceil(p / 100.0 * double(sorted.size()))));
        return sorted[std::min(rank, sorted.size()) - 1];
    }
    size_t samples() const { return m_delaysMs.size(); }

private:
    static qint64 threadCpuNs() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    void arm() {
        m_armedNs = m_clock.nsecsElapsed();
        if (m_trace)
            m_armedCpuNs = threadCpuNs();
        m_timer.start(kProbeIntervalMs);
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_armedNs = 0;
    qint64 m_armedCpuNs = 0;
    FILE* m_trace = nullptr;
    std::vector<double> m_delaysMs;
};

struct Options {
    QString host;
    QString portalData;
    QString file;
    QString chunkDir;
    QString workDir;
    qint64 chunkBytes = 0;
    int workers = 0;
    bool verifyData = false;
    QString loopTrace;
};

size_t appendTo(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// What the portal's control endpoint says of one upload (the path of its data file among others).
nlohmann::json controlUpload(const Options& options, const QString& storedName) {
    QFile readyFile(QDir(options.portalData).filePath(QStringLiteral("ready.json")));
    if (!readyFile.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read the portal's ready.json in ") + options.portalData);
    const auto ready = nlohmann::json::parse(readyFile.readAll().toStdString(), nullptr, false);
    if (!ready.is_object() || !ready.contains("control_port") || !ready.contains("control_token"))
        die(QStringLiteral("the portal's ready.json is malformed"));
    const std::string url = "http://127.0.0.1:" + std::to_string(ready["control_port"].get<int>()) +
                            "/control/upload?stored_name=" +
                            QUrl::toPercentEncoding(storedName).toStdString();
    const std::string auth = "Authorization: Bearer " + ready["control_token"].get<std::string>();
    std::string answer;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK || status != 200)
        die(QStringLiteral("the portal's control endpoint did not describe upload ") + storedName);
    return nlohmann::json::parse(answer, nullptr, false);
}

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
        if (n != m || n < 0)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp(x.constData(), y.constData(), size_t(n)) != 0)
            return false;
    }
}

// The portal holds the whole upload as complete and, when asked, byte for byte what the source holds.
// Returns what was checked; ends the process when the upload is broken.
QString verify(const Options& options, PortalApiHttp& api, const QString& storedName, qint64 size) {
    const UploadStatus status = runTask(api.status(storedName));
    if (!status.complete || status.covered.value_or(-1) != size)
        die(QStringLiteral("upload %1 is not complete on the portal (status %2, covered %3 of %4)")
                .arg(storedName, status.status)
                .arg(status.covered.value_or(-1))
                .arg(size));
    const nlohmann::json info = controlUpload(options, storedName);
    const QString dataFile = QString::fromStdString(info.value("data_file", std::string()));
    if (QFileInfo(dataFile).size() != size)
        die(QStringLiteral("the portal's data file %1 is not %2 bytes").arg(dataFile).arg(size));
    if (!options.verifyData)
        return QStringLiteral("complete+size");
    if (!sameContent(dataFile, options.file))
        die(QStringLiteral("the portal's data file %1 differs from %2").arg(dataFile, options.file));
    return QStringLiteral("complete+bytes");
}

struct Session {
    std::shared_ptr<SessionManager> manager;
    std::unique_ptr<PortalApiHttp> api;
    QString root;
};

Session signIn(const Options& options, const QString& device) {
    Session s;
    s.manager = std::make_shared<SessionManager>(SessionManager::parseServer(options.host), device);
    s.api = std::make_unique<PortalApiHttp>(s.manager);
    const Bootstrap bootstrap =
        runTask(s.manager->login(QStringLiteral("alice@loftbay.test"), QStringLiteral("alice-password")));
    if (bootstrap.roots.isEmpty())
        die(QStringLiteral("the signed-in user has no upload root"));
    s.root = bootstrap.roots.first().relativePath;
    runTask(s.api->selectPath(s.root));
    return s;
}

void removeUpload(Session& session, const QString& dbId) {
    try {
        runTask(session.api->deleteFile(dbId, QString()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_bench: could not delete the upload: %s\n", e.what());
    }
}

QString common(const Options& options, const char* side, qint64 size) {
    return QStringLiteral("side=%1 size=%2 chunk_mib=%3 workers=%4")
        .arg(QLatin1String(side))
        .arg(size)
        .arg(options.chunkBytes / 1048576)
        .arg(options.workers);
}

int runEngine(const Options& options) {
    const qint64 size = QFileInfo(options.file).size();
    Session session = signIn(options, QStringLiteral("bench-engine"));

    const QString jobsPath = QDir(options.workDir).filePath(QStringLiteral("jobs.json"));
    QFile::remove(jobsPath);
    QElapsedTimer clock;
    std::vector<qint64> writesAtMs;
    bool writeFailed = false;
    std::optional<UploadJob> finished;
    {
        JsonJobStore store(jobsPath);
        QObject::connect(&store, &JsonJobStore::flushed, [&](bool ok) {
            writesAtMs.push_back(clock.elapsed());
            writeFailed = writeFailed || !ok;
        });
        UploadEngine engine(*session.api, store, EngineSettings{});

        UploadJob job;
        job.id = QStringLiteral("bench-job");
        job.root = session.root;
        job.localPath = options.file;
        job.originalName = QFileInfo(options.file).fileName();
        job.size = size;
        job.mtimeMs = QFileInfo(options.file).lastModified().toMSecsSinceEpoch();
        job.chunkSize = options.chunkBytes;
        job.concurrency = options.workers;

        LoopProbe probe;
        if (!options.loopTrace.isEmpty())
            probe.traceTo(options.loopTrace);
        const double rssBefore = peakMiB();
        const double cpuBefore = cpuSeconds();
        clock.start();
        probe.start();
        finished = runTask(engine.run(job), kTaskLimitMs);
        probe.stop();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuBefore;
        const double peak = peakMiB();
        engine.dispose();

        // The last save of the run is still waiting for its flush: it is one of the run's writes.
        const size_t writesBeforeWait = writesAtMs.size();
        QElapsedTimer wait;
        wait.start();
        while (writesAtMs.size() == writesBeforeWait && wait.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

        if (finished->status != JobStatus::complete)
            die(QStringLiteral("the engine ended the job %1: %2")
                    .arg(jobStatusName(finished->status), finished->error.value_or(QString())));
        if (writeFailed)
            die(QStringLiteral("a job file write failed"));
        const QString storedName = finished->storedName.value_or(QString());
        const QString checked = verify(options, *session.api, storedName, size);

        // Most writes that fall in any one second of the run (a window starting at each write).
        int maxPerSecond = 0;
        for (size_t i = 0; i < writesAtMs.size(); ++i) {
            int n = 0;
            for (size_t j = i; j < writesAtMs.size() && writesAtMs[j] < writesAtMs[i] + 1000; ++j)
                ++n;
            maxPerSecond = std::max(maxPerSecond, n);
        }
        const double mib = double(size) / 1048576.0;
        const QString line =
            common(options, "engine", size) +
            QStringLiteral(" seconds=%1 mib_s=%2 cpu_s=%3 cpu_s_per_gib=%4 peak_mib=%5 rss_before_mib=%6"
                           " loop_p50_ms=%7 loop_p99_ms=%8 loop_max_ms=%9 loop_samples=%10")
                .arg(seconds, 0, 'f', 3)
                .arg(mib / seconds, 0, 'f', 1)
                .arg(cpu, 0, 'f', 3)
                .arg(cpu / (mib / 1024.0), 0, 'f', 3)
                .arg(peak, 0, 'f', 1)
                .arg(rssBefore, 0, 'f', 1)
                .arg(probe.percentile(50), 0, 'f', 2)
                .arg(probe.percentile(99), 0, 'f', 2)
                .arg(probe.percentile(100), 0, 'f', 2)
                .arg(probe.samples()) +
            QStringLiteral(" job_writes=%1 job_writes_per_s=%2 job_writes_max_1s=%3 verified=%4")
                .arg(writesAtMs.size())
                .arg(double(writesAtMs.size()) / seconds, 0, 'f', 2)
                .arg(maxPerSecond)
                .arg(checked);
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
        if (const auto dbId = finished->dbId)
            removeUpload(session, *dbId);
    }
    return 0;
}

// One quoted value of a curl config file.
QString quoted(const QString& value) {
    QString out = value;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

int runCurl(const Options& options) {
    const qint64 size = QFileInfo(options.file).size();
    Session session = signIn(options, QStringLiteral("bench-curl"));
    const QString name = QFileInfo(options.file).fileName();
    const InitResult upload =
        runTask(session.api->init(name, size, options.chunkBytes, options.workers, std::nullopt, QString()));
    const QString csrf = session.manager->bootstrap()->csrf;
    const QByteArray cookie = session.manager->cookies().header();
    const QString url = QStringLiteral("https://") + options.host +
                        PortalApiHttp::_actionPath(QStringLiteral("chunk")) + QStringLiteral("&stored_name=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(upload.storedName));

    // The requests PortalApiHttp::sendChunk makes, chunk by chunk, each body read from its own chunk file.
    const QList<ByteRange> chunks = splitFile(size, options.chunkBytes);
    const QString configPath = QDir(options.workDir).filePath(QStringLiteral("curl.config"));
    {
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            die(QStringLiteral("cannot write ") + configPath);
        QTextStream out(&config);
        for (int i = 0; i < chunks.size(); ++i) {
            const ByteRange& range = chunks[i];
            const QString part = QDir(options.chunkDir).filePath(QStringLiteral("part-%1").arg(i, 5, 10, QLatin1Char('0')));
            if (QFileInfo(part).size() != range.length())
                die(QStringLiteral("chunk file %1 is missing or not %2 bytes").arg(part).arg(range.length()));
            if (i > 0)
                out << "next\n";
            out << "url = " << quoted(url) << "\n";
            out << "upload-file = " << quoted(part) << "\n";
            out << "request = \"POST\"\n";
            out << "header = \"accept: application/json\"\n";
            out << "header = \"content-type: application/octet-stream\"\n";
            out << "header = " << quoted(QStringLiteral("Content-Range: bytes %1-%2/%3").arg(range.start).arg(range.end).arg(size)) << "\n";
            out << "header = " << quoted(QStringLiteral("X-CSRF-Token: ") + csrf) << "\n";
            out << "header = " << quoted(QStringLiteral("X-Worker-Id: worker-%1").arg(i % options.workers + 1)) << "\n";
            out << "header = " << quoted(QStringLiteral("cookie: ") + QString::fromLatin1(cookie)) << "\n";
            out << "header = \"Expect:\"\n";
            out << "http1.1\n";
            out << "cacert = " << quoted(qEnvironmentVariable("LOFTBAY_CA_FILE")) << "\n";
            out << "output = \"/dev/null\"\n";
            out << "write-out = \"%{http_code}\\n\"\n";
            out << "silent\nshow-error\n";
        }
    }

    const QString resultPath = QDir(options.workDir).filePath(QStringLiteral("curl.usage"));
    QFile::remove(resultPath);
    QProcess curl;
    curl.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/measure_child"));
    curl.setArguments({resultPath, QStringLiteral("curl"), QStringLiteral("--parallel"),
                       QStringLiteral("--parallel-immediate"), QStringLiteral("--parallel-max"),
                       QString::number(options.workers), QStringLiteral("--config"), configPath});
    curl.start();
    if (!curl.waitForFinished(kTaskLimitMs) || curl.exitStatus() != QProcess::NormalExit)
        die(QStringLiteral("curl did not finish"));
    const QByteArray codes = curl.readAllStandardOutput();
    if (curl.exitCode() != 0)
        die(QStringLiteral("curl failed (exit %1): %2").arg(curl.exitCode()).arg(QString::fromUtf8(curl.readAllStandardError())));
    if (codes.count("200\n") != chunks.size())
        die(QStringLiteral("curl's chunk answers were not all 200: ") + QString::fromLatin1(codes.simplified()));

    QFile result(resultPath);
    if (!result.open(QIODevice::ReadOnly))
        die(QStringLiteral("no usage from measure_child"));
    const QList<QByteArray> fields = result.readAll().simplified().split(' ');
    if (fields.size() != 5)
        die(QStringLiteral("unreadable usage from measure_child"));
    const double seconds = fields[0].toDouble();
    const double cpu = fields[1].toDouble() + fields[2].toDouble();
    const double peak = fields[3].toDouble() / 1024.0;

    const QString checked = verify(options, *session.api, upload.storedName, size);
    const double mib = double(size) / 1048576.0;
    const QString line = common(options, "curl", size) +
                         QStringLiteral(" seconds=%1 mib_s=%2 cpu_s=%3 cpu_s_per_gib=%4 peak_mib=%5 verified=%6")
                             .arg(seconds, 0, 'f', 3)
                             .arg(mib / seconds, 0, 'f', 1)
                             .arg(cpu, 0, 'f', 3)
                             .arg(cpu / (mib / 1024.0), 0, 'f', 3)
                             .arg(peak, 0, 'f', 1)
                             .arg(checked);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    removeUpload(session, upload.dbId);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("One configuration of the upload benchmark, one side."));
    parser.addHelpOption();
    const QCommandLineOption side(QStringLiteral("side"), QStringLiteral("engine or curl."), QStringLiteral("side"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("The portal, HOST:PORT."), QStringLiteral("host"));
    const QCommandLineOption portalData(QStringLiteral("portal-data"), QStringLiteral("The portal's data folder."),
                                        QStringLiteral("dir"));
    const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("The file to upload."), QStringLiteral("path"));
    const QCommandLineOption chunkMiB(QStringLiteral("chunk-mib"), QStringLiteral("Chunk size in MiB."), QStringLiteral("n"));
    const QCommandLineOption workers(QStringLiteral("workers"), QStringLiteral("Parallel chunks."), QStringLiteral("n"));
    const QCommandLineOption chunkDir(QStringLiteral("chunk-dir"),
                                      QStringLiteral("curl side: the chunk files part-00000, part-00001, ..."),
                                      QStringLiteral("dir"));
    const QCommandLineOption workDir(QStringLiteral("work-dir"), QStringLiteral("For the job file and curl's config."),
                                     QStringLiteral("dir"));
    const QCommandLineOption verifyData(QStringLiteral("verify-data"),
                                        QStringLiteral("Compare the portal's data file with the source byte for byte."));
    const QCommandLineOption loopTrace(QStringLiteral("loop-trace"),
                                       QStringLiteral("engine side: every event-loop sample to this file."),
                                       QStringLiteral("path"));
    parser.addOptions({side, host, portalData, file, chunkMiB, workers, chunkDir, workDir, verifyData, loopTrace});
    parser.process(app);

    Options options;
    options.host = parser.value(host);
    options.portalData = parser.value(portalData);
    options.file = parser.value(file);
    options.chunkDir = parser.value(chunkDir);
    options.workDir = parser.value(workDir);
    options.chunkBytes = parser.value(chunkMiB).toLongLong() * 1048576;
    options.workers = parser.value(workers).toInt();
    options.verifyData = parser.isSet(verifyData);
    options.loopTrace = parser.value(loopTrace);
    if (options.host.isEmpty() || options.portalData.isEmpty() || !QFileInfo(options.file).isFile() ||
        options.chunkBytes <= 0 || options.workers <= 0 || !QFileInfo(options.workDir).isDir())
        die(QStringLiteral("--host, --portal-data, --file, --chunk-mib, --workers and --work-dir are required"));

    try {
        if (parser.value(side) == QLatin1String("engine"))
            return runEngine(options);
        if (parser.value(side) == QLatin1String("curl")) {
            if (!QFileInfo(options.chunkDir).isDir())
                die(QStringLiteral("--chunk-dir is required for the curl side"));
            return runCurl(options);
        }
    } catch (const std::exception& e) {
        die(QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
    }
    die(QStringLiteral("--side must be engine or curl"));
}
