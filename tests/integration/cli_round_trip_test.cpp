// loftbay-cli as a user of any system runs it: it signs in with the password on standard input and keeps the
// session in the system's credential store, so that the next command is signed in; it uploads a folder whose
// names are not ASCII together with a file of several chunks, is stopped with Ctrl+C part-way, and later runs
// send what is missing. Every file arrives byte for byte. The Windows build runs this under Wine, against a
// portal that portal_broker starts, with the config folder's name outside the ANSI code page.
#include "support/cli_process.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <map>

using namespace loftbay::test;
using Json = nlohmann::json;

class CliRoundTripTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    QTemporaryDir dir;
    QString configDir;

    QStringList base() const { return cliOptions(configDir, portal.caFile()); }
    CliRun cli(const QStringList& args, const QByteArray& input = {}) { return runCli(base() + args, input, 120000); }

    static std::string text(const Json& object, const char* key) {
        const auto it = object.find(key);
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // The jobs of the run's "result" event, by file name.
    static std::map<std::string, Json> results(const CliRun& run) {
        std::map<std::string, Json> jobs;
        for (const Json& line : run.lines)
            if (line.is_object() && line.value("event", "") == "result")
                for (const Json& job : line.value("jobs", Json::array()))
                    jobs[text(job, "name")] = job;
        return jobs;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        const QString seedFile = PortalFixture::writeSmallChunkSeed(dir.path());
        QVERIFY(!seedFile.isEmpty());
        QVERIFY2(portal.start({.untrustedCert = false, .seedFile = seedFile}), qPrintable(portal.errorText()));
        configDir = dir.filePath(QStringLiteral("c\u00f6nfig \u65e5\u672c"));
    }

    void signsInAndKeepsTheSessionInTheCredentialStore() {
        const CliRun login = cli({"login", portal.baseUrl(), kSeedEmail, "--password-stdin"}, kSeedPassword.toUtf8() + '\n');
        QVERIFY2(login.code == 0, login.err.constData());

        // A new process is signed in with what the first one stored.
        const CliRun status = cli({"--json", "status"});
        QVERIFY2(status.code == 0, status.err.constData());
        QVERIFY(!status.lines.isEmpty());
        QCOMPARE(status.lines.first().value("session_usable", false), true);
        QCOMPARE(status.lines.first().value("credential_service", false), true);
        QCOMPARE(text(status.lines.first(), "email"), kSeedEmail.toStdString());

        // Nothing in the config folder holds the password in the clear.
        QDirIterator files(configDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY(files.hasNext());
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(kSeedPassword.toUtf8()), qPrintable(file.fileName()));
        }
    }

    void stoppedUploadOfAFolderIsFinishedLater() {
        const QString folder = dir.filePath(QStringLiteral("F\u00f6t\u00f6 \u65e5\u672c"));
        // A folder deep enough that its file's path is longer than Windows' plain 260 characters.
        QString deep = QStringLiteral("deep");
        for (int i = 0; i < 6; ++i)
            deep += QStringLiteral("/a folder with a long name, number %1 of six").arg(i + 1);
        const std::map<std::string, std::pair<QString, QByteArray>> files = {
            {"na\u00efve \u2713.txt", {QString(), QByteArray("small text\n")}},
            {"\u00fc \u00df.bin", {QStringLiteral("sub \u00e9"), randomBytes(3000, 7)}},
            {"big \u5927.bin", {QStringLiteral("sub \u00e9"), randomBytes(5 * 1024 * 1024 + 123, 8)}},
            {"deep.txt", {deep, QByteArray("at the bottom\n")}},
        };
        for (const auto& [name, place] : files) {
            const QString path = QDir(QDir(folder).filePath(place.first)).filePath(QString::fromStdString(name));
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(place.second) == place.second.size());
        }
        QVERIFY(QDir(folder).filePath(deep).size() > 260);

        std::map<std::string, Json> outcome;
        if (canInterruptCli()) {
            // Chunk answers are held back, so that the stop comes while the big file is being sent.
            QVERIFY(portal.delayAfterBody(QStringLiteral("chunk"), 20000, 3));
            QProcess upload;
            launchCli(upload, base() + QStringList{"--json", "upload", folder});
            QByteArray seen;
            QVERIFY2(waitForOutput(upload, seen, "\"uploading\""), seen.constData());
            QTest::qWait(500);
            QVERIFY(interruptCli(upload));
            const CliRun stopped = finishCli(upload);
            QVERIFY(portal.clearFaults());
            QCOMPARE(stopped.code, 130);

            outcome = results(stopped);
            QCOMPARE(outcome.size(), files.size());
            const CliRun list = cli({"--json", "resumable"});
            QCOMPARE(list.code, 0);
            int resumed = 0;
            for (const Json& row : list.lines) {
                const std::string name = text(row, "name");
                if (!files.contains(name))
                    continue;
                const CliRun again = cli({"--json", "resume", QString::fromStdString(text(row, "stored_name"))});
                QVERIFY2(again.code == 0, again.err.constData());
                for (const auto& [finished, job] : results(again))
                    outcome[finished] = job;
                ++resumed;
            }
            // The big file at least was stopped part-way.
            QVERIFY(resumed >= 1);
        } else {
            // Under Wine the stop cannot be sent from here (scripts/test-windows stops a folder upload through a
            // terminal): the folder goes in one run.
            const CliRun whole = cli({"--json", "upload", folder});
            QVERIFY2(whole.code == 0, whole.err.constData());
            outcome = results(whole);
        }
        for (const auto& [name, place] : files) {
            const Json& job = outcome[name];
            QCOMPARE(text(job, "status"), std::string("complete"));
            QVERIFY2(portal.uploadBytes(QString::fromStdString(text(job, "stored_name"))) == place.second, name.c_str());
        }
        // Nothing is left to resume.
        const CliRun after = cli({"--json", "resumable"});
        for (const Json& row : after.lines)
            QVERIFY2(!files.contains(text(row, "name")), row.dump().c_str());
    }
};

QTEST_GUILESS_MAIN(CliRoundTripTest)
#include "cli_round_trip_test.moc"
