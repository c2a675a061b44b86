// Several loftbay-cli processes on one config folder at once, against a real loftbay-portal: nothing one of
// them saves is lost to another's writes, each portal account and tenant sees only its own jobs, and a job
// whose process was killed is offered again.
#include "infrastructure/store/json_job_store.h"
#include "support/async.h"
#include "support/cli_process.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace loftbay;
using namespace loftbay::test;
using Json = nlohmann::json;

using Run = CliRun;

class SharedConfigTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    QTemporaryDir dir;
    QString configDir;

    QStringList base() const { return cliOptions(configDir, portal.caFile()); }

    void start(QProcess& process, const QStringList& args) { launchCli(process, base() + args); }

    static Run finish(QProcess& process) { return finishCli(process); }

    Run cli(const QStringList& args, const QByteArray& input = {}) { return runCli(base() + args, input); }

    void login(const QString& email, const QString& password) {
        const Run run = cli({"login", portal.host(), email, "--password-stdin"}, password.toUtf8() + '\n');
        QVERIFY2(run.code == 0, run.err.constData());
    }

    // Reads the process's --json output until a job of it is being sent.
    static bool waitUntilUploading(QProcess& process, QByteArray& seen) {
        return waitForOutput(process, seen, "\"uploading\"", 600);
    }

    // Waits until the config folder's job file holds the file's job as running (the store writes a short while
    // after a change).
    bool waitUntilSavedRunning(const QString& path) {
        const QString name = QFileInfo(path).fileName();
        for (int i = 0; i < 100; ++i) {
            const auto job = jobNamed(storedJobs(), name);
            if (job && job->status == JobStatus::running)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Starts an upload of the file and stops it once it is being sent, with Ctrl-C, after which the program must
    // end with 130. Wine passes no Ctrl-C from here: there the program is killed once it has saved the job as
    // running, which leaves it listed paused and resumable too (jobOfAKilledProcessIsResumable). Whether the stop
    // went so.
    bool uploadAndStop(const QString& path) {
        QProcess upload;
        start(upload, {"--json", "upload", path});
        QByteArray seen;
        if (!waitUntilUploading(upload, seen)) {
            qWarning("never uploading: %s", seen.constData());
            return false;
        }
        if (canInterruptCli()) {
            interruptCli(upload);
            return finish(upload).code == 130;
        }
        const bool saved = waitUntilSavedRunning(path);
        upload.kill();
        return upload.waitForFinished(10000) && saved;
    }

    QList<UploadJob> storedJobs() {
        JsonJobStore store(configDir + QStringLiteral("/jobs.json"), std::chrono::hours(1));
        return runTask(store.all());
    }

    static std::optional<UploadJob> jobNamed(const QList<UploadJob>& jobs, const QString& name) {
        for (const UploadJob& job : jobs)
            if (job.originalName == name)
                return job;
        return std::nullopt;
    }

    QStringList resumableNames() {
        const Run run = cli({"--json", "resumable"});
        QStringList names;
        for (const Json& line : run.lines)
            names << QString::fromStdString(line.value("name", ""));
        return names;
    }

    std::string profileIdOf(const QString& email) {
        for (const Json& line : cli({"--json", "profiles"}).lines)
            if (line.value("email", "") == email.toStdString())
                return line.value("id", "");
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(portal.start());
        QVERIFY(dir.isValid());
    }
    void init() {
        portal.clearFaults();
        configDir = dir.filePath(QStringLiteral("config-%1").arg(QTest::currentTestFunction()));
    }

    // One process uploads while another signs in a second account, queues a file and stops it: afterwards both
    // profiles with their secrets and both jobs are there, and each account lists only its own job.
    void twoProcessesKeepEachOthersWork() {
        login(kSeedEmail, kSeedPassword);
        const QByteArray aliceBytes = randomBytes(3000000, 21);
        const QString alicePath = writeTestFile(dir.path(), QStringLiteral("shared/alice.bin"), aliceBytes);
        const QString bobPath = writeTestFile(dir.path(), QStringLiteral("shared/bob.bin"), randomBytes(2000000, 22));
        // Alice's chunk answer comes late, so her process is still running when Bob's has saved its work; the
        // second late answer holds Bob's upload until it is stopped.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 15000, 2));

        QProcess alice;
        start(alice, {"--json", "upload", alicePath});
        QByteArray aliceSeen;
        QVERIFY2(waitUntilUploading(alice, aliceSeen), aliceSeen.constData());

        login(QStringLiteral("bob@loftbay.test"), QStringLiteral("bob-password"));
        QVERIFY(uploadAndStop(bobPath));

        const Run aliceRun = finish(alice);
        QVERIFY2(aliceRun.code == 0, aliceRun.err.constData());

        const QList<UploadJob> jobs = storedJobs();
        const auto aliceJob = jobNamed(jobs, QStringLiteral("alice.bin"));
        const auto bobJob = jobNamed(jobs, QStringLiteral("bob.bin"));
        QStringList names;
        for (const UploadJob& job : jobs)
            names << job.originalName;
        QVERIFY2(aliceJob && bobJob, qPrintable(names.join(QLatin1Char(','))));
        QCOMPARE(aliceJob->status, JobStatus::complete);
        QCOMPARE(portal.uploadBytes(aliceJob->storedName.value_or(QString())), aliceBytes);
        QCOMPARE(bobJob->status, JobStatus::paused); // saved so, or left running by a process that is gone

        // Both accounts stay saved, and each signs in again from its stored secrets alone.
        const std::string aliceId = profileIdOf(kSeedEmail);
        const std::string bobId = profileIdOf(QStringLiteral("bob@loftbay.test"));
        QVERIFY(!aliceId.empty() && !bobId.empty());
        QCOMPARE(cli({"use", QString::fromStdString(bobId)}).code, 0);
        QCOMPARE(cli({"roots"}).code, 0);
        QCOMPARE(resumableNames(), QStringList{QStringLiteral("bob.bin")});
        QCOMPARE(cli({"use", QString::fromStdString(aliceId)}).code, 0);
        QCOMPARE(cli({"roots"}).code, 0);
        // Bob's job was made for his account and tenant: Alice's list does not offer it.
        QCOMPARE(resumableNames(), QStringList{});
    }

    // A job stopped under one tenant is listed under that tenant only.
    void jobsAreListedUnderTheirTenantOnly() {
        login(kSeedEmail, kSeedPassword);
        const QString path = writeTestFile(dir.path(), QStringLiteral("tenant/t.bin"), randomBytes(2000000, 23));
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 15000, 1));
        QVERIFY(uploadAndStop(path));
        QCOMPARE(resumableNames(), QStringList{QStringLiteral("t.bin")});

        QCOMPARE(cli({"tenants", "2"}).code, 0);
        QCOMPARE(resumableNames(), QStringList{});
        QCOMPARE(cli({"tenants", "1"}).code, 0);
        QCOMPARE(resumableNames(), QStringList{QStringLiteral("t.bin")});
    }

    // A process killed while it uploads leaves its job running in the file; the next run offers it as
    // resumable and completes it.
    void jobOfAKilledProcessIsResumable() {
        login(kSeedEmail, kSeedPassword);
        const QByteArray bytes = randomBytes(2500000, 24);
        const QString path = writeTestFile(dir.path(), QStringLiteral("killed/k.bin"), bytes);
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 15000, 1));
        QProcess upload;
        start(upload, {"--json", "upload", path});
        QByteArray seen;
        QVERIFY2(waitUntilUploading(upload, seen), seen.constData());
        QVERIFY(waitUntilSavedRunning(path));
        upload.kill();
        QVERIFY(upload.waitForFinished(10000));
        portal.clearFaults();

        const Run list = cli({"--json", "resumable"});
        QCOMPARE(list.lines.size(), 1);
        QCOMPARE(list.lines[0].value("name", ""), "k.bin");
        const Run resumed = cli({"--json", "resume", QString::fromStdString(list.lines[0].value("stored_name", ""))});
        QVERIFY2(resumed.code == 0, resumed.err.constData());
        const auto job = jobNamed(storedJobs(), QStringLiteral("k.bin"));
        QVERIFY(job);
        QCOMPARE(job->status, JobStatus::complete);
        QCOMPARE(portal.uploadBytes(job->storedName.value_or(QString())), bytes);
    }
};

QTEST_GUILESS_MAIN(SharedConfigTest)
#include "shared_config_test.moc"
