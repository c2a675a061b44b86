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

#include "bench_common.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace loftbay;
using namespace loftbay::test;
using namespace loftbay::bench;

namespace {

constexpr int kUploadLimitMs = 30 * 60 * 1000;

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

struct Options : RunOptions {
    qint64 xserverPid = 0;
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
    // The time the views take to follow one state: from stateChanged, which comes before the narrow signals the
    // views follow, to the end of the last of those (the bench's slots are connected after the screen's, and
    // slots run in the order they were connected). A change is closed when the next one begins, and at the end.
    qint64 applyStartNs = 0;
    qint64 applyEndNs = 0;
    qint64 applyNs = 0;
    qint64 applies = 0;
    bool applyMeasured = false; // the change under way began while measuring
    auto closeApply = [&] {
        if (applyMeasured && applyEndNs > applyStartNs)
            applyNs += applyEndNs - applyStartNs;
        applyMeasured = false;
    };
    QObject::connect(&dashboard, &DashboardController::stateChanged, &app, [&] {
        closeApply();
        applyMeasured = app.measuring;
        if (applyMeasured)
            ++applies;
        applyStartNs = applyEndNs = nowNs();
    });

    DashboardScreen screen(state);
    screen.setWindowTitle(QStringLiteral("Loftbay"));
    screen.resize(1280, 820);
    screen.show();
    if (!QTest::qWaitForWindowExposed(&screen, 30000))
        die(QStringLiteral("the window was never shown"));
    auto applied = [&] { applyEndNs = nowNs(); };
    QObject::connect(&dashboard, &DashboardController::errorChanged, &app, applied);
    for (auto signal : {&UploadQueue::queueChanged, &UploadQueue::workersChanged, &UploadQueue::overallChanged,
                        &UploadQueue::resumablesChanged, &UploadQueue::settingsChanged, &UploadQueue::uploadingChanged})
        QObject::connect(&dashboard.uploads(), signal, &app, applied);
    for (auto signal : {&FilesBrowser::listingChanged, &FilesBrowser::rootsChanged, &FilesBrowser::remoteUploadsChanged,
                        &FilesBrowser::loadingChanged})
        QObject::connect(&dashboard.browser(), signal, &app, applied);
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
    closeApply();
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
    const QString checked = verifyUpload(options.check(), *api, *job->storedName, size);

    double busy = 0;
    for (int k = 0; k < TimedApplication::kindCount; ++k)
        busy += double(app.busyNs[k]) / 1e6;
    QString line = runFields("window", size, options.chunkMiB, options.workers) +
                   QStringLiteral(" platform=%1").arg(QGuiApplication::platformName()) +
                   costFields(size, seconds, cpu, peak) + loopFields(rssBefore, probe) +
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
    printLine(line);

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

    if (job->dbId)
        removeUpload(*api, *job->dbId, job->folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setProgramName("window_bench");
    TimedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Loftbay"));
    QApplication::setOrganizationDomain(QStringLiteral("loftbay.app"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("One upload through the dashboard on screen: event-loop delay and CPU of the whole program."));
    parser.addHelpOption();
    const RunArguments runArgs(QStringLiteral("Every event-loop sample to this file."));
    const QCommandLineOption xserverPid(QStringLiteral("xserver-pid"),
                                        QStringLiteral("The display server's process, whose CPU is reported as x_cpu_s."),
                                        QStringLiteral("pid"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("A picture of the window half-way through the upload (PNG)."),
                                        QStringLiteral("path"));
    runArgs.addTo(parser);
    parser.addOptions({xserverPid, screenshot});
    parser.process(app);

    Options options;
    runArgs.read(parser, options);
    options.xserverPid = parser.value(xserverPid).toLongLong();
    options.screenshot = parser.value(screenshot);
    if (!options.complete())
        die(QStringLiteral("--host, --portal-data, --file, --chunk-mib and --workers are required"));
    if (qEnvironmentVariableIsEmpty("LOFTBAY_CONFIG_DIR"))
        die(QStringLiteral("LOFTBAY_CONFIG_DIR must name a fresh folder: the run signs in and saves a profile"));

    try {
        return run(app, options);
    } catch (const std::exception& e) {
        die(QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
    }
}
