// How the event loop fares while the client reads answers a hostile or merely very large portal sends: a real
// loftbay-portal (started here) is told to answer a bootstrap or a listing with a body made here, and the 5 ms
// event-loop probe runs from the request to its result. The loop is the one the window paints on, so its delay
// is how long the window would stand still.
//
// Cases: a bootstrap and a listing with 300,000 extra keys, a listing of 40,000 files (about the most the
// answer cap lets through), a sign-in refusal nested 100,000 deep, and a portal start page of nearly 8 MiB of
// <img tags read for its branding. Each case runs --repeat times (default
// 3) and prints one key=value line per run: the wall time of the call, the probe's p50, p99 and largest delay,
// and how the call ended. Run it directly: build/bin/hostile_answer_bench (or a Release build of it).

#include "bench_common.h"
#include "domain/portal_errors.h"
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/branding/branding_service.h"
#include "support/async.h"
#include "support/portal_fixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <string>

using namespace loftbay;
using namespace loftbay::test;
using namespace loftbay::bench;

namespace {

// {"ok":true, <members>, "k0":0, ..., "k<n-1>":n-1}
std::string withManyKeys(int keys, const std::string& members) {
    std::string text = "{\"ok\":true," + members;
    for (int i = 0; i < keys; ++i)
        text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

std::string listingOf(int files) {
    std::string text = "{\"ok\":true,\"folders\":[],\"active\":[";
    for (int i = 0; i < files; ++i) {
        if (i)
            text += ',';
        const std::string n = std::to_string(i);
        text += "{\"_id\":{\"$oid\":\"65a0000000000000000" + std::string(5 - std::min<size_t>(5, n.size()), '0') + n +
                "\"},\"original_name\":\"report-" + n + ".pdf\",\"stored_name\":\"s" + n +
                "\",\"size\":" + std::to_string(1000 + i) +
                ",\"status\":\"complete\",\"created_at\":{\"$date\":{\"$numberLong\":\"1760000000000\"}}}";
    }
    return text + "]}";
}

struct Case;
const char* contentTypeOf(const Case& c);

struct Case {
    const char* name;
    QString match;
    int status;
    std::string body;
    std::function<QCoro::Task<>(SessionManager&, PortalApiHttp&)> call;
};

// JSON answers go without a content type (the client reads them as JSON by their first character): with one,
// the reference portal compresses them, which takes it seconds at these sizes and would measure the portal.
const char* contentTypeOf(const Case& c) {
    return c.body.front() == '<' ? "text/html" : "";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setProgramName("hostile_answer_bench");
    QCommandLineParser parser;
    const QCommandLineOption repeatOption(QStringLiteral("repeat"), QStringLiteral("Runs of each case."),
                                          QStringLiteral("N"), QStringLiteral("3"));
    parser.addOption(repeatOption);
    parser.addHelpOption();
    parser.process(app);
    const int repeat = std::max(1, parser.value(repeatOption).toInt());

    PortalFixture portal;
    if (!portal.start())
        die(QStringLiteral("the portal did not start: ") + portal.errorText());
    auto manager =
        std::make_shared<SessionManager>(SessionManager::parseServer(portal.host()), QStringLiteral("bench"));
    PortalApiHttp api(manager);
    runTask(manager->login(kSeedEmail, kSeedPassword));

    const std::string csrf = "\"csrf\":\"bench-token\",\"email\":\"alice@loftbay.test\"";
    std::vector<Case> cases;
    cases.push_back({"bootstrap-300k-keys", QStringLiteral("api_bootstrap"), 200, withManyKeys(300000, csrf),
                     [](SessionManager& m, PortalApiHttp&) -> QCoro::Task<> { co_await m.refreshBootstrap(); }});
    cases.push_back({"listing-300k-keys", QStringLiteral("list"), 200,
                     withManyKeys(300000, "\"active\":[],\"folders\":[]"),
                     [](SessionManager&, PortalApiHttp& a) -> QCoro::Task<> { co_await a.list(QString()); }});
    cases.push_back({"listing-40k-files", QStringLiteral("list"), 200, listingOf(40000),
                     [](SessionManager&, PortalApiHttp& a) -> QCoro::Task<> { co_await a.list(QString()); }});
    cases.push_back(
        {"sign-in-nested-100k", QStringLiteral("/api/login.php"), 401,
         "{\"ok\":false,\"error\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
         [](SessionManager& m, PortalApiHttp&) -> QCoro::Task<> { co_await m.login(kSeedEmail, kSeedPassword); }});

    // The start page a signed-out sign-in screen reads its branding from: nearly 8 MiB of unfinished <img tags.
    QTemporaryDir cache;
    BrandingService branding(cache.path());
    std::string page = "<title>Many tags</title>";
    while (page.size() < size_t(BrandingService::kMaxDownload) - 64)
        page += "<img ";
    const QUrl server(portal.baseUrl());
    cases.push_back(
        {"branding-page-8mib-img", QStringLiteral("/orvuupload/"), 200, page,
         [&branding, server](SessionManager&, PortalApiHttp&) -> QCoro::Task<> { co_await branding.fetch(server); }});

    const QString only = qEnvironmentVariable("BENCH_CASE");
    for (const Case& c : cases) {
        if (!only.isEmpty() && only != QLatin1String(c.name))
            continue;
        for (int run = 1; run <= repeat; ++run) {
            if (!portal.clearFaults() ||
                !portal.fault(c.match, QStringLiteral("replace_after_body"), 1,
                              {{"status", c.status}, {"body", c.body}, {"content_type", contentTypeOf(c)}}))
                die(QStringLiteral("the portal refused the fault"));
            LoopProbe probe;
            QElapsedTimer clock;
            QString outcome = QStringLiteral("ok");
            QString message;
            probe.start();
            clock.start();
            try {
                runTask(c.call(*manager, api));
            } catch (const PortalError& e) {
                outcome = QStringLiteral("error");
                message = e.message();
            } catch (const std::exception& e) {
                outcome = QStringLiteral("error");
                message = QString::fromUtf8(e.what());
            }
            const qint64 wallMs = clock.elapsed();
            // A loop blocked at the very end of the call shows only when the probe's timer fires next.
            QEventLoop settle;
            QTimer::singleShot(3 * kProbeIntervalMs, &settle, &QEventLoop::quit);
            settle.exec();
            probe.stop();
            std::printf("case=%s run=%d bytes=%zu wall_ms=%lld loop_p50_ms=%.1f loop_p99_ms=%.1f loop_max_ms=%.1f "
                        "samples=%zu outcome=%s%s%s\n",
                        c.name, run, c.body.size(), static_cast<long long>(wallMs), probe.percentile(50),
                        probe.percentile(99), probe.percentile(100), probe.samples(), qPrintable(outcome),
                        message.isEmpty() ? "" : " message=", qPrintable(message.left(80)));
            std::fflush(stdout);
            // The refusal case signed the session out on the portal's side only in our heads: sign in again so
            // the next case starts from a working session.
            portal.clearFaults();
            runTask(manager->login(kSeedEmail, kSeedPassword));
        }
    }
    return 0;
}
