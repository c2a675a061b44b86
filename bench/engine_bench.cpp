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

#include "bench_common.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace loftbay;
using namespace loftbay::test;
using namespace loftbay::bench;

namespace {

// 30 minutes, the limit for the upload itself on both sides: for the engine's task and for the
// curl process.
constexpr int kTaskLimitMs = 30 * 60 * 1000;

// Derives from RunOptions so that RunArguments::read() can fill the shared part directly; main()
// sets the two folders itself.
struct Options : RunOptions {
    QString chunkDir;
    QString workDir;

    // Widened before multiplying: 2048 MiB is 2147483648 bytes, one more than a 32-bit int can
    // hold.
    qint64 chunkBytes() const { return qint64(chunkMiB) * 1048576; }
};

// The API is built on the manager, so it is declared after it and destroyed before this struct
// lets go of its share of the manager.
struct Session {
    std::shared_ptr<SessionManager> manager;
    std::unique_ptr<PortalApiHttp> api;
    QString root;
};

// Logs in and selects the user's first upload root, so the session is ready for an upload when it
// is returned. Errors in the tasks surface as exceptions, which main() turns into die().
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

// Runs one job through the engine in this process. The measured stretch covers the run alone:
// sign-in and setup come before it, the wait for the last flush, the check and the deletion after
// it.
int runEngine(const Options& options) {
    const qint64 size = QFileInfo(options.file).size();
    Session session = signIn(options, QStringLiteral("bench-engine"));

    const QString jobsPath = QDir(options.workDir).filePath(QStringLiteral("jobs.json"));
    // Removes the job file of an earlier run in the same folder, so this run starts without its
    // jobs.
    QFile::remove(jobsPath);
    QElapsedTimer clock;
    std::vector<qint64> writesAtMs;
    bool writeFailed = false;
    std::optional<UploadJob> finished;
    {
        JsonJobStore store(jobsPath);
        // The lambda writes to locals by reference. They are declared outside the block that holds
        // the store, so they outlive it and a late signal still finds them.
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
        job.chunkSize = options.chunkBytes();
        job.concurrency = options.workers;

        LoopProbe probe;
        if (!options.loopTrace.isEmpty())
            probe.traceTo(options.loopTrace);
        // peakMiB() is a high-water mark, so this is the peak before the upload, not the memory in
        // use now. The distance to the later reading is what the run added to the peak.
        const double rssBefore = peakMiB();
        const double cpuBefore = cpuSeconds();
        // The clock starts before the probe and the run because the flush handler also stamps
        // job-file writes with it, as ms since the run began.
        clock.start();
        probe.start();
        finished = runTask(engine.run(job), kTaskLimitMs);
        // Stopped before the wait and the check below, so their event processing adds no delay
        // samples.
        probe.stop();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuBefore;
        const double peak = peakMiB();
        engine.dispose();

        // The last save of the run is still waiting for its flush: it is one of the run's writes.
        const size_t writesBeforeWait = writesAtMs.size();
        // Runs the event loop until one more flush has been counted or 3 s have passed. Running
        // out of time is no error; the count then stands as it is. The run's time, CPU and peak
        // were taken above, so the wait does not change them.
        QElapsedTimer wait;
        wait.start();
        while (writesAtMs.size() == writesBeforeWait && wait.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

        if (finished->status != JobStatus::complete)
            die(QStringLiteral("the engine ended the job %1: %2")
                    .arg(jobStatusName(finished->status), finished->error.value_or(QString())));
        // Tested after the wait, so that a failure of the last write counts too.
        if (writeFailed)
            die(QStringLiteral("a job file write failed"));
        const QString storedName = finished->storedName.value_or(QString());
        const QString checked = verifyUpload(options.check(), *session.api, storedName, size);

        // Most writes that fall in any one second of the run (a window starting at each write).
        int maxPerSecond = 0;
        // The times are in ascending order, so the inner loop can stop at the first one outside
        // the window. Writes at 0, 700, 1200 and 1600 ms give 3, from the window starting at 700;
        // whole clock seconds would show only 2.
        for (size_t i = 0; i < writesAtMs.size(); ++i) {
            int n = 0;
            for (size_t j = i; j < writesAtMs.size() && writesAtMs[j] < writesAtMs[i] + 1000; ++j)
                ++n;
            maxPerSecond = std::max(maxPerSecond, n);
        }
        // The write rate sets all counted writes, the late flush included, against the seconds of
        // the run alone.
        printLine(runFields("engine", size, options.chunkMiB, options.workers) +
                  costFields(size, seconds, cpu, peak) + loopFields(rssBefore, probe) +
                  QStringLiteral(" job_writes=%1 job_writes_per_s=%2 job_writes_max_1s=%3 verified=%4")
                      .arg(writesAtMs.size())
                      .arg(double(writesAtMs.size()) / seconds, 0, 'f', 2)
                      .arg(maxPerSecond)
                      .arg(checked));
        // The engine's job carries the database id as an optional; without one there is nothing to
        // delete by.
        if (const auto dbId = finished->dbId)
            removeUpload(*session.api, *dbId, QString());
    }
    return 0;
}

// One quoted value of a curl config file.
QString quoted(const QString& value) {
    QString out = value;
    // Backslashes go first. In the other order, the backslash put before a quote would itself be
    // doubled and the quote would end the value early. As written, a"b becomes "a\"b".
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Signs in and opens the upload through Loftbay's own API, then hands just the chunk requests to
// curl: one config file describes them all, measure_child runs curl and leaves the usage figures
// in a file, and the upload is checked and deleted through the API again.
int runCurl(const Options& options) {
    const qint64 size = QFileInfo(options.file).size();
    Session session = signIn(options, QStringLiteral("bench-curl"));
    const QString name = QFileInfo(options.file).fileName();
    const InitResult upload =
        runTask(session.api->init(name, size, options.chunkBytes(), options.workers, std::nullopt, QString()));
    // curl has no login of its own; it borrows this session's CSRF token and cookies, which are
    // written into every request.
    const QString csrf = session.manager->bootstrap()->csrf;
    const QByteArray cookie = session.manager->cookies().header();
    const QString url = QStringLiteral("https://") + options.host +
                        PortalApiHttp::_actionPath(QStringLiteral("chunk")) + QStringLiteral("&stored_name=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(upload.storedName));

    // The requests PortalApiHttp::sendChunk makes, chunk by chunk, each body read from its own chunk file.
    const QList<ByteRange> chunks = splitFile(size, options.chunkBytes());
    const QString configPath = QDir(options.workDir).filePath(QStringLiteral("curl.config"));
    {
        // The inner block matters: the stream is destroyed first and flushes into the file, then
        // the file closes, so curl finds the whole config on disk.
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            die(QStringLiteral("cannot write ") + configPath);
        QTextStream out(&config);
        for (int i = 0; i < chunks.size(); ++i) {
            const ByteRange& range = chunks[i];
            // The index is padded to five digits, so chunk 12 is read from part-00012.
            const QString part = QDir(options.chunkDir).filePath(QStringLiteral("part-%1").arg(i, 5, 10, QLatin1Char('0')));
            // A missing file has size 0 and fails the same test. The check also catches chunk
            // files cut with another chunk size, which would not match their Content-Range.
            if (QFileInfo(part).size() != range.length())
                die(QStringLiteral("chunk file %1 is missing or not %2 bytes").arg(part).arg(range.length()));
            // "next" begins a new transfer and resets curl's per-transfer options, which is why
            // every block repeats the headers, certificate and output settings.
            if (i > 0)
                out << "next\n";
            out << "url = " << quoted(url) << "\n";
            out << "upload-file = " << quoted(part) << "\n";
            out << "request = \"POST\"\n";
            out << "header = \"accept: application/json\"\n";
            out << "header = \"content-type: application/octet-stream\"\n";
            // The end is inclusive, as Content-Range requires: a range from 4194304 to 8388607 of
            // a 10485760-byte file is sent as "bytes 4194304-8388607/10485760".
            out << "header = " << quoted(QStringLiteral("Content-Range: bytes %1-%2/%3").arg(range.start).arg(range.end).arg(size)) << "\n";
            out << "header = " << quoted(QStringLiteral("X-CSRF-Token: ") + csrf) << "\n";
            // Deals the ids out in turn: with 4 workers, chunks 0 to 3 get worker-1 to worker-4
            // and chunk 4 gets worker-1 again. curl itself decides which connection carries which
            // chunk.
            out << "header = " << quoted(QStringLiteral("X-Worker-Id: worker-%1").arg(i % options.workers + 1)) << "\n";
            out << "header = " << quoted(QStringLiteral("cookie: ") + QString::fromLatin1(cookie)) << "\n";
            // An empty Expect header keeps curl from sending "Expect: 100-continue" and waiting
            // for the go-ahead before a large body.
            out << "header = \"Expect:\"\n";
            // HTTP/1.1 does not multiplex, so parallel transfers need connections of their own.
            out << "http1.1\n";
            out << "cacert = " << quoted(qEnvironmentVariable("LOFTBAY_CA_FILE")) << "\n";
            out << "output = \"/dev/null\"\n";
            // Prints one status line per transfer. Since the answer bodies go to /dev/null, stdout
            // holds nothing but these codes, which are counted below.
            out << "write-out = \"%{http_code}\\n\"\n";
            out << "silent\nshow-error\n";
        }
    }

    const QString resultPath = QDir(options.workDir).filePath(QStringLiteral("curl.usage"));
    // Without this, figures left by an earlier run could be read as this run's.
    QFile::remove(resultPath);
    QProcess curl;
    curl.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/measure_child"));
    // The first argument is where measure_child puts its figures; the rest is the command it runs.
    curl.setArguments({resultPath, QStringLiteral("curl"), QStringLiteral("--parallel"),
                       QStringLiteral("--parallel-immediate"), QStringLiteral("--parallel-max"),
                       QString::number(options.workers), QStringLiteral("--config"), configPath});
    curl.start();
    // waitForFinished() also returns false when the program could not be started, so that case
    // ends here too.
    if (!curl.waitForFinished(kTaskLimitMs) || curl.exitStatus() != QProcess::NormalExit)
        die(QStringLiteral("curl did not finish"));
    const QByteArray codes = curl.readAllStandardOutput();
    if (curl.exitCode() != 0)
        die(QStringLiteral("curl failed (exit %1): %2").arg(curl.exitCode()).arg(QString::fromUtf8(curl.readAllStandardError())));
    // Exit status 0 is not enough, because curl counts an HTTP error answer as a completed
    // transfer. Three chunks must give "200" on three lines.
    if (codes.count("200\n") != chunks.size())
        die(QStringLiteral("curl's chunk answers were not all 200: ") + QString::fromLatin1(codes.simplified()));

    QFile result(resultPath);
    if (!result.open(QIODevice::ReadOnly))
        die(QStringLiteral("no usage from measure_child"));
    // simplified() turns line breaks and runs of blanks into single spaces, so the split yields
    // exactly the fields. The first is the elapsed time, the next two add up to the CPU time, and
    // the fourth is scaled by 1024 to give the peak in MiB.
    const QList<QByteArray> fields = result.readAll().simplified().split(' ');
    if (fields.size() != 5)
        die(QStringLiteral("unreadable usage from measure_child"));
    const double seconds = fields[0].toDouble();
    const double cpu = fields[1].toDouble() + fields[2].toDouble();
    const double peak = fields[3].toDouble() / 1024.0;

    const QString checked = verifyUpload(options.check(), *session.api, upload.storedName, size);
    printLine(runFields("curl", size, options.chunkMiB, options.workers) +
              costFields(size, seconds, cpu, peak) + QStringLiteral(" verified=%1").arg(checked));
    removeUpload(*session.api, upload.dbId, QString());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setProgramName("engine_bench");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("One configuration of the upload benchmark, one side."));
    parser.addHelpOption();
    const QCommandLineOption side(QStringLiteral("side"), QStringLiteral("engine or curl."), QStringLiteral("side"));
    const RunArguments runArgs(QStringLiteral("engine side: every event-loop sample to this file."));
    const QCommandLineOption chunkDir(QStringLiteral("chunk-dir"),
                                      QStringLiteral("curl side: the chunk files part-00000, part-00001, ..."),
                                      QStringLiteral("dir"));
    const QCommandLineOption workDir(QStringLiteral("work-dir"), QStringLiteral("For the job file and curl's config."),
                                     QStringLiteral("dir"));
    parser.addOption(side);
    runArgs.addTo(parser);
    parser.addOptions({chunkDir, workDir});
    // process() deals with --help and unknown options itself and ends the program, so the code
    // below sees arguments that parsed.
    parser.process(app);

    Options options;
    runArgs.read(parser, options);
    options.chunkDir = parser.value(chunkDir);
    options.workDir = parser.value(workDir);
    // --chunk-dir is left out of this test because the engine side does not use it; the curl
    // branch checks it.
    if (!options.complete() || !QFileInfo(options.workDir).isDir())
        die(QStringLiteral("--host, --portal-data, --file, --chunk-mib, --workers and --work-dir are required"));

    // Exceptions from either side, such as a failed login, end up here and become one message and
    // status 1.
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
    // Reached when --side is missing or names neither side. die() does not return, so no return
    // statement is needed.
    die(QStringLiteral("--side must be engine or curl"));
}
