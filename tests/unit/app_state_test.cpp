// The container builds each holder once, on first read, and everything it stores lands in the folder that
// LOFTBAY_CONFIG_DIR names, which only its owner may enter.
#include "presentation/state/app_state.h"
#include "support/async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
        QCOMPARE(again.preferenceStore().value(preferences::darkMode), std::optional<bool>(true));
        qunsetenv("LOFTBAY_CONFIG_DIR");
    }

    // Made readable by its owner only (parents as usual); a folder that exists is left as it is, unless it is
    // still empty.
    void configFolderIsOwnerOnly_data() {
        QTest::addColumn<QString>("existing"); // none, "empty" or "used", made with the usual mode
        QTest::addColumn<bool>("ownerOnly");
        QTest::newRow("made, with its parents") << QString() << true;
        QTest::newRow("there, empty") << QStringLiteral("empty") << true;
        QTest::newRow("there, in use") << QStringLiteral("used") << false;
    }
    void configFolderIsOwnerOnly() {
#ifndef Q_OS_UNIX
        QSKIP("folder modes are those of POSIX systems");
#else
        QFETCH(QString, existing);
        QFETCH(bool, ownerOnly);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("home/.local/share/orvu_uploader"));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther;
        const QFile::Permissions usual = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        if (!existing.isEmpty()) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, usual));
            QFile used(folder + QStringLiteral("/jobs.json"));
            if (existing == QStringLiteral("used"))
                QVERIFY(used.open(QIODevice::WriteOnly));
        }
        qputenv("LOFTBAY_CONFIG_DIR", folder.toUtf8());
        { AppState state; }
        qunsetenv("LOFTBAY_CONFIG_DIR");
        const QFileInfo made(folder);
        QVERIFY(made.isDir());
        QCOMPARE(made.permissions() & others, ownerOnly ? QFile::Permissions() : usual & others);
        QVERIFY(made.permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
#endif
    }
};

QTEST_GUILESS_MAIN(AppStateTest)
#include "app_state_test.moc"
