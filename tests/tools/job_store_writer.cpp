// A process using the job store, for the tests of several processes on one job file.
//
//   job_store_writer <jobs.json> <job count> <ranges per job>
//
// Rewrites a large job store over and over, for the crash test to kill at random moments. Every job of one
// generation carries error "generation <n>"; the writer continues from the generation it finds in the file.
// After each completed write it prints "flushed <n>" on its own line. It stops by itself after a minute so
// that it never outlives a test that failed to kill it.
//
//   job_store_writer <jobs.json> --add <prefix> <count>
//
// Prints "ready" once it has read the file, waits for a line on its standard input, then adds the jobs
// "<prefix>-0" to "<prefix>-<count - 1>" one by one, writing the file after each, and prints "added".
//
//   job_store_writer <jobs.json> --run <id>
//
// Saves job <id> as running (named "file-0.bin"), writes the file, prints "running", and runs it (holds its
// running lock) until its standard input closes.
#include "infrastructure/store/json_job_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

using namespace loftbay;

namespace {

constexpr qint64 kChunk = 1048576;

UploadJob makeJob(int index, int ranges, qint64 generation) {
    UploadJob job;
    job.id = QStringLiteral("job-%1").arg(index);
    job.root = QStringLiteral("uploads/crash");
    job.companyId = QStringLiteral("acme");
    job.localPath = QStringLiteral("/data/files/file-%1.bin").arg(index);
    job.originalName = QStringLiteral("file-%1.bin").arg(index);
    job.size = 2 * ranges * kChunk;
    job.chunkSize = kChunk;
    job.concurrency = 4;
    // Paused: a running job takes a lock file of its own, and thousands of them only slow the writes down.
    job.status = JobStatus::paused;
    job.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(index);
    job.storedName = QStringLiteral("stored-%1").arg(index);
    job.uploadId = QStringLiteral("upload-%1").arg(index);
    // Every other chunk acknowledged, shifted by the generation so each write differs.
    for (int r = 0; r < ranges; ++r) {
        const qint64 start = (2 * r + generation % 2) * kChunk;
        job.ackedRanges.append({start, start + kChunk - 1 - generation % 1000});
    }
    job.error = QStringLiteral("generation %1").arg(generation);
    return job;
}

int addJobs(const QString& path, const QString& prefix, int count) {
    JsonJobStore store(path, std::chrono::hours(1));
    QCoro::waitFor(store.all());
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    for (int i = 0; i < count; ++i) {
        UploadJob job = makeJob(i, 1, 0);
        job.id = QStringLiteral("%1-%2").arg(prefix).arg(i);
        QCoro::waitFor(store.upsert(job));
        if (!store.flush()) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
    }
    std::printf("added\n");
    std::fflush(stdout);
    return 0;
}

int runJob(const QString& path, const QString& id) {
    JsonJobStore store(path, std::chrono::hours(1));
    UploadJob job = makeJob(0, 1, 0);
    job.id = id;
    job.status = JobStatus::running;
    try {
        QCoro::waitFor(store.upsert(job));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!store.flush())
        return 1;
    std::printf("running\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[2] == QLatin1String("--add"))
        return addJobs(args[1], args[3], args[4].toInt());
    if (args.size() == 4 && args[2] == QLatin1String("--run"))
        return runJob(args[1], args[3]);
    bool okJobs = false;
    bool okRanges = false;
    const int jobs = args.value(2).toInt(&okJobs);
    const int ranges = args.value(3).toInt(&okRanges);
    if (args.size() != 4 || !okJobs || !okRanges || jobs < 1 || ranges < 1) {
        std::fprintf(stderr, "usage: job_store_writer <jobs.json> <job count> <ranges per job>\n"
                             "       job_store_writer <jobs.json> --add <prefix> <count>\n"
                             "       job_store_writer <jobs.json> --run <id>\n");
        return 2;
    }

    JsonJobStore store(args[1], std::chrono::hours(1));
    qint64 generation = 0;
    const QList<UploadJob> existing = QCoro::waitFor(store.all());
    if (!existing.isEmpty())
        generation = existing.first().error.value_or(QString()).section(QLatin1Char(' '), 1).toLongLong();

    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 60000) {
        ++generation;
        for (int i = 0; i < jobs; ++i)
            QCoro::waitFor(store.upsert(makeJob(i, ranges, generation)));
        std::printf("writing %lld\n", static_cast<long long>(generation));
        std::fflush(stdout);
        if (!store.flush()) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        std::printf("flushed %lld\n", static_cast<long long>(generation));
        std::fflush(stdout);
    }
    return 0;
}
