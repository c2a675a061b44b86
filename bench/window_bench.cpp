// The window's side of the responsiveness benchmark: the whole program as a user runs it (AppState, the
// theme, the dashboard on screen) uploading one file with the chosen chunk size and worker count, while the
// dashboard's cards follow the upload and repaint.
//
// Measured over the upload only (from the queueing call until the queue row turns complete, which is where
// engine_bench's `run()` ends): wall time, CPU of the whole process (getrusage RUSAGE_SELF: the event loop,
// the reader and writer threads, Qt's own threads), event-loop delay from the same 5 ms probe timer as
// engine_bench, and what the views cost: time spent taking each new dashboard state, painting (update
// requests of the window, with the flush to the display), laying out, and the frames drawn. With
// --xserver-pid, the CPU the display server spent meanwhile (it is another process, so not in cpu_s).
//
// The upload is checked before anything is reported (complete on the portal, its data file of the right
// size and, with --verify-data, equal to the source byte for byte) and deleted afterwards. Prints one line of
// key=value pairs; bench/window-run collects them next to engine_bench's engine side.
#include "presentation/screens/dashboard_screen.h"
#include "presentation/state/app_state.h"
#include "support/async.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace loftbay;
using namespace loftbay::test;

namespace {

constexpr int kUploadLimitMs = 30 * 60 * 1000;
constexpr int kProbeIntervalMs = 5;

[[noreturn]] void die(const QString& why) {
    std::fprintf(stderr, "window_bench: %s\n", qPrintable(why));
    std::fflush(stderr);
    std::_Exit(1); // a half-built window and a running upload are not worth an orderly teardown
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

// User + system CPU of another process from /proc, in seconds; negative when it cannot be read.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name (field 2) is in parentheses and may hold spaces: count fields after its end.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // After the name: state is field 3, so utime (14) and stime (15) are at 11 and 12 here.
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How late the event loop serves a timer: a single-shot precise timer re-armed on every firing, and the time
// past its due moment recorded each time. The same probe as engine_bench's, so the figures compare.
class LoopProbe {
public:
    LoopProbe() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double late = std::max(0.0, double(now - m_armedNs) / 1e6 - kProbeIntervalMs);
            m_delaysMs.push_back(late);
            if (m_trace) {
                const double cpuMs = double(threadCpuNs() - m_armedCpuNs) / 1e6;
                std::fprintf(m_trace, "%.2f %.2f %.2f\n", double(now) / 1e6, late, cpuMs);
            }
            arm();
        });
    }
    ~LoopProbe() {
        if (m_trace)
            std::fclose(m_trace);
    }
    // Each sample as "ms-since-start delay-ms thread-cpu-ms": CPU near the delay is a busy loop, near zero a
    // thread that waited for a system call or for a core.
    void traceTo(const QString& path) { m_trace = std::fopen(QFile::encodeName(path).constData(), "w"); }
    void start() {
        m_clock.start();
        arm();
    }
    void stop() { m_timer.stop(); }
    // Nearest-rank percentile, in ms.
    double percentile(double p) const {
        if (m_delaysMs.empty())
            return 0;
        std::vector<double> sorted = m_delaysMs;
        std::sort(sorted.begin(), sorted.end());
        const size_t rank = size_t(std::max(1.0, std::ceil(p / 100.0 * double(sorted.size()))));
        return sorted[std::min(rank, sorted.size()) - 1];
    }
    size_t samples() const { return m_delaysMs.size(); }

private:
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

// Where the event loop's time goes while `measuring`: every event delivered from the loop itself (depth 0;
// events sent while handling one belong to it) is timed, in wall time and in the thread's CPU time, and put in
// a kind. Wall time alone would count waits for the display server as work. Paint events at any depth are
// counted by widget class, which shows what repaints and how often.
class TimedApplication : public QApplication {
public:
    enum Kind { paint, layout, timer, socket, metaCall, other, kindCount };
    static constexpr const char* kKindNames[kindCount] = {"paint", "layout", "timer", "socket", "metacall", "other"};

    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!measuring)
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint)
            ++paintsByClass[QByteArray(receiver->metaObject()->className())];
        if (type == QEvent::UpdateRequest && receiver->isWidgetType() && static_cast<QWidget*>(receiver)->isWindow())
            ++frames;
        if (m_depth > 0) {
            ++m_depth;
            const bool result = QApplication::notify(receiver, event);
            --m_depth;
            return result;
        }
        const qint64 start = nowNs();
        const qint64 startCpu = threadCpuNs();
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const Kind kind = kindOf(type);
        cpuNs[kind] += threadCpuNs() - startCpu;
        busyNs[kind] += nowNs() - start;
        ++events[kind];
        return result;
    }

    bool measuring = false;
    qint64 busyNs[kindCount] = {};
    qint64 cpuNs[kindCount] = {};
    qint64 events[kindCount] = {};
    qint64 frames = 0;
    QHash<QByteArray, qint64> paintsByClass;

private:
    static Kind kindOf(QEvent::Type type) {
        switch (type) {
        case QEvent::UpdateRequest:
        case QEvent::Paint:
        case QEvent::UpdateLater:
            return paint;
        case QEvent::LayoutRequest:
            return layout;
        case QEvent::Timer:
            return timer;
        case QEvent::SockAct:
            return socket;
        case QEvent::MetaCall:
            return metaCall;
        default:
            return other;
        }
    }
    int m_depth = 0;
};

struct Options {
    QString host;
    QString portalData;
    QString file;
    int chunkMiB = 0;
    int workers = 0;
    bool verifyData = false;
    qint64 xserverPid = 0;
    QString loopTrace;
    QString screenshot;
};

// Runs the event loop until `done` holds (checked every 20 ms); ends the process when the time is up. Only
// for the steps before and after the measurement.
void waitFor(const std::function<bool()>& done, int limitMs, const QString& what) {
    if (done())
        return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { die(QStringLiteral("timed out waiting for ") + what); });
    limit.start(limitMs);
    loop.exec();
}

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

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
                            "/control/upload?stored_name=" + QUrl::toPercentEncoding(storedName).toStdString();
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
QString verify(const Options& options, PortalApi& api, const QString& storedName, qint64 size) {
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

const QueueItem* rowFor(const DashboardState& state, const QString& name) {
    for (const QueueItem& item : state.queue)
        if (item.name == name)
            return &item;
    return nullptr;
}

int run(TimedApplication& app, const Options& options) {
    const QFileInfo source(options.file);
    const qint64 size = source.size();

    // Put together as main() does, then signed in as a user would through the session controller.
    loadOrvuFonts();
    AppState state;
    SessionNotifier& session = state.session();
    OrvuThemeController theme(state.branding(), state.themeMode());
    waitFor([&] { return session.state().phase != SessionPhase::restoring; }, 60000, QStringLiteral("start-up"));
    if (const auto message = runTask(session.connectServer(options.host)))
        die(QStringLiteral("connecting to the portal: ") + *message);
    if (const auto message =
            runTask(session.signIn(QStringLiteral("alice@loftbay.test"), QStringLiteral("alice-password"))))
        die(QStringLiteral("signing in: ") + *message);
    if (session.state().phase != SessionPhase::signedIn)
        die(QStringLiteral("not signed in after signing in"));

    DashboardController& dashboard = state.dashboard();
    // The time the views take to follow one state: from a slot connected before the screen's to one
    // connected after them (slots run in the order they were connected).
    qint64 applyStartNs = 0;
    qint64 applyNs = 0;
    qint64 applies = 0;
    QObject::connect(&dashboard, &DashboardController::stateChanged, &app, [&] { applyStartNs = nowNs(); });

    DashboardScreen screen(state);
    screen.setWindowTitle(QStringLiteral("Loftbay"));
    screen.resize(1280, 820);
    screen.show();
    if (!QTest::qWaitForWindowExposed(&screen, 30000))
        die(QStringLiteral("the window was never shown"));
    QObject::connect(&dashboard, &DashboardController::stateChanged, &app, [&] {
        if (app.measuring) {
            applyNs += nowNs() - applyStartNs;
            ++applies;
        }
    });
    waitFor([&] { return !dashboard.state().loading; }, 60000, QStringLiteral("the first listing"));
    dashboard.setSettings({.concurrency = options.workers, .chunkMiB = options.chunkMiB});
    if (dashboard.state().settings.concurrency != options.workers ||
        dashboard.state().settings.chunkMiB != options.chunkMiB) {
        QStringList choices;
        for (int choice : dashboard.state().chunkChoices)
            choices.append(QString::number(choice));
        die(QStringLiteral("the dashboard did not take %1 workers and %2 MiB chunks (chunk choices: %3 MiB)")
                .arg(options.workers)
                .arg(options.chunkMiB)
                .arg(choices.join(QLatin1Char('/'))));
    }
    // Whatever the sign-in started (resumable list, branding, the first paints) ends before the measurement.
    settle(1500);

    const QString name = source.fileName();
    bool complete = false;
    bool shot = false;
    std::optional<QString> failure;
    double seconds = 0;
    double cpu = 0;
    double xCpu = -1;
    LoopProbe probe;
    if (!options.loopTrace.isEmpty())
        probe.traceTo(options.loopTrace);
    QElapsedTimer clock;
    double cpuBefore = 0;
    double xCpuBefore = -1;
    QEventLoop loop;
    // Ends the measurement where the engine's run ends: the controller records the finished job and marks
    // its row complete before it refreshes the listing.
    auto check = [&](const DashboardState& s) {
        if (complete || failure)
            return;
        if (!options.screenshot.isEmpty() && s.overall && s.overall->fraction >= 0.5 && !shot) {
            // Costs one extra paint of the whole window inside the measurement; for looking, not for figures.
            shot = true;
            screen.grab().save(options.screenshot);
        }
        if (s.error) {
            failure = *s.error;
        } else if (const QueueItem* row = rowFor(s, name)) {
            if (row->status == QueueStatus::error || row->status == QueueStatus::stopped)
                failure = QStringLiteral("the queue row ended without completing");
            else if (row->status == QueueStatus::complete)
                complete = true;
        }
        if (!complete && !failure)
            return;
        seconds = double(clock.nsecsElapsed()) / 1e9;
        cpu = cpuSeconds() - cpuBefore;
        if (xCpuBefore >= 0)
            xCpu = processCpuSeconds(options.xserverPid) - xCpuBefore;
        probe.stop();
        app.measuring = false;
        loop.quit();
    };
    QObject::connect(&dashboard, &DashboardController::stateChanged, &loop, check);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { die(QStringLiteral("the upload did not end in time")); });

    const double rssBefore = peakMiB();
    xCpuBefore = processCpuSeconds(options.xserverPid);
    cpuBefore = cpuSeconds();
    clock.start();
    app.measuring = true;
    probe.start();
    limit.start(kUploadLimitMs);
    dashboard.start(dashboard.enqueue({source.absoluteFilePath()}), "bench upload");
    loop.exec();
    limit.stop();
    const double peak = peakMiB();
    if (failure)
        die(QStringLiteral("the upload failed: ") + *failure);

    // The runner finishes (listing refresh) before the dashboard says it no longer uploads.
    waitFor([&] { return !dashboard.state().uploading && !dashboard.isRunning(); }, 120000,
            QStringLiteral("the end of the run"));
    std::optional<UploadJob> job;
    for (const UploadJob& known : dashboard.jobs())
        if (known.originalName == name)
            job = known;
    if (!job || job->status != JobStatus::complete || !job->storedName)
        die(QStringLiteral("the dashboard does not know the upload as complete"));
    const std::shared_ptr<PortalApi> api = state.portalApi();
    if (!api)
        die(QStringLiteral("no portal API after the upload"));
    const QString checked = verify(options, *api, *job->storedName, size);

    const double mib = double(size) / 1048576.0;
    double busy = 0;
    for (int k = 0; k < TimedApplication::kindCount; ++k)
        busy += double(app.busyNs[k]) / 1e6;
    QString line =
        QStringLiteral("side=window size=%1 chunk_mib=%2 workers=%3 platform=%4")
            .arg(size)
            .arg(options.chunkMiB)
            .arg(options.workers)
            .arg(QGuiApplication::platformName()) +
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
        QStringLiteral(" frames=%1 frames_per_s=%2 states=%3 apply_ms=%4 loop_busy_ms=%5")
            .arg(app.frames)
            .arg(double(app.frames) / seconds, 0, 'f', 1)
            .arg(applies)
            .arg(double(applyNs) / 1e6, 0, 'f', 1)
            .arg(busy, 0, 'f', 1);
    for (int k = 0; k < TimedApplication::kindCount; ++k)
        line += QStringLiteral(" %1_ms=%2 %1_cpu_ms=%3")
                    .arg(QLatin1String(TimedApplication::kKindNames[k]))
                    .arg(double(app.busyNs[k]) / 1e6, 0, 'f', 1)
                    .arg(double(app.cpuNs[k]) / 1e6, 0, 'f', 1);
    line += QStringLiteral(" x_cpu_s=%1 verified=%2").arg(xCpu, 0, 'f', 3).arg(checked);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);

    // What repainted, most often first.
    QList<QPair<qint64, QByteArray>> paints;
    for (auto it = app.paintsByClass.cbegin(); it != app.paintsByClass.cend(); ++it)
        paints.append({it.value(), it.key()});
    std::sort(paints.begin(), paints.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QString report = QStringLiteral("paint events by class:");
    for (const auto& [count, className] : paints)
        report += QStringLiteral(" %1=%2").arg(QString::fromLatin1(className)).arg(count);
    report += QStringLiteral("; events by kind:");
    for (int k = 0; k < TimedApplication::kindCount; ++k)
        report += QStringLiteral(" %1=%2").arg(QLatin1String(TimedApplication::kKindNames[k])).arg(app.events[k]);
    std::fprintf(stderr, "window_bench: %s\n", qPrintable(report));

    if (job->dbId) {
        try {
            runTask(api->deleteFile(*job->dbId, job->folder));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "window_bench: could not delete the upload: %s\n", e.what());
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Loftbay"));
    QApplication::setOrganizationDomain(QStringLiteral("loftbay.app"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("One upload through the dashboard on screen: event-loop delay and CPU of the whole program."));
    parser.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("The portal, HOST:PORT."), QStringLiteral("host"));
    const QCommandLineOption portalData(QStringLiteral("portal-data"), QStringLiteral("The portal's data folder."),
                                        QStringLiteral("dir"));
    const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("The file to upload."), QStringLiteral("path"));
    const QCommandLineOption chunkMiB(QStringLiteral("chunk-mib"), QStringLiteral("Chunk size in MiB (one of the portal's choices)."),
                                      QStringLiteral("n"));
    const QCommandLineOption workers(QStringLiteral("workers"), QStringLiteral("Parallel chunks."), QStringLiteral("n"));
    const QCommandLineOption verifyData(QStringLiteral("verify-data"),
                                        QStringLiteral("Compare the portal's data file with the source byte for byte."));
    const QCommandLineOption xserverPid(QStringLiteral("xserver-pid"),
                                        QStringLiteral("The display server's process, whose CPU is reported as x_cpu_s."),
                                        QStringLiteral("pid"));
    const QCommandLineOption loopTrace(QStringLiteral("loop-trace"), QStringLiteral("Every event-loop sample to this file."),
                                       QStringLiteral("path"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("A picture of the window half-way through the upload (PNG)."),
                                        QStringLiteral("path"));
    parser.addOptions({host, portalData, file, chunkMiB, workers, verifyData, xserverPid, loopTrace, screenshot});
    parser.process(app);

    Options options;
    options.host = parser.value(host);
    options.portalData = parser.value(portalData);
    options.file = parser.value(file);
    options.chunkMiB = parser.value(chunkMiB).toInt();
    options.workers = parser.value(workers).toInt();
    options.verifyData = parser.isSet(verifyData);
    options.xserverPid = parser.value(xserverPid).toLongLong();
    options.loopTrace = parser.value(loopTrace);
    options.screenshot = parser.value(screenshot);
    if (options.host.isEmpty() || options.portalData.isEmpty() || !QFileInfo(options.file).isFile() ||
        options.chunkMiB <= 0 || options.workers <= 0)
        die(QStringLiteral("--host, --portal-data, --file, --chunk-mib and --workers are required"));
    if (qEnvironmentVariableIsEmpty("LOFTBAY_CONFIG_DIR"))
        die(QStringLiteral("LOFTBAY_CONFIG_DIR must name a fresh folder: the run signs in and saves a profile"));

    try {
        return run(app, options);
    } catch (const std::exception& e) {
        die(QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
    }
}
