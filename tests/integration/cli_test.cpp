// loftbay-cli as a user runs it, against a real loftbay-portal: sign-in, uploads of files and folder trees,
// Ctrl-C and resume, JSON output, listing, folders, resumable uploads and discarding them.
#include "support/cli_process.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace loftbay::test;
using Json = nlohmann::json;

using Run = CliRun;

// Runs loftbay-cli as a separate process for each command and judges it by exit code, output, and
// what the portal and the config folder hold afterwards. One portal, one account and one temporary
// folder serve the whole class, while init() gives each test and data row its own config folder.
// Sessions and job files therefore do not carry over between tests, but open uploads on the portal
// do, so tests that list them must pick out their own. Tests that need a session call login()
// first, and those that hold the portal back set faults before the run and clear them before
// checking the outcome.
class CliTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    // Shared by all tests, so each test writes below a subfolder of its own, and tests with data
    // rows put the row into the path where files would collide.
    QTemporaryDir dir;
    // Set by init() before each test and read by base() at every call. Several runs within one
    // test thus share a profile and a job file, which is what lets a second process continue the
    // work of the first.
    QString configDir;

    QStringList base() const { return cliOptions(configDir, portal.caFile()); }

    // Waits for the process to end. Nothing survives in memory between two calls, so whatever a
    // later call knows was stored by an earlier one or comes from the portal.
    Run cli(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 60000) {
        return runCli(base() + args, input, timeoutMs);
    }

    // A failed check in a helper returns only from the helper, and the test goes on after it. The
    // failure is still recorded and can be asked for with QTest::currentTestFailed().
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

    // Goes through all lines and overwrites the match, so the last event of that name wins; the
    // result is empty when there is none. The is_object() test has to come first because value()
    // throws on any other JSON type.
    static std::optional<Json> lastEvent(const Run& run, const std::string& event) {
        std::optional<Json> found;
        for (const Json& line : run.lines)
            if (line.is_object() && line.value("event", "") == event)
                found = line;
        return found;
    }

    // Starts `loftbay-cli ARGS` without waiting for it.
    void startCli(QProcess& process, const QStringList& args) {
        // The caller owns the process and has to finish it: this only returns once it has started,
        // so that processId() is valid for signals and /proc.
        process.start(QStringLiteral(LOFTBAY_CLI), base() + args);
        QVERIFY(process.waitForStarted());
    }

    // Starts an upload of `path` whose chunk answers are held back and stops it with Ctrl-C once it is
    // uploading. `row` gets the one entry of the resumable list then.
    void interruptedUpload(const QString& path, Json* row) {
        // The answer to a chunk is held for 20 seconds, far longer than the pause before the
        // signal, so the upload is still open when SIGINT arrives.
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 20000, 5));
        QProcess process;
        startCli(process, {"--json", "upload", path});
        QByteArray seen;
        QVERIFY2(waitForOutput(process, seen, "\"uploading\""), seen.constData());
        QTest::qWait(300);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(30000));
        // 130 is 128 + 2, the shell convention for a program stopped by SIGINT. Here the program
        // catches the signal, saves its job and returns the number itself.
        QCOMPARE(process.exitCode(), 130);
        portal.clearFaults();
        // The account's other open uploads (of earlier tests) are listed too: this upload's row, once.
        const Run list = cli({"--json", "resumable"});
        QCOMPARE(list.code, 0);
        // Rows are matched by the bare file name, not the path. The name must therefore differ
        // from that of every upload other tests leave open on the account, such as first.bin.
        const std::string name = QFileInfo(path).fileName().toStdString();
        const auto rows = std::count_if(list.lines.begin(), list.lines.end(),
                                        [&](const Json& line) { return line.value("name", "") == name; });
        // Exactly one match also guarantees that the find_if below has a row to return; with none,
        // this check leaves the helper before the end iterator could be dereferenced.
        QVERIFY2(rows == 1, list.out.constData());
        *row = *std::find_if(list.lines.begin(), list.lines.end(),
                             [&](const Json& line) { return line.value("name", "") == name; });
    }

    // Asks a new process, so the answer reflects what was stored and what the portal reports, not
    // what an earlier command had in memory.
    bool listedAsResumable(const std::string& storedName) {
        const Run list = cli({"--json", "resumable"});
        return std::any_of(list.lines.begin(), list.lines.end(),
                           [&](const Json& line) { return line.value("stored_name", "") == storedName; });
    }

    // The jobs of this test's job file.
    Json storedJobs() const {
        QFile file(QDir(configDir).filePath(QStringLiteral("jobs.json")));
        // A missing file counts as no jobs. The empty array keeps size() at 0 for tests that
        // expect nothing to have been queued.
        if (!file.open(QIODevice::ReadOnly))
            return Json::array();
        // The last argument turns exceptions off: text that is not JSON gives a discarded value
        // instead of throwing through the test.
        return Json::parse(file.readAll().constData(), nullptr, false);
    }

private Q_SLOTS:
    // Runs once for the class. Counters, faults and uploads of the portal live on from here, which
    // is why tests reset the counters just before the run they measure.
    void initTestCase() {
        QVERIFY(portal.start());
        QVERIFY(dir.isValid());
    }
    void init() {
        // A test that fails part-way returns before its own clearFaults(), so leftovers are
        // removed here, before the next test talks to the portal.
        portal.clearFaults();
        // Function name and data tag together make the folder unique, for example
        // config-completion-bash. Some tags contain spaces, colons or an apostrophe, so the path
        // does too.
        configDir =
            dir.filePath(QStringLiteral("config-%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
    }

    void signInRightAndWrong() {
        // The wrong password comes first, on an empty config folder. The single profile found
        // further down then also shows that the failed sign-in saved none.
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
        // Exit code 3 means there is no usable session, while 2 in the following lines means the
        // command line itself was wrong.
        QCOMPARE(cli({"roots"}).code, 3);

        QCOMPARE(cli({"frobnicate"}).code, 2);
        QCOMPARE(cli({"upload"}).code, 2);
        // More workers than connections to one host, or chunks beyond 1 GiB, are refused before anything runs.
        const QString any = QStringLiteral(LOFTBAY_SOURCE_DIR "/README.md");
        // Both values lie one above the limit, 17 against 16 and 1025 against 1024. The file
        // exists and the user is logged out by now, so code 2 can come neither from a bad path nor
        // from the missing session, which would give 3.
        QCOMPARE(cli({"upload", any, "--workers", "17"}).code, 2);
        QCOMPARE(cli({"upload", any, "--chunk-mib", "1025"}).code, 2);
    }

    // --password-stdin from a terminal: nothing typed is shown, and the terminal echoes again afterwards, also
    // when Ctrl-C ends the program while it waits for the password.
    void passwordFromATerminalIsNotShown_data() {
        QTest::addColumn<bool>("interrupted");
        QTest::newRow("typed") << false;
        QTest::newRow("Ctrl-C") << true;
    }
    void passwordFromATerminalIsNotShown() {
        QFETCH(bool, interrupted);
        // The test holds the controlling end of a pseudo-terminal and the program reads the other
        // end as its standard input. O_NOCTTY keeps the terminal from becoming the controlling
        // terminal of the test process.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0);
        const auto closeTerminal = qScopeGuard([terminal] { ::close(terminal); });
        QVERIFY(::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
        const QString device = QString::fromLocal8Bit(::ptsname(terminal));
        // The test keeps this end open as well, so that the echo setting can still be read after
        // the program has exited.
        const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
        QVERIFY(side >= 0);
        const auto closeSide = qScopeGuard([side] { ::close(side); });
        const auto echoing = [side] {
            termios mode{};
            return ::tcgetattr(side, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
        };
        // Echo must be on at the start; otherwise seeing it off later would not show that the
        // program turned it off.
        QVERIFY(echoing());

        QProcess process;
        process.setStandardInputFile(device);
        startCli(process, {"login", portal.host(), "alice@loftbay.test", "--password-stdin"});
        // Echo going off is the sign that the program is waiting for the password. Typing earlier
        // would be echoed by the terminal, and an earlier Ctrl-C would not test the restoring of
        // the echo.
        QTRY_VERIFY_WITH_TIMEOUT(!echoing(), 20000);
        if (interrupted) {
            ::kill(pid_t(process.processId()), SIGINT);
            QVERIFY(process.waitForFinished(20000));
            QCOMPARE(process.exitStatus(), QProcess::CrashExit); // ended by the signal, as Ctrl-C does
        } else {
            // Bytes written to the controlling end arrive as if typed. The terminal hands input
            // over line by line, so the newline is needed for the program to receive the password.
            const QByteArray typed = "alice-password\n";
            QCOMPARE(::write(terminal, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
            const Run run = finishCli(process);
            QVERIFY2(run.code == 0, run.err.constData());
        }
        // Checked after both endings: the mode belongs to the terminal, not to the process, and
        // would stay off if the program did not put it back.
        QVERIFY(echoing());
        // Nothing came back on the terminal: an echo would be read here.
        QVERIFY(::fcntl(terminal, F_SETFL, O_NONBLOCK) == 0);
        char shown[256];
        // With nothing echoed, the non-blocking read returns -1 at once instead of hanging. The
        // max() in the check turns that -1 into length 0 for the message.
        const ssize_t n = ::read(terminal, shown, sizeof shown);
        QVERIFY2(n <= 0, QByteArray(shown, int(std::max<ssize_t>(n, 0))).constData());
    }

    // LOFTBAY_PASSWORD is gone from the environment block of the running program, not only from its
    // variables: its bytes are overwritten.
    void environmentPasswordLeavesNoTrace() {
        login();
        const QByteArray secret = "env-secret-4711";
        // login() may already have asked for the bootstrap, so the counter starts again at zero;
        // reaching 1 then belongs to the process started below.
        QVERIFY(portal.resetCounters());
        // The 3 second delay keeps the program alive and waiting while the test reads its
        // environment block from /proc.
        QVERIFY(portal.fault(QStringLiteral("api_bootstrap"), QStringLiteral("delay_head"), 1, {{"delay_ms", 3000}}));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOFTBAY_PASSWORD"), QString::fromLatin1(secret));
        process.setProcessEnvironment(environment);
        startCli(process, {"roots"});
        // Waiting for the portal: the program has long read its environment by now.
        QTRY_VERIFY_WITH_TIMEOUT(portal.counter(QStringLiteral("api_bootstrap")) >= 1, 20000);
        // /proc/PID/environ shows the memory the process was started with. Removing a variable
        // with unsetenv() leaves those bytes in place, so only overwriting them makes the secret
        // vanish here.
        QFile block(QStringLiteral("/proc/%1/environ").arg(process.processId()));
        QVERIFY(block.open(QIODevice::ReadOnly));
        const QByteArray variables = block.readAll();
        // PATH shows that the block was really read. Without this, an empty read would also
        // satisfy the check for the missing secret.
        QVERIFY(variables.contains("PATH="));
        QVERIFY(!variables.contains(secret));
        const Run run = finishCli(process);
        QVERIFY2(run.code == 0, run.err.constData());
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
        // One job is the single file and the other is two.bin from the tree. A third would mean
        // that .hidden had been queued, so hidden files of a folder are left out.
        QCOMPARE(jobs.size(), size_t(2));
        for (const Json& job : jobs) {
            QCOMPARE(job.value("status", ""), "complete");
            const QByteArray expected = job.value("name", "") == "one.bin" ? one : two;
            QCOMPARE(uploadBytes(job.value("stored_name", "")), expected);
        }
        QVERIFY(lastEvent(run, "job"));

        // The folder's own name is kept below the target: up/tree sent to cli-up puts
        // inner/two.bin at cli-up/tree/inner/two.bin.
        const Run ls = cli({"--json", "ls", "cli-up/tree/inner"});
        QCOMPARE(ls.code, 0);
        QVERIFY(std::any_of(ls.lines.begin(), ls.lines.end(),
                            [](const Json& l) { return l.value("name", "") == "two.bin"; }));
    }

    void interruptedUploadResumes() {
        login();
        const QByteArray source = randomBytes(3000000, 3);
        const QString path = writeFile(QStringLiteral("int/big.bin"), source);
        Json row;
        interruptedUpload(path, &row);
        // interruptedUpload() may have returned early and left row as null, on which value()
        // throws. The test therefore stops here and keeps the helper's failure as the reported
        // one.
        if (QTest::currentTestFailed())
            return;
        const std::string stored = row.value("stored_name", "");
        QCOMPARE(row.value("name", ""), "big.bin");
        // Nothing reached the portal before the stop, so it is offered as the local job it is.
        QCOMPARE(row.value("status_text", ""), "Not started");
        QCOMPARE(row.value("local_path", ""), path.toStdString());

        // No --file is given, so the bytes must come from the recorded local path. The upload ends
        // under the stored name it already had, which is where the next check reads it.
        const Run resumed = cli({"--json", "resume", QString::fromStdString(stored)});
        QVERIFY2(resumed.code == 0, resumed.err.constData());
        QCOMPARE(uploadBytes(stored), source);
        QVERIFY(!listedAsResumable(stored));
    }

    // Every failure ends with one error event under --json, whatever its exit code.
    void jsonErrorEvents_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::newRow("not signed in") << false << QStringList{"roots"} << QByteArray() << 3;
        // SERVER is a placeholder that the test replaces with the portal's host before the run.
        QTest::newRow("wrong password") << false
                                        << QStringList{"login", "SERVER", "alice@loftbay.test", "--password-stdin"}
                                        << QByteArray("wrong\n") << 3;
        QTest::newRow("logout without a session") << false << QStringList{"logout"} << QByteArray() << 3;
        QTest::newRow("unknown command") << false << QStringList{"frobnicate"} << QByteArray() << 2;
        QTest::newRow("upload without a path") << true << QStringList{"upload"} << QByteArray() << 2;
        QTest::newRow("unknown resumable") << true << QStringList{"resume", "nope"} << QByteArray() << 1;
    }
    void jsonErrorEvents() {
        QFETCH(bool, signedIn);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        if (signedIn)
            login();
        args.replaceInStrings(QStringLiteral("SERVER"), portal.host());
        const Run run = cli(QStringList{"--json"} + args, input);
        QCOMPARE(run.code, code);
        QVERIFY2(!run.lines.isEmpty(), run.err.constData());
        // The error has to be the last line, so a script can read the outcome there. The defaults
        // in the checks below, 0 and an empty text, make a missing field fail.
        const Json& last = run.lines.back();
        QVERIFY2(last.is_object() && last.value("event", "") == "error", run.out.constData());
        QCOMPARE(last.value("code", 0), code);
        QVERIFY(!last.value("text", "").empty());
    }

    // A path that cannot be sent fails the command before anything reaches the portal, even after good ones.
    void badPathSendsNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("not a regular file") << "fifo";
    }
    void badPathSendsNothing() {
        QFETCH(QString, kind);
        login();
        // The good file is named first on the command line, so an upload that checked each path
        // only when its turn came would already have opened it on the portal.
        const QString good = writeFile(QStringLiteral("bad-%1/good.bin").arg(kind), randomBytes(300000, 5));
        const QString bad = dir.filePath(QStringLiteral("bad-%1/bad").arg(kind));
        // A FIFO exists and can have the right permissions, but opening it for reading blocks
        // until something writes to it. The command has to refuse it by its type.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
        QVERIFY(portal.resetCounters());
        const Run run = cli({"--json", "upload", good, bad});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(bad.toUtf8()), run.err.constData());
        // init counts the uploads opened on the portal since the reset. Zero here, together with
        // an empty job file, means that neither side keeps a trace of the run.
        QCOMPARE(portal.counter(QStringLiteral("init")), 0);
        QCOMPARE(storedJobs().size(), size_t(0));
    }

    // Ctrl-C while the folders of a tree are made on the portal: the running upload is saved paused and
    // nothing of the tree is queued; a second Ctrl-C does not wait for the portal.
    void interruptWhileFoldersAreMade_data() {
        QTest::addColumn<int>("interrupts");
        QTest::addColumn<int>("folderDelayMs");
        // With one Ctrl-C the program may wait out the 8 seconds for the folder's answer. With
        // two, the answer is held for 300 seconds, beyond the 60 second limit on the process
        // below, so the row passes only if the second signal ends the waiting.
        QTest::newRow("once") << 1 << 8000;
        QTest::newRow("twice") << 2 << 300000;
    }
    void interruptWhileFoldersAreMade() {
        QFETCH(int, interrupts);
        QFETCH(int, folderDelayMs);
        login();
        const QString top = QStringLiteral("ctrl-c-%1").arg(interrupts);
        const QString tree = dir.filePath(top + QStringLiteral("/tree-%1").arg(interrupts));
        const QString first = writeFile(top + QStringLiteral("/first.bin"), randomBytes(2000000, 6));
        writeFile(tree + QStringLiteral("/a.bin"), randomBytes(1000, 7));
        writeFile(tree + QStringLiteral("/sub/b.bin"), randomBytes(1000, 8));
        // The account's open uploads of earlier tests are listed too; this run's are the others.
        std::set<std::string> before;
        // Taken before the upload starts, so that subtracting these stored names from the later
        // list leaves just the rows this run made.
        for (const Json& line : cli({"--json", "resumable"}).lines)
            before.insert(line.value("stored_name", ""));
        QVERIFY(portal.resetCounters());
        QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 20000, 5));
        QVERIFY(portal.delayAfterBody(QStringLiteral("create_folder"), folderDelayMs, 10));

        QProcess process;
        startCli(process, {"--json", "upload", first, tree});
        QByteArray seen;
        QVERIFY2(waitForOutput(process, seen, "\"uploading\""), seen.constData());
        // Both requests must have reached the portal before the signal: the chunk shows that
        // first.bin is being sent, the folder request that the tree is still being prepared.
        WAIT_FOR(portal.counter(QStringLiteral("chunk")) >= 1 && portal.counter(QStringLiteral("create_folder")) >= 1);
        ::kill(pid_t(process.processId()), SIGINT);
        if (interrupts == 2) {
            // Once the running job is saved paused, the command still waits for the folder the portal holds.
            QVERIFY2(waitForOutput(process, seen, "\"stopped\""), seen.constData());
            ::kill(pid_t(process.processId()), SIGINT);
        }
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 130);
        portal.clearFaults();

        const Run list = cli({"--json", "resumable"});
        QCOMPARE(list.code, 0);
        // This run's: the first file, once, and nothing of the folder.
        std::vector<Json> mine;
        for (const Json& line : list.lines)
            if (!before.count(line.value("stored_name", "")))
                mine.push_back(line);
        // One row, one init and one stored job all say the same from different sides: first.bin
        // was opened and kept, while a.bin and b.bin were neither opened on the portal nor saved
        // as jobs.
        QVERIFY2(mine.size() == 1, list.out.constData());
        QCOMPARE(mine[0].value("name", ""), "first.bin");
        QCOMPARE(mine[0].value("local_path", ""), first.toStdString());
        QCOMPARE(portal.counter(QStringLiteral("init")), 1);
        QCOMPARE(storedJobs().size(), size_t(1));
    }

    // The exit code reports what went wrong during the run, also after later listings have cleared the
    // dashboard's banner or the row of a failed job has gone from the queue.
    void failuresDuringTheRunAreKept() {
        login();
        const QString one = writeFile(QStringLiteral("kept/one.bin"), randomBytes(1000, 9));
        writeFile(QStringLiteral("kept/tree/two.bin"), randomBytes(1000, 10));
        const QString tree = dir.filePath(QStringLiteral("kept/tree"));

        // The portal refuses with HTTP 200 and ok false, so the failure has to be found in the
        // body. Its text must reach the error event unchanged.
        QVERIFY(portal.fault(QStringLiteral("create_folder"), QStringLiteral("status"), 1,
                             {{"status", 200}, {"body", R"({"ok":false,"error":"Folder name not allowed"})"}}));
        const Run refused = cli({"--json", "upload", tree});
        QCOMPARE(refused.code, 1);
        const auto error = lastEvent(refused, "error");
        QVERIFY2(error && error->value("text", "") == "Folder name not allowed", refused.out.constData());

        // The first job fails at once; the folder's files are queued well after its row was cleared.
        portal.clearFaults();
        QVERIFY(portal.fault(QStringLiteral("init"), QStringLiteral("status"), 1,
                             {{"status", 200}, {"body", R"({"ok":false,"error":"Quota exceeded"})"}}));
        // The 6 seconds on the folder's answer keep the tree's files out of the queue until the
        // failed job's row has been cleared.
        QVERIFY(portal.delayAfterBody(QStringLiteral("create_folder"), 6000, 1));
        const Run failed = cli({"--json", "upload", one, tree});
        QCOMPARE(failed.code, 1);
        const auto result = lastEvent(failed, "result");
        QVERIFY2(result && result->at("jobs").size() == 2, failed.out.constData());
        // Jobs appear in the order of the command line, so index 0 is one.bin with the refused
        // init and index 1 is two.bin. One failed job is enough for exit code 1, even though the
        // later one completed.
        QCOMPARE(result->at("jobs")[0].value("status", ""), "failed");
        QCOMPARE(result->at("jobs")[1].value("status", ""), "complete");
    }

    // --chunk-mib and --workers take the portal's choices and hold for that one command.
    void uploadSettingsForOneCommand() {
        login();
        const QString one = writeFile(QStringLiteral("settings/one.bin"), randomBytes(1000, 11));
        const QString two = writeFile(QStringLiteral("settings/two.bin"), randomBytes(1000, 12));
        QVERIFY(portal.resetCounters());
        // 100 MiB is below the upper limit but not one of the choices, so it is refused with the
        // list of them; 3 workers below is the same case.
        const Run chunk = cli({"upload", one, "--chunk-mib", "100"});
        QCOMPARE(chunk.code, 2);
        QVERIFY2(chunk.err.contains("64, 128, 256"), chunk.err.constData());
        const Run workers = cli({"upload", one, "--workers", "3"});
        QCOMPARE(workers.code, 2);
        QVERIFY2(workers.err.contains("2, 4, 6, 8"), workers.err.constData());
        QCOMPARE(portal.counter(QStringLiteral("init")), 0);

        // The run with options comes first and the plain one second. If the options were saved as
        // settings, two.bin would be recorded with them too.
        QCOMPARE(cli({"upload", one, "--chunk-mib", "64", "--workers", "2"}).code, 0);
        QCOMPARE(cli({"upload", two}).code, 0);
        std::map<std::string, std::pair<qint64, int>> used;
        // The job file stores the chunk size in bytes, so --chunk-mib 64 is expected as 64 *
        // 1048576 = 67108864.
        for (const Json& job : storedJobs())
            used[job.value("original_name", "")] = {job.value("chunk_size", qint64(0)), job.value("concurrency", 0)};
        QVERIFY(used["one.bin"] == std::make_pair(qint64(64) * 1048576, 2));
        // The portal's defaults again: the options were not kept as the saved settings.
        QVERIFY(used["two.bin"] == std::make_pair(qint64(128) * 1048576, 4));
    }

    // Every job's progress is shown from its own start, whatever the job before it reached.
    void progressOfEachJobStartsAtZero() {
        login();
        QStringList args{"--json", "upload"};
        for (int i = 0; i < 3; ++i)
            args << writeFile(QStringLiteral("progress/%1.bin").arg(i), randomBytes(1000, 20 + i));
        const Run run = cli(args);
        QVERIFY2(run.code == 0, run.err.constData());
        // Keeps the first progress event of each job id and ignores later ones. Three entries
        // afterwards also prove that every job reported progress at least once.
        std::map<std::string, Json> first;
        for (const Json& line : run.lines)
            if (line.value("event", "") == "progress" && !first.count(line.value("id", "")))
                first[line.value("id", "")] = line;
        QCOMPARE(first.size(), size_t(3));
        for (const auto& [id, event] : first) {
            // The default of -1 makes an event without a fraction fail. QCOMPARE's tolerance is
            // relative, so against 0.0 only an exact zero passes.
            QCOMPARE(event.value("fraction", -1.0), 0.0);
        }
    }

    // --file is the file sent, also when the recorded one is still there (and has changed since).
    void resumeSendsTheGivenFile() {
        login();
        const QByteArray source = randomBytes(3000000, 13);
        const QString recorded = writeFile(QStringLiteral("given/recorded.bin"), source);
        Json row;
        interruptedUpload(recorded, &row);
        if (QTest::currentTestFailed())
            return;
        // The same file under another name, and other bytes where it was.
        const QString moved = dir.filePath(QStringLiteral("given/moved.bin"));
        QVERIFY(QFile::rename(recorded, moved));
        // The replacement has the same size but other bytes, so a comparison of sizes could not
        // tell the two apart. Had the recorded path been sent, the portal's bytes would differ
        // from source.
        writeFile(QStringLiteral("given/recorded.bin"), randomBytes(source.size(), 14));
        const std::string stored = row.value("stored_name", "");
        const Run resumed = cli({"--json", "resume", QString::fromStdString(stored), "--file", moved});
        QVERIFY2(resumed.code == 0, resumed.err.constData());
        QCOMPARE(uploadBytes(stored), source);
    }

    // status with a credential service: nothing saved, signed in, and a token the portal refuses (with a
    // stored password it refuses too).
    void statusInEachState() {
        const Run nothing = cli({"--json", "status"});
        QCOMPARE(nothing.code, 3);
        QVERIFY(nothing.lines.value(0).at("profile").is_null());
        // The default passed to value() is the opposite of what is expected, here and below, so a
        // field missing from the output fails the check instead of passing by accident.
        QCOMPARE(nothing.lines.value(0).value("credential_service", false), true);

        login();
        const Run signedIn = cli({"--json", "status"});
        QCOMPARE(signedIn.code, 0);
        const Json& s = signedIn.lines.value(0);
        QCOMPARE(s.value("session_usable", false), true);
        QCOMPARE(s.value("email", ""), "alice@loftbay.test");
        QVERIFY(!s.value("tenant", "").empty() && !s.value("root", "").empty());
        QVERIFY(s.at("problem").is_null());
        const Run text = cli({"status"});
        QVERIFY2(text.out.contains("session:            usable"), text.out.constData());

        QVERIFY(portal.expireSessions());
        // Expiring the sessions alone is not enough: the stored password could sign in again. The
        // 401 on the login request closes that way too, and the profile is still reported, with a
        // problem and no usable session.
        QVERIFY(portal.fault(QStringLiteral("/api/login.php"), QStringLiteral("status"), 1, {{"status", 401}}));
        const Run refused = cli({"--json", "status"});
        QCOMPARE(refused.code, 3);
        QCOMPARE(refused.lines.value(0).value("session_usable", true), false);
        QVERIFY(!refused.lines.value(0).value("problem", "").empty());
        QCOMPARE(refused.lines.value(0).value("email", ""), "alice@loftbay.test");
    }

    // The completion scripts parse in their shells, and the words they ask for come from the local files.
    void completion_data() {
        QTest::addColumn<QString>("shell");
        // The command that only parses a script in that shell without running it; the script's
        // path is appended as its last argument.
        QTest::addColumn<QStringList>("check");
        QTest::newRow("bash") << "bash" << QStringList{"bash", "-n"};
        QTest::newRow("zsh") << "zsh" << QStringList{"zsh", "-n"};
        QTest::newRow("fish") << "fish" << QStringList{"fish", "--no-execute"};
    }
    void completion() {
        QFETCH(QString, shell);
        QFETCH(QStringList, check);
        const Run script = cli({"completion", shell});
        QCOMPARE(script.code, 0);
        QVERIFY(script.out.contains("loftbay-cli"));
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("completion"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.out);
        // Closing writes the buffered script to disk before the shell opens it.
        file.close();
        QProcess parse;
        parse.start(check.first(), check.mid(1) << path);
        // Also fails when the shell could not be started, so this test needs all three shells
        // installed, whereas completionOffers() skips a missing one.
        QVERIFY(parse.waitForFinished(20000));
        QVERIFY2(parse.exitCode() == 0, parse.readAllStandardError().constData());
        QCOMPARE(cli({"completion", "tcsh"}).code, 2);
    }

    // What a Tab offers in the shells that are installed: the words of the command line's table, and what
    // `loftbay-cli __complete` answers, asked with the command line's config folder. A stand-in loftbay-cli on
    // PATH answers with the arguments it was called with.
    void completionOffers_data() {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("offered");
        // Adds the same case once for bash and once for fish. Cases in which the shells answer
        // differently, such as fish's slash after a folder, have separate rows below.
        const auto both = [](const char* name, const char* line, const QStringList& offered) {
            for (const char* shell : {"bash", "fish"})
                QTest::addRow("%s: %s", shell, name)
                    << QString::fromLatin1(shell) << QString::fromLatin1(line) << offered;
        };
        both("commands", "loftbay-cli l", {"login", "logout", "ls"});
        // __complete is a real command but must not be offered, so the underscore yields nothing.
        both("hidden command", "loftbay-cli _", {});
        both("global options", "loftbay-cli --c", {"--ca-file", "--config-dir"});
        both("command options", "loftbay-cli upload --",
             {"--chunk-mib", "--folder", "--password-stdin", "--root", "--workers"});
        both("no options", "loftbay-cli profiles --", {});
        both("word list", "loftbay-cli ls --scope a", {"active", "archive"});
        both("free value", "loftbay-cli upload --root ", {});
        both("shells", "loftbay-cli completion ", {"bash", "fish", "zsh"});
        both("profiles", "loftbay-cli --config-dir cfg use ", {"called:--config-dir,cfg,__complete,profiles"});
        both("uploads", "loftbay-cli discard ", {"called:__complete,uploads"});
        QTest::newRow("bash: files") << "bash"
                                     << "loftbay-cli upload " << QStringList{"a.txt", "sub"};
        QTest::newRow("fish: files") << "fish"
                                     << "loftbay-cli upload " << QStringList{"a.txt", "sub/"};
        QTest::newRow("bash: option's file") << "bash"
                                             << "loftbay-cli resume --file " << QStringList{"a.txt", "sub"};
        QTest::newRow("fish: option's file") << "fish"
                                             << "loftbay-cli resume --file " << QStringList{"a.txt", "sub/"};
        QTest::newRow("bash: folders") << "bash"
                                       << "loftbay-cli --config-dir " << QStringList{"sub"};
        QTest::newRow("fish: folders") << "fish"
                                       << "loftbay-cli --config-dir " << QStringList{"sub/"};
    }
    void completionOffers() {
        QFETCH(QString, shell);
        QFETCH(QString, line);
        QFETCH(QStringList, offered);
        if (QStandardPaths::findExecutable(shell).isEmpty())
            QSKIP("the shell is not installed");
        QTemporaryDir scratch;
        const Run script = cli({"completion", shell});
        QCOMPARE(script.code, 0);
        const QString scriptPath = writeTestFile(scratch.path(), QStringLiteral("completion"), script.out);
        // With IFS set to a comma, "$*" joins the arguments with commas. The whole call comes back
        // as one word, for example called:__complete,uploads, which completion cannot split.
        const QString standIn =
            writeTestFile(scratch.path(), QStringLiteral("bin/loftbay-cli"), "#!/bin/sh\nIFS=,\necho \"called:$*\"\n");
        QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::ExeOwner));
        writeTestFile(scratch.path(), QStringLiteral("cwd/a.txt"), "a");
        QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("cwd/sub")));

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"),
                           scratch.filePath(QStringLiteral("bin")) + QLatin1Char(':') + environment.value("PATH"));
        process.setProcessEnvironment(environment);
        // The folder holds exactly a.txt and sub, which makes the offers for files and folders
        // predictable.
        process.setWorkingDirectory(scratch.filePath(QStringLiteral("cwd")));
        if (shell == QLatin1String("bash")) {
            // The words as bash hands them to the function: a line ending in a space asks for a new word.
            const char* ask = "source \"$1\"\n"
                              "read -ra COMP_WORDS <<< \"$2\"\n"
                              "[[ $2 == *' ' ]] && COMP_WORDS+=('')\n"
                              "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                              "_loftbay_cli\n"
                              "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
            // The lone underscore fills $0, so the script becomes $1 and the line $2. For
            // "loftbay-cli discard " the words are loftbay-cli, discard and an added empty one,
            // and COMP_CWORD is 2, the word being completed.
            process.start(shell, {"-c", ask, "_", scriptPath, line});
        } else {
            // --no-config keeps the user's own completions out of the answer, and complete -C
            // prints what fish would offer for the given line.
            process.start(shell, {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]", scriptPath, line});
        }
        QVERIFY(process.waitForFinished(20000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QStringList words;
        // For an empty COMPREPLY, bash's printf still prints one blank line. Skipping empty words
        // lets the rows that expect no offers compare equal to an empty list.
        for (const QString& word : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (!word.isEmpty())
                words << word.section(QLatin1Char('\t'), 0, 0); // fish adds a tab and the description
        // Both lists are sorted because the order of the offers does not matter; a word offered
        // twice would still fail.
        words.sort();
        offered.sort();
        QCOMPARE(words, offered);
    }

    // Wrong arguments are refused before anything else is done, each with its message.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("value missing") << QStringList{"ls", "--scope"} << "--scope needs a value";
        QTest::newRow("unknown option") << QStringList{"upload", "--bogus", "x"} << "unknown option --bogus";
        // The message names the option without its =x part, since a flag that takes no value is
        // not known in that form.
        QTest::newRow("flag with a value")
            << QStringList{"login", "s", "e", "--password-stdin=x"} << "unknown option --password-stdin";
        QTest::newRow("option of another command") << QStringList{"ls", "--file", "x"} << "unknown option --file";
        QTest::newRow("option where none is taken") << QStringList{"use", "--bogus"} << "unknown option --bogus";
        QTest::newRow("too few") << QStringList{"login", "s"} << "login needs SERVER and EMAIL";
        QTest::newRow("none of many") << QStringList{"upload", "--workers", "2"} << "upload needs at least one PATH";
        QTest::newRow("too many optional") << QStringList{"ls", "a", "b"} << "ls takes at most one FOLDER";
        QTest::newRow("too many") << QStringList{"resume", "a", "b"} << "resume needs STORED_NAME";
        // A name of only blanks counts as no name at all.
        QTest::newRow("blank folder") << QStringList{"mkdir", " "} << "mkdir needs FOLDER";
        QTest::newRow("unknown word") << QStringList{"completion", "tcsh"} << "completion needs one of bash, zsh, fish";
        QTest::newRow("arguments where none are taken") << QStringList{"roots", "extra"} << "roots takes no arguments";
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run run = cli(args);
        QCOMPARE(run.code, 2);
        // The whole of standard error is compared, so a second line or an added usage text would
        // fail. No row signs in first, which shows that the arguments are checked before the
        // session.
        QCOMPARE(QString::fromUtf8(run.err), QStringLiteral("loftbay-cli: ") + message + QLatin1Char('\n'));
    }

    void completionWords() {
        login();
        const Run profiles = cli({"__complete", "profiles"});
        QCOMPARE(profiles.code, 0);
        // Splitting empty output also gives one element, so the comparison with the listed profile
        // id below is what rules out an empty answer.
        QCOMPARE(profiles.out.trimmed().split('\n').size(), 1);
        const Run listed = cli({"--json", "profiles"});
        QCOMPARE(profiles.out.trimmed().toStdString(), listed.lines.value(0).value("id", ""));
    }

    void foldersAndDiscard() {
        login();
        // One command makes the missing parents as well: cli-made and a do not have to exist
        // first.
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
        // The portal's list answer is replaced with a name holding an escape, a carriage return
        // and a line feed. Printed raw, it could colour the terminal or begin a line that looks
        // like another file.
        QVERIFY(portal.fault(QStringLiteral("list"), QStringLiteral("replace_after_body"), 100,
                             {{"status", 200}, {"body", evil}}));
        const Run shown = cli({"ls"});
        QCOMPARE(shown.code, 0);
        QVERIFY2(!shown.out.contains('\x1b') && !shown.out.contains('\r'), shown.out.constData());
        // Each of the three control characters becomes U+FFFD, the bytes ef bf bd, and the
        // harmless rest [31m stays. The literal is split before fake.txt because f is a hex digit
        // and would otherwise be read as part of the \xbd escape.
        QVERIFY2(shown.out.startsWith("red\xef\xbf\xbd[31m\xef\xbf\xbd\xef\xbf\xbd"
                                      "fake.txt\t"),
                 shown.out.constData());
        portal.clearFaults();

        // A paused upload, then discarded.
        const QString path = writeFile(QStringLiteral("discard/gone.bin"), randomBytes(2000000, 4));
        Json row;
        interruptedUpload(path, &row);
        if (QTest::currentTestFailed())
            return;
        const QString stored = QString::fromStdString(row.value("stored_name", ""));
        QCOMPARE(cli({"discard", stored}).code, 0);
        // The two checks cover both sides: the command line no longer offers the upload, and the
        // portal itself has marked it as deleted.
        QVERIFY(!listedAsResumable(stored.toStdString()));
        QCOMPARE(portal.uploadInfo(stored).value("status", ""), "deleted");
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc include after it
// is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(CliTest)
#include "cli_test.moc"
