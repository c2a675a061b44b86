// Every file lands in the root and tenant it was sent to, or fails with a clear error and stays resumable,
// however the portal session's selection changes under a loftbay-cli upload: the portal forgetting it between
// two files, another loftbay-cli on the same stored session uploading elsewhere and switching the tenant, a root
// removed on the portal.
#include "support/cli_process.h"
#include "support/portal_fixture.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <nlohmann/json.hpp>

using namespace loftbay::test;
using Json = nlohmann::json;

namespace {

constexpr qint64 kMiB = 1048576;

// A text member of an event; null or absent reads as empty.
std::string text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What became of one file of a run, from its result event and the portal.
struct Landed {
    std::string status;
    std::string error;
    std::string root;
    std::int64_t tenant = 0;
};

} // namespace

class DestinationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PortalFixture> portal;
    QTemporaryDir dir;
    QString seedFile;
    QString configDir;
    QString large;
    QString small;
    QByteArray largeBytes;
    QByteArray smallBytes;

    QStringList base() const { return cliOptions(configDir, portal->caFile()); }
    CliRun cli(const QStringList& args, const QByteArray& input = {}) { return runCli(base() + args, input); }

    // Uploads LARGE (three chunks of 1 MiB, so it runs alone) and then SMALL into `root`.
    QStringList uploadBoth(const QString& root) const {
        return {"--json", "upload", large, small, "--root", root, "--chunk-mib", "1", "--workers", "2"};
    }

    // Starts uploadBoth(root) and returns once the large file is open on the portal (its chunks are planned);
    // its first two chunks are answered `delayMs` late, so the small one is not opened before then.
    void startWithLargeFileOpen(QProcess& process, const QString& root, int delayMs, QByteArray& seen) {
        QVERIFY(portal->delayAfterBody(QStringLiteral("chunk"), delayMs, 2));
        launchCli(process, base() + uploadBoth(root));
        QVERIFY2(waitForOutput(process, seen, "uploading 3 chunk(s)"), seen.constData());
    }

    // By file name: the job's outcome, and where the portal holds its bytes (checked byte for byte).
    std::map<std::string, Landed> landed(const QList<Json>& lines) {
        std::map<std::string, Landed> out;
        for (const Json& line : lines) {
            if (!line.is_object() || line.value("event", "") != "result")
                continue;
            for (const Json& job : line.value("jobs", Json::array())) {
                Landed l;
                l.status = text(job, "status");
                l.error = text(job, "error");
                const std::string storedName = text(job, "stored_name");
                if (!storedName.empty() && l.status == "complete") {
                    const Json info = portal->uploadInfo(QString::fromStdString(storedName));
                    l.root = text(info, "root");
                    l.tenant = info.value("tenant_id", std::int64_t(0));
                    const QByteArray& expected = text(job, "name") == "large.bin" ? largeBytes : smallBytes;
                    if (portal->uploadBytes(QString::fromStdString(storedName)) != expected)
                        l.error = "bytes differ";
                }
                out[text(job, "name")] = l;
            }
        }
        return out;
    }

    static QList<Json> linesOf(const QByteArray& out) {
        QList<Json> lines;
        for (const QByteArray& line : out.split('\n'))
            if (!line.trimmed().isEmpty())
                lines.append(Json::parse(line.constData(), nullptr, false));
        return lines;
    }

    // The row of the resumable list for a file name, if any.
    std::optional<Json> resumableRow(const std::string& name) {
        const CliRun list = cli({"--json", "resumable"});
        for (const Json& line : list.lines)
            if (line.value("name", "") == name)
                return line;
        return std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // The test seed with 1 MiB chunks, and a root "shared" in both of the account's tenants: the root a
        // file is sent to may exist, under the same name, in the tenant the session was switched to.
        seedFile = PortalFixture::writeSmallChunkSeed(dir.path(), [](Json& json) {
            for (Json& tenant : json["tenants"])
                if (tenant["id"] == 1 || tenant["id"] == 2)
                    tenant["roots"].push_back({{"relative_path", "shared"}, {"display_name", "Shared"}});
        });
        QVERIFY(!seedFile.isEmpty());

        largeBytes = randomBytes(3 * kMiB - 100, 1);
        smallBytes = randomBytes(5000, 2);
        large = writeTestFile(dir.path(), QStringLiteral("files/large.bin"), largeBytes);
        small = writeTestFile(dir.path(), QStringLiteral("files/small.bin"), smallBytes);
    }
    void init() {
        portal = std::make_unique<PortalFixture>();
        QVERIFY(portal->start(loftbay::test::PortalOptions{.seedFile = seedFile}));
        configDir = dir.filePath(QStringLiteral("config-%1").arg(QTest::currentTestFunction()));
        const CliRun run =
            cli({"login", portal->host(), "alice@loftbay.test", "--password-stdin"}, "alice-password\n");
        QVERIFY2(run.code == 0, run.err.constData());
    }
    void cleanup() { portal.reset(); }

    void thePortalForgetsTheSelectionBetweenTwoFiles() {
        // Once the large file's first chunk is in, the portal forgets every selection, as a restart can.
        QVERIFY(portal->afterChunks(1, QStringLiteral("forget_selections")));
        const CliRun run = cli(uploadBoth(QStringLiteral("acme/raw")));
        QVERIFY2(run.code == 0, run.err.constData());
        const auto jobs = landed(run.lines);
        QCOMPARE(jobs.size(), size_t(2));
        for (const auto& [name, job] : jobs) {
            QVERIFY2(job.status == "complete" && job.error.empty(), name.c_str());
            QCOMPARE(job.root, std::string("acme/raw"));
            QCOMPARE(job.tenant, 1);
        }
    }

    // While the large file is sent, another loftbay-cli on the same stored session uploads into another root
    // and then switches the session to the other tenant, which has a root of the same name.
    void anotherProcessOnTheSessionSelectsAndSwitchesTenant() {
        // The large file's first two chunks are answered late, long enough for the other runs to be done.
        QProcess first;
        QByteArray seen;
        startWithLargeFileOpen(first, QStringLiteral("shared"), 10000, seen);
        if (QTest::currentTestFailed())
            return;

        const QString elsewhere = writeTestFile(dir.path(), QStringLiteral("files/elsewhere.bin"), "elsewhere");
        const CliRun other = cli({"--json", "upload", elsewhere, "--root", "acme/uploads"});
        QVERIFY2(other.code == 0, other.err.constData());
        const std::string otherStored = other.lines.last().value("jobs", Json::array())[0].value("stored_name", "");
        QCOMPARE(portal->uploadInfo(QString::fromStdString(otherStored)).value("root", ""), "acme/uploads");
        const CliRun switched = cli({"tenants", "2"});
        QVERIFY2(switched.code == 0, switched.err.constData());

        const CliRun run = finishCli(first);
        const auto jobs = landed(linesOf(seen + run.out));
        QCOMPARE(run.code, 1);
        // The large file was opened before the switch and ends where it was sent.
        QCOMPARE(jobs.at("large.bin").status, std::string("complete"));
        QCOMPARE(jobs.at("large.bin").root, std::string("shared"));
        QCOMPARE(jobs.at("large.bin").tenant, 1);
        // The small one is refused rather than opened in the other tenant's "shared".
        QCOMPARE(jobs.at("small.bin").status, std::string("failed"));
        QCOMPARE(jobs.at("small.bin").error,
                 std::string("This session was switched to another tenant by another Loftbay window or loftbay-cli"));
        QCOMPARE(portal->counter(QStringLiteral("init")), 2);

        // Back in its tenant, it is listed as resumable and goes where it was sent.
        QCOMPARE(cli({"tenants", "1"}).code, 0);
        const auto row = resumableRow("small.bin");
        QVERIFY(row);
        const CliRun resumed = cli({"--json", "resume", QString::fromStdString(row->value("stored_name", ""))});
        QVERIFY2(resumed.code == 0, resumed.err.constData());
        const auto again = landed(resumed.lines);
        QCOMPARE(again.at("small.bin").status, std::string("complete"));
        QCOMPARE(again.at("small.bin").root, std::string("shared"));
        QCOMPARE(again.at("small.bin").tenant, 1);
    }

    void aRootRemovedOnThePortalFailsLoudly() {
        QProcess first;
        QByteArray seen;
        startWithLargeFileOpen(first, QStringLiteral("acme/raw"), 5000, seen);
        if (QTest::currentTestFailed())
            return;
        // An administrator takes the root away, with what it held.
        QVERIFY(portal->removeRoot(QStringLiteral("acme/raw")));

        const CliRun run = finishCli(first);
        QCOMPARE(run.code, 1);
        const auto jobs = landed(linesOf(seen + run.out));
        QCOMPARE(jobs.at("small.bin").status, std::string("failed"));
        QCOMPARE(jobs.at("small.bin").error, std::string("Unknown upload root"));
        QCOMPARE(jobs.at("large.bin").status, std::string("failed"));
        // Nothing was opened anywhere else.
        QCOMPARE(portal->counter(QStringLiteral("init")), 1);
        const auto row = resumableRow("small.bin");
        QVERIFY(row);
        QCOMPARE(row->value("status", ""), "failed");
    }
};

QTEST_GUILESS_MAIN(DestinationTest)
#include "destination_test.moc"
