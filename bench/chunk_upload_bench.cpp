// Sends one large chunk from a file to a local loftbay-portal, once with Loftbay's HTTP stack and once with
// the curl command line, and prints throughput, CPU time and peak memory of each side by side. The chunk is
// streamed from disk: the client's peak memory must stay far below the chunk size.
//
//   chunk_upload_bench [size-MiB]      (default 1024)
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "support/async.h"
#include "support/portal_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace loftbay;
using namespace loftbay::test;

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakKiB(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

void report(const char* who, qint64 bytes, double seconds, double cpu, long peakKiB) {
    const double mib = bytes / 1048576.0;
    std::printf("%-8s %8.0f MiB  %7.1f MiB/s  %5.2f CPU-s/GiB  peak %6.1f MiB\n", who, mib, mib / seconds,
                cpu / (mib / 1024.0), peakKiB / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = sizeMiB * 1048576;

    PortalFixture portal;
    if (!portal.start()) {
        std::fprintf(stderr, "bench: portal did not start: %s\n", qPrintable(portal.errorText()));
        return 1;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.bin"));
    {
        // Real bytes, not a hole: the page cache then holds the file and both senders read it at memory speed.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(4 * 1048576, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 131) ^ (i >> 9));
        for (qint64 written = 0; written < size; written += block.size())
            file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }

    auto manager = std::make_shared<SessionManager>(SessionManager::parseServer(portal.host()), QStringLiteral("bench"));
    PortalApiHttp api(manager);
    const Bootstrap bootstrap =
        runTask(manager->login(QStringLiteral("alice@loftbay.test"), QStringLiteral("alice-password")));
    runTask(api.selectPath(bootstrap.roots.value(0).relativePath));

    // Loftbay: one chunk covering the whole file.
    const InitResult upload = runTask(api.init(QStringLiteral("bench.bin"), size, size, 1, std::nullopt, QString()));
    const long peakBefore = peakKiB(RUSAGE_SELF);
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    runTask(api.sendChunk(upload.storedName, ByteRange{0, size - 1}, size, 1, path, {}, nullptr,
                          std::chrono::minutes(5)));
    const double loftbaySeconds = timer.elapsed() / 1000.0;
    const double loftbayCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const long loftbayPeak = peakKiB(RUSAGE_SELF);

    // curl: the same chunk, streamed (-T) to a second upload of the same size.
    const InitResult second = runTask(api.init(QStringLiteral("bench2.bin"), size, size, 1, std::nullopt, QString()));
    const QString url = portal.baseUrl() + QStringLiteral("/user_main.php?action=chunk&stored_name=") + second.storedName;
    QProcess curl;
    curl.setProgram(QStringLiteral("curl"));
    curl.setArguments({"-sS", "--fail-with-body", "--cacert", portal.caFile(), "-X", "POST", "-T", path, "-H",
                       "content-type: application/octet-stream", "-H",
                       QStringLiteral("Content-Range: bytes 0-%1/%2").arg(size - 1).arg(size), "-H",
                       "X-CSRF-Token: " + manager->bootstrap()->csrf, "-H", "Cookie: " + manager->cookies().header(),
                       "-H", "Expect:", url});
    timer.restart();
    curl.start();
    curl.waitForFinished(-1);
    const double curlSeconds = timer.elapsed() / 1000.0;
    if (curl.exitCode() != 0) {
        std::fprintf(stderr, "bench: curl failed: %s\n", curl.readAllStandardError().constData());
        return 1;
    }

    std::printf("one %lld MiB chunk over HTTPS on loopback (client side)\n", sizeMiB);
    report("loftbay", size, loftbaySeconds, loftbayCpu, loftbayPeak);
    report("curl", size, curlSeconds, cpuSeconds(RUSAGE_CHILDREN), peakKiB(RUSAGE_CHILDREN));
    std::printf("loftbay peak before the chunk: %.1f MiB; throughput ratio loftbay/curl: %.2f\n", peakBefore / 1024.0,
                curlSeconds / loftbaySeconds);
    return 0;
}
