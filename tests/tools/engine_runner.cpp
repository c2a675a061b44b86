// Signs in and runs one upload job through the engine with the real job store, for the test that kills an
// upload in progress.
//
//   engine_runner <host> <email> <password> <jobs.json> <file> <root> <chunk bytes> <workers>
//
// The job (id "killed-job") is taken from the store when it is there, else created for the file. Prints
// "saved" after every write of the store and "done <status>" at the end. The CA to trust comes from
// LOFTBAY_CA_FILE, as for the application. Gives up after two minutes so that it never outlives its test.
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/engine/upload_engine.h"
#include "infrastructure/store/json_job_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

using namespace loftbay;

namespace {

QCoro::Task<> runJob(QStringList args) {
    const QString host = args.at(1);
    auto manager = std::make_shared<SessionManager>(SessionManager::parseServer(host), QStringLiteral("runner"));
    PortalApiHttp api(manager);
    JsonJobStore store(args.at(4), std::chrono::milliseconds(50));
    QObject::connect(&store, &JsonJobStore::flushed, [](bool ok) {
        std::printf("%s\n", ok ? "saved" : "save failed");
        std::fflush(stdout);
    });
    const QString email = args.at(2);
    const QString password = args.at(3);
    const Bootstrap bootstrap = co_await manager->login(email, password);

    std::optional<UploadJob> job;
    const QList<UploadJob> stored = co_await store.all();
    for (const UploadJob& candidate : stored)
        if (candidate.id == QLatin1String("killed-job"))
            job = candidate;
    if (!job) {
        UploadJob fresh;
        fresh.id = QStringLiteral("killed-job");
        fresh.localPath = args.at(5);
        fresh.originalName = QFileInfo(fresh.localPath).fileName();
        fresh.size = QFileInfo(fresh.localPath).size();
        fresh.root = args.at(6);
        fresh.companyId = bootstrap.roots.value(0).companyId;
        fresh.chunkSize = args.at(7).toLongLong();
        fresh.concurrency = args.at(8).toInt();
        job = fresh;
    }
    UploadEngine engine(api, store);
    const UploadJob finished = co_await engine.run(*job);
    std::printf("done %s\n", qPrintable(jobStatusName(finished.status)));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 9) {
        std::fprintf(stderr, "usage: engine_runner HOST EMAIL PASSWORD JOBS_JSON FILE ROOT CHUNK WORKERS\n");
        return 2;
    }
    QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(3); });
    int code = 0;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await runJob(args);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine_runner: %s\n", e.what());
            code = 1;
        }
        QCoreApplication::exit(code);
    };
    body();
    return app.exec();
}
