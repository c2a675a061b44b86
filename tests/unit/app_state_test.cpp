// The container builds each holder once, on first read, and everything it stores lands in the folder that
// LOFTBAY_CONFIG_DIR names.
#include "presentation/state/app_state.h"
#include "support/async.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using namespace loftbay::test;

class AppStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void holdersAreBuiltOnceInTheConfiguredFolder() {
        QTemporaryDir dir;
        qputenv("LOFTBAY_CONFIG_DIR", dir.path().toUtf8());
        {
            AppState state;
            QCOMPARE(&state.jobStore(), &state.jobStore());
            QCOMPARE(&state.themeMode(), &state.themeMode());
            QCOMPARE(&state.profileStore(), &state.profileStore());
            QCOMPARE(&state.branding(), &state.branding());
            QCOMPARE(&state.brandingService(), &state.brandingService());
            QCOMPARE(state.branding().state(), Branding::defaults());
            QCOMPARE(state.brandingService().cacheDir(), dir.filePath(QStringLiteral("branding")));

            UploadJob job;
            job.id = QStringLiteral("job-1");
            job.localPath = QStringLiteral("/tmp/a.bin");
            job.originalName = QStringLiteral("a.bin");
            runTask(state.jobStore().upsert(job));

            QCOMPARE(state.themeMode().state(), ThemeMode::light);
            state.themeMode().toggle(); // no session: only the local preference
            QCOMPARE(state.themeMode().state(), ThemeMode::dark);
        }
        // The job written by the store's teardown and the preference both live in the configured folder.
        QFile jobs(dir.filePath(QStringLiteral("jobs.json")));
        QVERIFY(jobs.open(QIODevice::ReadOnly));
        QVERIFY(jobs.readAll().contains("job-1"));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("preferences.ini"))));

        AppState again;
        QCOMPARE(runTask(again.jobStore().all()).size(), 1);
        QCOMPARE(again.credentialsStore().darkMode(), std::optional<bool>(true));
        qunsetenv("LOFTBAY_CONFIG_DIR");
    }
};

QTEST_GUILESS_MAIN(AppStateTest)
#include "app_state_test.moc"
