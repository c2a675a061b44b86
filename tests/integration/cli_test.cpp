// loftbay-cli as a user runs it, against a real loftbay-portal: sign-in, uploads of files and folder trees,
// Ctrl-C and resume, JSON output, listing, folders, resumable uploads and discarding them.
#include "support/portal_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <nlohmann/json.hpp>

using namespace loftbay::test;
using Json = nlohmann::json;

namespace {

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
    QList<Json> lines; // stdout, one JSON object per line (with --json)
};

} // namespace

class CliTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    QTemporaryDir dir;
    QString configDir;

    QStringList base() const {
        return {QStringLiteral("--config-dir"), configDir, QStringLiteral("--ca-file"), portal.caFile()};
    }

    Run cli(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 60000) {
        QProcess process;
        process.start(QStringLiteral(LOFTBAY_CLI), base() + args);
        if (!process.waitForStarted())
            qFatal("loftbay-cli did not start");
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(timeoutMs))
            qFatal("loftbay-cli did not finish: %s", qPrintable(args.join(' ')));
        return collect(process);
    }

    static Run collect(QProcess& process) {
        Run run;
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        for (const QByteArray& line : run.out.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            run.lines.append(Json::parse(line.constData(), nullptr, false));
        }
        return run;
    }

    void login() {
        const Run run = cli({"login", portal.host(), "alice@loftbay.test", "--password-stdin"}, "alice-password\n");
        QVERIFY2(run.code == 0, run.err.constData());
    }

    QString writeFile(const QString& relative, const QByteArray& bytes) {
        return writeTestFile(dir.path(), relative, bytes);
    }

    QByteArray uploadBytes(const std::string& storedName) {
        return portal.uploadBytes(QString::fromStdString(storedName));
    }

    static std::optional<Json> lastEvent(const Run& run, const std::string& event) {
        std::optional<Json> found;
        for (const Json& line : run.lines)
            if (line.is_object() && line.value("event", "") == event)
                found = line;
        return found;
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

    void signInRightAndWrong() {
        const Run wrong = cli({"login", portal.host(), "alice@loftbay.test", "--password-stdin"}, "not-the-password\n");
        QCOMPARE(wrong.code, 3);
        QVERIFY(!wrong.err.isEmpty());

        login();
        const Run profiles = cli({"--json", "profiles"});
        QCOMPARE(profiles.code, 0);
        QCOMPARE(profiles.lines.size(), 1);
        QCOMPARE(profiles.lines[0].value("email", ""), "alice@loftbay.test");
        QCOMPARE(profiles.lines[0].value("active", false), true);
        QCOMPARE(profiles.lines[0].value("server", ""), portal.host().toStdString());

        // Later runs are signed in from the stored profile.
        QCOMPARE(cli({"roots"}).code, 0);
        QCOMPARE(cli({"logout"}).code, 0);
        QCOMPARE(cli({"roots"}).code, 3);

        QCOMPARE(cli({"frobnicate"}).code, 2);
        QCOMPARE(cli({"upload"}).code, 2);
        // More workers than connections to one host, or chunks beyond 1 GiB, are refused before anything runs.
        const QString any = QStringLiteral(LOFTBAY_SOURCE_DIR "/README.md");
        QCOMPARE(cli({"upload", any, "--workers", "17"}).code, 2);
        QCOMPARE(cli({"upload", any, "--chunk-mib", "1025"}).code, 2);
    }

    void uploadsFilesAndTreesByteForByte() {
        login();
        const QByteArray one = randomBytes(1500000, 1);
        const QByteArray two = randomBytes(4000, 2);
        const QString file = writeFile(QStringLiteral("up/one.bin"), one);
        writeFile(QStringLiteral("up/tree/inner/two.bin"), two);
        writeFile(QStringLiteral("up/tree/.hidden"), "x");
        const Run run = cli({"--json", "upload", file, dir.filePath(QStringLiteral("up/tree")), "--folder", "cli-up",
                             "--workers", "2"});
        QVERIFY2(run.code == 0, run.err.constData());
        for (const Json& line : run.lines)
            QVERIFY2(line.is_object() && line.contains("event"), run.out.constData());
        const auto result = lastEvent(run, "result");
        QVERIFY(result);
        const Json jobs = result->at("jobs");
        QCOMPARE(jobs.size(), size_t(2));
        for (const Json& job : jobs) {
            QCOMPARE(job.value("status", ""), "complete");
            const QByteArray expected = job.value("name", "") == "one.bin" ? one : two;
            QCOMPARE(uploadBytes(job.value("stored_name", "")), expected);
        }
        QVERIFY(lastEvent(run, "job"));

        const Run ls = cli({"--json", "ls", "cli-up/tree/inner"});
        QCOMPARE(ls.code, 0);
        QVERIFY(std::any_of(ls.lines.begin(), ls.lines.end(),
                            [](const Json& l) { return l.value("name", "") == "two.bin"; }));
    }

    void interruptedUploadResumes() {
        login();
        const QByteArray source = randomBytes(3000000, 3);
        const QString path = writeFile(QStringLiteral("int/big.bin"), source);
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 20000, 5));

        QProcess process;
        process.start(QStringLiteral(LOFTBAY_CLI), base() + QStringList{"--json", "upload", path});
        QVERIFY(process.waitForStarted());
        // Interrupt once the job is uploading.
        QByteArray seen;
        for (int i = 0; i < 300 && !seen.contains("\"uploading\""); ++i) {
            process.waitForReadyRead(100);
            seen += process.readAllStandardOutput();
        }
        QVERIFY2(seen.contains("\"uploading\""), seen.constData());
        QTest::qWait(300);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 130);
        portal.clearFaults();

        const Run list = cli({"--json", "resumable"});
        QCOMPARE(list.code, 0);
        QCOMPARE(list.lines.size(), 1);
        const std::string stored = list.lines[0].value("stored_name", "");
        QCOMPARE(list.lines[0].value("name", ""), "big.bin");
        // Nothing reached the portal before the stop, so it is offered as the local job it is.
        QCOMPARE(list.lines[0].value("status_text", ""), "Not started");
        QCOMPARE(list.lines[0].value("local_path", ""), path.toStdString());

        const Run resumed = cli({"--json", "resume", QString::fromStdString(stored)});
        QVERIFY2(resumed.code == 0, resumed.err.constData());
        QCOMPARE(uploadBytes(stored), source);
        QCOMPARE(cli({"--json", "resumable"}).lines.size(), 0);
    }

    void foldersAndDiscard() {
        login();
        QCOMPARE(cli({"mkdir", "cli-made/a/b"}).code, 0);
        const Run ls = cli({"--json", "ls", "cli-made/a"});
        QCOMPARE(ls.code, 0);
        QVERIFY(std::any_of(ls.lines.begin(), ls.lines.end(), [](const Json& l) {
            return l.value("type", "") == "folder" && l.value("name", "") == "b";
        }));
        QCOMPARE(ls.lines.back().value("type", ""), "deleted");

        // Control characters in a portal's names are not passed to the terminal, and cannot forge a line.
        const std::string evil = "{\"ok\":true,\"folders\":[],\"active\":[{\"_id\":\"f1\",\"original_name\":"
                                 "\"red\\u001b[31m\\r\\nfake.txt\",\"size\":5}]}";
        QVERIFY(portal.fault(QStringLiteral("list"), QStringLiteral("replace_after_body"), 100,
                             {{"status", 200}, {"body", evil}}));
        const Run shown = cli({"ls"});
        QCOMPARE(shown.code, 0);
        QVERIFY2(!shown.out.contains('\x1b') && !shown.out.contains('\r'), shown.out.constData());
        QVERIFY2(shown.out.startsWith("red\xef\xbf\xbd[31m\xef\xbf\xbd\xef\xbf\xbd"
                                      "fake.txt\t"),
                 shown.out.constData());
        portal.clearFaults();

        // A paused upload, then discarded.
        const QString path = writeFile(QStringLiteral("discard/gone.bin"), randomBytes(2000000, 4));
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 20000, 5));
        QProcess process;
        process.start(QStringLiteral(LOFTBAY_CLI), base() + QStringList{"--json", "upload", path});
        QVERIFY(process.waitForStarted());
        QByteArray seen;
        for (int i = 0; i < 300 && !seen.contains("\"uploading\""); ++i) {
            process.waitForReadyRead(100);
            seen += process.readAllStandardOutput();
        }
        QTest::qWait(300);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(30000));
        portal.clearFaults();
        const Run list = cli({"--json", "resumable"});
        QCOMPARE(list.lines.size(), 1);
        const QString stored = QString::fromStdString(list.lines[0].value("stored_name", ""));
        QCOMPARE(cli({"discard", stored}).code, 0);
        QCOMPARE(cli({"--json", "resumable"}).lines.size(), 0);
        QCOMPARE(portal.uploadInfo(stored).value("status", ""), "deleted");
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "cli_test.moc"
