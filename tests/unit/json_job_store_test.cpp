#include "infrastructure/store/json_job_store.h"
#include "support/async.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kShortDelay = 100ms;

UploadJob makeJob(const QString& id, int createdMinute) {
    UploadJob job;
    job.id = id;
    job.root = QStringLiteral("uploads");
    job.localPath = QStringLiteral("/data/") + id + QStringLiteral(".bin");
    job.originalName = id + QStringLiteral(".bin");
    job.size = 10 * 1048576;
    job.chunkSize = 1048576;
    job.concurrency = 2;
    job.createdAt = QDateTime(QDate(2024, 5, 1), QTime(12, createdMinute));
    job.updatedAt = job.createdAt;
    return job;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The ids in the job file, in file order; "<unreadable>" when it is not a complete job list.
QStringList idsInFile(const QString& path) {
    try {
        const QByteArray bytes = readAll(path);
        QStringList ids;
        for (const auto& item : Json::parse(bytes.constBegin(), bytes.constEnd()))
            ids << UploadJob::fromJson(item).id;
        return ids;
    } catch (const std::exception&) {
        return {QStringLiteral("<unreadable>")};
    }
}

QStringList idsOf(const QList<UploadJob>& jobs) {
    QStringList ids;
    for (const auto& j : jobs)
        ids << j.id;
    return ids;
}

QByteArray jobListText(const QList<UploadJob>& jobs) {
    Json list = Json::array();
    for (const auto& j : jobs)
        list.push_back(j.toJson());
    return QByteArray::fromStdString(list.dump(2));
}

enum class Fault { readOnlyFolder, temporaryBlocked, diskFull };

} // namespace

Q_DECLARE_METATYPE(Fault)

class JsonJobStoreTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // One level below the temporary folder, so the first flush also has to create its folder.
        m_path = m_dir->filePath(QStringLiteral("orvu_uploader/jobs.json"));
    }

    void missingFileIsAnEmptyStoreAndStaysMissing() {
        {
            JsonJobStore store(m_path, kShortDelay);
            QVERIFY(runTask(store.all()).isEmpty());
            QVERIFY(store.flush());
        }
        QVERIFY(!QFileInfo::exists(m_path));
        QVERIFY(!QFileInfo::exists(QFileInfo(m_path).absolutePath()));
    }

    void unreadableFileIsKeptAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("alreadyKept"); // earlier .bad files present
        QTest::addColumn<QString>("keptAs");

        Json lacking = makeJob(QStringLiteral("a"), 0).toJson();
        lacking.erase("local_path");
        const QByteArray good = QByteArray::fromStdString(makeJob(QStringLiteral("g"), 0).toJson().dump());

        QTest::newRow("object instead of array") << QByteArray(R"({"id":"a"})") << 0 << "jobs.json.bad";
        QTest::newRow("job lacking local_path")
            << QByteArray::fromStdString(Json::array({lacking}).dump(2)) << 0 << "jobs.json.bad";
        QTest::newRow("good job then a bad one")
            << "[" + good + ", " + QByteArray::fromStdString(lacking.dump()) + "]" << 0 << "jobs.json.bad";
        QTest::newRow("element not an object") << "[" + good + ", 7]" << 0 << "jobs.json.bad";
        QTest::newRow("bad JSON") << QByteArray("[{\"id\": \"a\", ") << 0 << "jobs.json.bad";
        QTest::newRow("empty file") << QByteArray() << 0 << "jobs.json.bad";
        QTest::newRow("earlier kept files stay") << QByteArray("{}") << 2 << "jobs.json.bad.2";
    }

    void unreadableFileIsKeptAside() {
        QFETCH(QByteArray, content);
        QFETCH(int, alreadyKept);
        QFETCH(QString, keptAs);
        const QDir folder = QFileInfo(m_path).absoluteDir();
        QVERIFY(QDir().mkpath(folder.path()));
        QVERIFY(writeAll(m_path, content));
        QStringList earlier;
        for (int n = 0; n < alreadyKept; ++n) {
            earlier << (n == 0 ? QStringLiteral("jobs.json.bad") : QStringLiteral("jobs.json.bad.%1").arg(n));
            QVERIFY(writeAll(folder.filePath(earlier.last()), "earlier " + QByteArray::number(n)));
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be read .*kept as .*") +
                                                              QRegularExpression::escape(keptAs)));
        {
            JsonJobStore store(m_path, kShortDelay);
            QSignalSpy flushed(&store, &JsonJobStore::flushed);
            QVERIFY(runTask(store.all()).isEmpty());
            runTask(store.upsert(makeJob(QStringLiteral("new"), 5)));
            QVERIFY(flushed.wait());
            QCOMPARE(flushed.first().first().toBool(), true);
        }
        QCOMPARE(readAll(folder.filePath(keptAs)), content);
        for (int n = 0; n < earlier.size(); ++n)
            QCOMPARE(readAll(folder.filePath(earlier[n])), "earlier " + QByteArray::number(n));
        QCOMPARE(idsInFile(m_path), QStringList{QStringLiteral("new")});
    }

    // Three changes inside the delay are one write; a steady stream of changes still gets written.
    void changesAreWrittenTogetherAfterTheDelay() {
        JsonJobStore store(m_path, kShortDelay);
        QSignalSpy flushed(&store, &JsonJobStore::flushed);
        UploadJob a = makeJob(QStringLiteral("a"), 0);
        runTask(store.upsert(a));
        runTask(store.upsert(makeJob(QStringLiteral("b"), 1)));
        runTask(store.upsert(a.copyWith({.status = JobStatus::running})));
        QCOMPARE(flushed.count(), 0);
        QVERIFY(!QFileInfo::exists(m_path));

        QVERIFY(flushed.wait());
        QCOMPARE(flushed.count(), 1);
        QCOMPARE(idsInFile(m_path), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(runTask(JsonJobStore(m_path).all()).first().status, JobStatus::running);

        // Had the three changes made more than one write, the extra ones would be counted here.
        runTask(store.upsert(makeJob(QStringLiteral("c"), 2)));
        QVERIFY(flushed.wait());
        QCOMPARE(flushed.count(), 2);

        // Changes arriving faster than the delay must not keep postponing the write.
        QTimer stream;
        int n = 0;
        connect(&stream, &QTimer::timeout, this, [&] {
            runTask(store.upsert(a.copyWith({.ackedRanges = QList<ByteRange>{{0, n++}}})));
        });
        stream.start(kShortDelay / 3);
        QVERIFY(flushed.wait(20 * kShortDelay.count()));
        stream.stop();
        QCOMPARE(flushed.count(), 3);
    }

    void allSeesAChangeBeforeTheFileIsWritten() {
        {
            JsonJobStore seed(m_path);
            runTask(seed.upsert(makeJob(QStringLiteral("old"), 0)));
        }
        const QByteArray before = readAll(m_path);
        JsonJobStore store(m_path, 1h);
        QSignalSpy flushed(&store, &JsonJobStore::flushed);
        runTask(store.upsert(makeJob(QStringLiteral("new"), 1)));
        runTask(store.upsert(makeJob(QStringLiteral("old"), 0).copyWith({.status = JobStatus::paused})));
        const QList<UploadJob> jobs = runTask(store.all());
        QCOMPARE(idsOf(jobs), (QStringList{QStringLiteral("old"), QStringLiteral("new")}));
        QCOMPARE(jobs.first().status, JobStatus::paused);
        QCOMPARE(flushed.count(), 0);
        QCOMPARE(readAll(m_path), before);
    }

    // The file keeps insertion order (an update stays in place); all() sorts by creation time.
    void fileOrderAndListOrder() {
        JsonJobStore store(m_path, 1h);
        runTask(store.upsert(makeJob(QStringLiteral("a"), 10)));
        runTask(store.upsert(makeJob(QStringLiteral("b"), 20)));
        runTask(store.upsert(makeJob(QStringLiteral("early"), 1)));
        runTask(store.upsert(makeJob(QStringLiteral("a"), 10).copyWith({.error = QStringLiteral("x")})));
        QVERIFY(store.flush());
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "b", "early"}));
        QCOMPARE(idsOf(runTask(store.all())), (QStringList{"early", "a", "b"}));

        runTask(store.remove(QStringLiteral("b")));
        runTask(store.upsert(makeJob(QStringLiteral("d"), 30)));
        QVERIFY(store.flush());
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "early", "d"}));

        // Removing an unknown id leaves the jobs alone but still writes.
        QSignalSpy flushed(&store, &JsonJobStore::flushed);
        runTask(store.remove(QStringLiteral("nope")));
        QVERIFY(store.flush());
        QCOMPARE(flushed.count(), 1);
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "early", "d"}));

        // Reloaded: same jobs, same values, file order kept for the next write.
        JsonJobStore reloaded(m_path, 1h);
        const QList<UploadJob> jobs = runTask(reloaded.all());
        QCOMPARE(idsOf(jobs), (QStringList{"early", "a", "d"}));
        QCOMPARE(jobs[1].error, std::optional<QString>(QStringLiteral("x")));
        QCOMPARE(jobs, runTask(store.all()));
    }

    // A repeated id in the file keeps the first place and the last value.
    void repeatedIdInFile() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        UploadJob a = makeJob(QStringLiteral("a"), 0);
        QVERIFY(writeAll(
            m_path, jobListText({a, makeJob(QStringLiteral("b"), 1), a.copyWith({.status = JobStatus::complete})})));
        JsonJobStore store(m_path, 1h);
        const QList<UploadJob> jobs = runTask(store.all());
        QCOMPARE(idsOf(jobs), (QStringList{"a", "b"}));
        QCOMPARE(jobs.first().status, JobStatus::complete);
        runTask(store.remove(QStringLiteral("none")));
        QVERIFY(store.flush());
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "b"}));
    }

    void pendingChangeIsWrittenOnTeardown() {
        {
            JsonJobStore store(m_path, 1h);
            runTask(store.upsert(makeJob(QStringLiteral("a"), 0).copyWith({.ackedRanges = QList<ByteRange>{{0, 99}}})));
        }
        const QList<UploadJob> jobs = runTask(JsonJobStore(m_path).all());
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().ackedBytes(), qint64(100));
        QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".tmp")));
    }

    void failedFlushKeepsTheOldFile_data() {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("read-only folder") << Fault::readOnlyFolder;
        QTest::newRow("temporary file blocked") << Fault::temporaryBlocked;
        QTest::newRow("disk full") << Fault::diskFull;
    }

    void failedFlushKeepsTheOldFile() {
        QFETCH(Fault, fault);
        JsonJobStore store(m_path, kShortDelay);
        QSignalSpy flushed(&store, &JsonJobStore::flushed);
        runTask(store.upsert(makeJob(QStringLiteral("a"), 0)));
        QVERIFY(store.flush());
        const QByteArray before = readAll(m_path);
        const QString folder = QFileInfo(m_path).absolutePath();

        std::function<void()> undo;
        switch (fault) {
        case Fault::readOnlyFolder: {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            undo = [folder] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); };
            QFile probe(folder + QStringLiteral("/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                undo();
                QSKIP("folder permissions do not bind this user (root)");
            }
            break;
        }
        case Fault::temporaryBlocked:
            QVERIFY(QDir().mkpath(m_path + QStringLiteral(".tmp/x")));
            undo = [this] { QDir(m_path + QStringLiteral(".tmp")).removeRecursively(); };
            break;
        case Fault::diskFull: {
#ifdef Q_OS_UNIX
            // Files may not grow past the old file's size: the write of a bigger list fails midway.
            static rlimit saved{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = static_cast<rlim_t>(before.size());
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            undo = [] { setrlimit(RLIMIT_FSIZE, &saved); };
#else
            QSKIP("no file size limit on this platform");
#endif
            break;
        }
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not write job file .*previous")));
        runTask(store.upsert(makeJob(QStringLiteral("b"), 1).copyWith({.error = QString(4096, QLatin1Char('e'))})));
        const bool wrote = store.flush();
        undo();
        QVERIFY(!wrote);
        QCOMPARE(flushed.last().first().toBool(), false);
        QCOMPARE(readAll(m_path), before);
        QCOMPARE(idsOf(runTask(store.all())), (QStringList{"a", "b"}));

        // The next change writes everything, the failed change included.
        runTask(store.upsert(makeJob(QStringLiteral("c"), 2)));
        QVERIFY(flushed.wait());
        QCOMPARE(flushed.last().first().toBool(), true);
        QCOMPARE(idsInFile(m_path), (QStringList{"a", "b", "c"}));
        QVERIFY(!QFileInfo::exists(m_path + QStringLiteral(".tmp")));
    }

    void lazyStoreCreatesItsStoreOnFirstUse() {
        int made = 0;
        LazyJobStore lazy([&] {
            ++made;
            return std::make_unique<JsonJobStore>(m_path, 1h);
        });
        QCOMPARE(made, 0);
        runTask(lazy.upsert(makeJob(QStringLiteral("a"), 0)));
        runTask(lazy.upsert(makeJob(QStringLiteral("b"), 1)));
        runTask(lazy.remove(QStringLiteral("a")));
        QCOMPARE(idsOf(runTask(lazy.all())), QStringList{"b"});
        QCOMPARE(made, 1);
    }

    void lazyStoreFactoryFailureFailsEveryOperation() {
        int made = 0;
        LazyJobStore lazy([&]() -> std::unique_ptr<JobStore> {
            ++made;
            throw std::runtime_error("no folder");
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(lazy.all()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(lazy.upsert(makeJob(QStringLiteral("a"), 0))));
        QCOMPARE(made, 1);
    }

    void applicationStoreLivesInTheDataFolder() {
        const QByteArray saved = qgetenv("LOFTBAY_CONFIG_DIR");
        qputenv("LOFTBAY_CONFIG_DIR", m_dir->filePath(QStringLiteral("cfg")).toUtf8());
        const QString expected = m_dir->filePath(QStringLiteral("cfg/jobs.json"));
        QCOMPARE(jobFilePath(), expected);
        {
            auto store = createJobStore();
            runTask(store->upsert(makeJob(QStringLiteral("a"), 0)));
        }
        qputenv("LOFTBAY_CONFIG_DIR", saved);
        QCOMPARE(idsInFile(expected), QStringList{"a"});
    }
};

QTEST_GUILESS_MAIN(JsonJobStoreTest)
#include "json_job_store_test.moc"
