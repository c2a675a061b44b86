// loftbay-cli where no desktop runs: no credential service on the session bus, or no session bus at all. A
// sign-in then lasts one command, so every command that needs a session says how to go on, and signs in with
// the password of the run (LOFTBAY_PASSWORD or --password-stdin). The password never lands anywhere.
#include "support/cli_process.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace loftbay::test;
using Json = nlohmann::json;

namespace {

// A session bus of our own with nothing on it that can be started: no Secret Service, no wallet.
const char* const kBareBusConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

} // namespace

class CliNoServiceTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    QTemporaryDir dir;
    QString configDir;
    QProcess bus;
    QByteArray savedBus;
    QList<CliRun> runs; // every run of a test, to look for the password in what it printed

    CliRun cli(const QStringList& args, const QByteArray& input = {}) {
        CliRun run = runCli(cliOptions(configDir, portal.caFile()) + args, input);
        runs << run;
        return run;
    }

    void noBus() { qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + dir.filePath("nobody").toUtf8()); }

    void bareBus() {
        const QString config = dir.filePath(QStringLiteral("bare-bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kBareBusConfig);
        file.close();
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }

    // Every file of the config folder that holds the text.
    QStringList filesContaining(const QByteArray& text) const {
        QStringList hits;
        QDirIterator it(configDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                hits << file.fileName();
        }
        return hits;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(portal.start());
        QVERIFY(dir.isValid());
        savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void init() {
        portal.clearFaults();
        runs.clear();
        configDir =
            dir.filePath(QStringLiteral("config-%1-%2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
        QFETCH(bool, busWithoutSecrets);
        if (busWithoutSecrets)
            bareBus();
        else
            noBus();
    }
    void cleanup() {
        qunsetenv("LOFTBAY_PASSWORD");
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished();
        }
    }

    void signInForEachCommand_data() {
        QTest::addColumn<bool>("busWithoutSecrets");
        QTest::newRow("no session bus") << false;
        QTest::newRow("a bus without a credential service") << true;
    }
    void signInForEachCommand() {
        const QByteArray password = kSeedPassword.toUtf8();
        const CliRun login = cli({"login", portal.host(), kSeedEmail, "--password-stdin"}, password + "\n");
        QVERIFY2(login.code == 0, login.err.constData());
        QVERIFY2(login.err.contains("No credential service is available"), login.err.constData());
        QCOMPARE(login.err.count('\n'), 2); // "Signed in as ..." and the one line of how to go on

        const QByteArray one = randomBytes(50000, 1);
        const QByteArray two = randomBytes(70000, 2);
        const QString first = writeTestFile(dir.path(), QStringLiteral("%1/one.bin").arg(QTest::currentDataTag()), one);
        const QString second =
            writeTestFile(dir.path(), QStringLiteral("%1/two.bin").arg(QTest::currentDataTag()), two);

        // A new process has no session: it says why and how to go on.
        const CliRun refused = cli({"upload", first});
        QCOMPARE(refused.code, 3);
        QVERIFY2(refused.err.contains("No credential service is available") &&
                     refused.err.contains("LOFTBAY_PASSWORD") && refused.err.count('\n') == 1,
                 refused.err.constData());

        qputenv("LOFTBAY_PASSWORD", password);
        const CliRun withEnvironment = cli({"--json", "-v", "upload", first});
        qunsetenv("LOFTBAY_PASSWORD");
        QVERIFY2(withEnvironment.code == 0, withEnvironment.err.constData());
        const CliRun withStdin = cli({"--json", "upload", second, "--password-stdin"}, password + "\n");
        QVERIFY2(withStdin.code == 0, withStdin.err.constData());
        std::map<std::string, QByteArray> expected{{"one.bin", one}, {"two.bin", two}};
        for (const CliRun* run : {&withEnvironment, &withStdin}) {
            const Json& result = run->lines.back();
            QCOMPARE(result.value("event", ""), "result");
            for (const Json& job : result.at("jobs")) {
                QCOMPARE(job.value("status", ""), "complete");
                QCOMPARE(portal.uploadBytes(QString::fromStdString(job.value("stored_name", ""))),
                         expected[job.value("name", "")]);
            }
        }

        // A wrong password is a sign-in failure, not a usage error.
        const CliRun wrong = cli({"roots", "--password-stdin"}, "not-the-password\n");
        QCOMPARE(wrong.code, 3);

        // Nowhere: not in the config folder (profiles, jobs, selections), not in anything printed, the
        // engine's diagnostic lines included.
        QVERIFY2(filesContaining(password).isEmpty(), qPrintable(filesContaining(password).join(", ")));
        for (const CliRun& run : std::as_const(runs)) {
            QVERIFY(!run.out.contains(password));
            QVERIFY(!run.err.contains(password));
        }
    }

    void statusWithoutACredentialService_data() { signInForEachCommand_data(); }
    void statusWithoutACredentialService() {
        const CliRun nothing = cli({"--json", "status"});
        QCOMPARE(nothing.code, 3);
        QCOMPARE(nothing.lines.size(), 1);
        QVERIFY(nothing.lines[0].at("profile").is_null());
        QCOMPARE(nothing.lines[0].value("credential_service", true), false);
        QCOMPARE(nothing.lines[0].value("session_usable", true), false);

        QCOMPARE(cli({"login", portal.host(), kSeedEmail, "--password-stdin"}, kSeedPassword.toUtf8() + "\n").code, 0);
        const CliRun after = cli({"--json", "status"});
        QCOMPARE(after.code, 3);
        const Json& s = after.lines.value(0);
        QCOMPARE(s.value("email", ""), kSeedEmail.toStdString());
        QCOMPARE(s.value("server", ""), portal.host().toStdString());
        QCOMPARE(s.value("session_usable", true), false);
        QCOMPARE(s.value("credential_service", true), false);
    }
};

QTEST_GUILESS_MAIN(CliNoServiceTest)
#include "cli_no_service_test.moc"
