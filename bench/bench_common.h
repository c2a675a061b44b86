// What the benchmark programs share: ending the run on an error, the process's CPU and memory readings, the
// event-loop probe, the checks that an upload really landed on the portal, and the key=value fields every
// side prints the same way, so that bench/run and bench/window-run can compare the sides' lines.
#pragma once

#include <QCommandLineOption>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace loftbay {
class PortalApi;
}

class QCommandLineParser;

namespace loftbay::bench {

// The name the error messages start with ("engine_bench: ..."); set first thing in main().
void setProgramName(const char* name);

// Says why on stderr and ends the process with status 1, at once: a half-built window or a running upload are
// not worth an orderly teardown.
[[noreturn]] void die(const QString& why);

// User + system CPU of this whole process (every thread), in seconds.
double cpuSeconds();
// Peak resident memory of this process so far, in MiB.
double peakMiB();
// CPU time of the calling thread, in ns.
qint64 threadCpuNs();

constexpr int kProbeIntervalMs = 5;

// How late the event loop serves a timer: a single-shot precise timer re-armed on every firing, and the time
// past its due moment recorded each time. Whatever blocks the loop (a long callback, a synchronous write, a
// paint) shows up as delay.
class LoopProbe {
public:
    LoopProbe();
    ~LoopProbe();
    LoopProbe(const LoopProbe&) = delete;
    LoopProbe& operator=(const LoopProbe&) = delete;

    // Each sample as "ms-since-start delay-ms thread-cpu-ms" to the file, for looking into the delays: CPU near
    // the delay is a busy loop, near zero a thread that waited for a system call or for a core.
    void traceTo(const QString& path);
    void start();
    void stop();
    // Nearest-rank percentile, in ms.
    double percentile(double p) const;
    size_t samples() const { return m_delaysMs.size(); }

private:
    void arm();
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_armedNs = 0;
    qint64 m_armedCpuNs = 0;
    FILE* m_trace = nullptr;
    std::vector<double> m_delaysMs;
};

// Where an upload is checked: the portal's data folder (its ready.json names the control endpoint), the source
// file, and whether to compare the two byte for byte.
struct UploadCheck {
    QString portalData;
    QString source;
    bool byteForByte = false;
};

// The options every side of an upload run takes: where the portal is, the file, the chunk size and the workers.
struct RunOptions {
    QString host;
    QString portalData;
    QString file;
    int chunkMiB = 0;
    int workers = 0;
    bool verifyData = false;
    QString loopTrace;

    // Everything a run needs is there (not checked: that the portal answers).
    bool complete() const;
    UploadCheck check() const { return {portalData, file, verifyData}; }
};

// --host, --portal-data, --file, --chunk-mib, --workers, --verify-data and --loop-trace, for a program that
// takes options of its own besides.
class RunArguments {
public:
    explicit RunArguments(const QString& loopTraceHelp);
    void addTo(QCommandLineParser& parser) const;
    // Fills the fields of `options` that these arguments give, after parser.process().
    void read(const QCommandLineParser& parser, RunOptions& options) const;

private:
    QCommandLineOption m_host;
    QCommandLineOption m_portalData;
    QCommandLineOption m_file;
    QCommandLineOption m_chunkMiB;
    QCommandLineOption m_workers;
    QCommandLineOption m_verifyData;
    QCommandLineOption m_loopTrace;
};

// The portal holds the whole upload as complete, its data file has the source's size and, when asked, the same
// bytes. Returns what was checked ("complete+size" or "complete+bytes"); ends the process when the upload is
// broken.
QString verifyUpload(const UploadCheck& check, PortalApi& api, const QString& storedName, qint64 size);

// Deletes the upload so that its bytes leave the disk; a failure is only reported.
void removeUpload(PortalApi& api, const QString& dbId, const QString& folder);

// The fields every result line starts with: "side=... size=... chunk_mib=... workers=...".
QString runFields(const char* side, qint64 size, qint64 chunkMiB, int workers);
// " seconds=... mib_s=... cpu_s=... cpu_s_per_gib=... peak_mib=..." for `size` bytes sent in `seconds`.
QString costFields(qint64 size, double seconds, double cpuSeconds, double peakMiB);
// " rss_before_mib=... loop_p50_ms=... loop_p99_ms=... loop_max_ms=... loop_samples=...".
QString loopFields(double rssBeforeMiB, const LoopProbe& probe);
// The result line on stdout, flushed at once.
void printLine(const QString& line);

} // namespace loftbay::bench
