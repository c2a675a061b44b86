/*
 * Checks how an UploadJob is written to JSON, read back, copied with changes and summed for
 * acknowledged bytes. The tests start from two sample jobs, one with its optional fields set and
 * one with only the required ones, and change one thing at a time. The reading tests take the JSON
 * of the full job, replace or remove a single key, and expect either a job that differs in that
 * one field or a JobFormatError naming the key. Qt Test runs each function once per row of its
 * _data partner, and a row carries its inputs and, where a result is compared, the expected value.
 */
#include "domain/upload_job.h"

#include <QTest>
#include <limits>

using namespace loftbay;
using Json = nlohmann::ordered_json;
using Ranges = QList<ByteRange>;

// Qt Test stores row values through the meta-type system, so the types used in addColumn and
// QFETCH are declared to it here, at global scope and ahead of the tests that use them.
Q_DECLARE_METATYPE(loftbay::UploadJob)
Q_DECLARE_METATYPE(loftbay::UploadJob::Changes)

namespace {

// Builds a local time, since no time spec is passed. The jobs read back are expected to hold local
// times too.
QDateTime at(int year, int month, int day, int h, int m, int s, int ms) {
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms));
}

// A job with every field set.
UploadJob fullJob() {
    UploadJob job;
    job.id = QStringLiteral("job-1");
    job.root = QStringLiteral("uploads/alice");
    job.companyId = QStringLiteral("acme");
    job.folder = QStringLiteral("2024/reports");
    // The umlaut, sharp s, space and ampersand check that a path survives the trip through UTF-8
    // JSON text unchanged.
    job.localPath = QStringLiteral("/home/alice/Grüße & Co/report.bin");
    job.originalName = QStringLiteral("report.bin");
    // Above the 32-bit range, as is the modification time below, so a narrowing to int on the way
    // out or in would show up as a changed value.
    job.size = 5'000'000'000;
    job.mtimeMs = 1'700'000'000'123;
    job.chunkSize = 134217728;
    job.concurrency = 4;
    job.status = JobStatus::running;
    job.createdAt = at(2024, 3, 5, 7, 8, 9, 10);
    job.updatedAt = at(2024, 3, 5, 7, 9, 0, 999);
    job.storedName = QStringLiteral("f_abc123");
    job.uploadId = QStringLiteral("u-77");
    job.dbId = QStringLiteral("65a1");
    // Both ends of a range are inclusive. With chunks of 134217728 bytes these are the first and
    // third chunk: the third starts at 2 * 134217728 = 268435456 and ends at 3 * 134217728 - 1 =
    // 402653183. The gap between them keeps the list from being one contiguous run.
    job.ackedRanges = {{0, 134217727}, {268435456, 402653183}};
    job.error = QStringLiteral("Sign in again to continue");
    job.durationSec = 12.5;
    job.rateMbps = 812.25;
    return job;
}

// Only what a job must have; every optional field absent.
UploadJob minimalJob() {
    // Fields not assigned here keep the defaults of UploadJob, so the tests built on this job also
    // depend on those defaults.
    UploadJob job;
    job.id = QStringLiteral("job-2");
    job.root = QStringLiteral("r");
    job.localPath = QStringLiteral("C:\\data\\empty.txt");
    job.originalName = QStringLiteral("empty.txt");
    job.createdAt = at(2023, 12, 31, 23, 59, 59, 0);
    job.updatedAt = job.createdAt;
    return job;
}

// The stored form of fullJob() with one key replaced (valueText is JSON) or, with an empty valueText, removed.
Json patched(const QString& key, const QByteArray& valueText) {
    // Built afresh on each call, so a row never sees the edit of another. A key that fullJob()
    // does not write, such as "content", is added by the assignment below rather than replaced.
    Json j = fullJob().toJson();
    if (valueText.isEmpty())
        j.erase(key.toStdString());
    else
        j[key.toStdString()] = Json::parse(valueText.toStdString());
    return j;
}

// JSON values are compared as their compact text, which also shows both sides on failure.
QString text(const Json& value) {
    // Comparing text is stricter than comparing Json values: the library treats 3 and 3.0 as
    // equal, while their dumps differ.
    return QString::fromStdString(value.dump());
}

} // namespace

class UploadJobTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds tests as private slots and pairs them by name: roundTrip_data() fills the
    // table that roundTrip() fetches from. A renamed half loses its partner. writtenForm() has no
    // table and runs once.
    void roundTrip_data();
    void roundTrip();
    void writtenForm();
    void reads_data();
    void reads();
    void unreadable_data();
    void unreadable();
    void copyWith_data();
    void copyWith();
    void ackedBytes_data();
    void ackedBytes();
};

void UploadJobTest::roundTrip_data() {
    QTest::addColumn<UploadJob>("job");
    QTest::newRow("every field") << fullJob();
    QTest::newRow("optional fields absent") << minimalJob();
    // The list is kept by hand, so a status added to the enum is only round-tripped once it is
    // added here as well.
    const JobStatus statuses[] = {JobStatus::queued,       JobStatus::running,  JobStatus::paused,
                                  JobStatus::authRequired, JobStatus::complete, JobStatus::failed};
    for (const JobStatus status : statuses) {
        UploadJob job = minimalJob();
        job.status = status;
        QTest::newRow(qPrintable(QStringLiteral("status ") + jobStatusName(status))) << job;
    }
    UploadJob empty = minimalJob();
    // An empty file has no last byte, so its completion is held as one range ending at -1, with
    // length -1 - 0 + 1 = 0. It must come back as that one range, not as an empty list, which
    // would mean nothing was acknowledged.
    empty.ackedRanges = {{0, -1}};
    QTest::newRow("completion record of an empty file") << empty;
    // What identified the content when the upload began: the 21st key, when there is one.
    UploadJob identified = fullJob();
    // The numbers sit at the edges: a negative time, the largest unsigned 64-bit value, a zero
    // that must stay distinct from an absent one, and a nanosecond count above 2^53 that would
    // lose digits if it passed through a double.
    identified.content = ContentIdentity{.path = identified.localPath,
                                         .mtimeMs = -1,
                                         .device = std::numeric_limits<quint64>::max(),
                                         .file = 0,
                                         .sampleSha256 = QStringLiteral("9f86d081884c7d65"),
                                         .ctimeNs = 1'709'622'489'010'123'456};
    QTest::newRow("content identity") << identified;
    // These three are optional within the identity. Absent must come back as absent, not as zero.
    identified.content->device.reset();
    identified.content->file.reset();
    identified.content->ctimeNs.reset();
    QTest::newRow("content identity without a disk identity") << identified;
    // The portal, profile and tenant the job was made for.
    UploadJob owned = fullJob();
    owned.owner = JobOwner{.server = QStringLiteral("files.example.org:8443"),
                           .profileId = QStringLiteral("p-1"),
                           .tenantId = QStringLiteral("2")};
    QTest::newRow("owner") << owned;
    // An owner with only a server must still come back as an owner, with both ids absent.
    owned.owner->profileId.reset();
    owned.owner->tenantId.reset();
    QTest::newRow("owner without profile or tenant") << owned;
}

// Through the text form, as the job file holds it.
void UploadJobTest::roundTrip() {
    QFETCH(UploadJob, job);
    // This local variable hides the helper text() within the function.
    const std::string text = job.toJson().dump(2);
    const UploadJob back = UploadJob::fromJson(Json::parse(text));
    QCOMPARE(back, job);
    // Writing the job again must give the same text. This also catches a change in key order or
    // number form, which comparing the two jobs would not see.
    QCOMPARE(back.toJson().dump(2), text);
}

void UploadJobTest::writtenForm() {
    const Json full = fullJob().toJson();
    // An ordered_json keeps the order of insertion, so walking it yields the keys in the order
    // they are written. A plain json would sort them and hide a change of order.
    std::vector<std::string> keys;
    for (const auto& item : full.items())
        keys.push_back(item.key());
    const std::vector<std::string> expected{
        "id",        "root",       "company_id",  "folder", "local_path",   "original_name", "size",
        "mtime_ms",  "chunk_size", "concurrency", "status", "created_at",   "updated_at",    "stored_name",
        "upload_id", "db_id",      "acked",       "error",  "duration_sec", "rate_mbps"};
    QVERIFY(keys == expected);
    QCOMPARE(text(full["status"]), text(Json("running")));
    // Dates are written as local time without a zone suffix and with three digits of milliseconds,
    // so 10 ms becomes .010.
    QCOMPARE(text(full["created_at"]), text(Json("2024-03-05T07:08:09.010")));
    QCOMPARE(text(full["updated_at"]), text(Json("2024-03-05T07:09:00.999")));
    QCOMPARE(text(full["acked"]), text(Json::parse("[[0,134217727],[268435456,402653183]]")));
    // The kind of number matters in the file: sizes must be written as integers, durations as
    // reals.
    QVERIFY(full["size"].is_number_integer());
    QVERIFY(full["duration_sec"].is_number_float());

    const Json minimal = minimalJob().toJson();
    // The minimal job writes as many keys as the full one: an absent optional becomes an explicit
    // null instead of being left out.
    QCOMPARE(minimal.size(), size_t(20));
    for (const char* key : {"company_id", "stored_name", "upload_id", "db_id", "error", "duration_sec", "rate_mbps"})
        QVERIFY2(minimal[key].is_null(), key);
    // An empty folder and an empty range list are values, not absences, and so are written as ""
    // and [] rather than null.
    QCOMPARE(text(minimal["folder"]), text(Json("")));
    QCOMPARE(text(minimal["acked"]), text(Json::array()));

    QCOMPARE(jobStatusName(JobStatus::authRequired), QStringLiteral("authRequired"));
}

// Each row edits one key of the full job's JSON and names the job that must result. The rows cover
// input that is tolerated: missing or null optional fields, other number forms and other date
// forms.
void UploadJobTest::reads_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value"); // JSON text; empty removes the key
    QTest::addColumn<UploadJob>("expected");

    const UploadJob base = fullJob();
    // Copies the base job, applies one change and returns the copy, so every expected job states
    // only its difference from fullJob().
    auto with = [&](auto change) {
        UploadJob j = base;
        change(j);
        return j;
    };
    QTest::newRow("status authRequired") << "status" << QByteArray("\"authRequired\"")
                                         << with([](UploadJob& j) { j.status = JobStatus::authRequired; });
    // A status that cannot be recognised falls back to queued instead of making the job
    // unreadable. The full job is running, so the result cannot be a leftover of the base value.
    QTest::newRow("unknown status") << "status" << QByteArray("\"archived\"")
                                    << with([](UploadJob& j) { j.status = JobStatus::queued; });
    QTest::newRow("status of another case")
        << "status" << QByteArray("\"Complete\"") << with([](UploadJob& j) { j.status = JobStatus::queued; });
    QTest::newRow("status not a text") << "status" << QByteArray("3")
                                       << with([](UploadJob& j) { j.status = JobStatus::queued; });
    QTest::newRow("status missing") << "status" << QByteArray()
                                    << with([](UploadJob& j) { j.status = JobStatus::queued; });
    // Null and missing are read alike for the folder, and likewise for the modification time
    // below, which becomes 0.
    QTest::newRow("folder null") << "folder" << QByteArray("null") << with([](UploadJob& j) { j.folder.clear(); });
    QTest::newRow("folder missing") << "folder" << QByteArray() << with([](UploadJob& j) { j.folder.clear(); });
    QTest::newRow("mtime null") << "mtime_ms" << QByteArray("null") << with([](UploadJob& j) { j.mtimeMs = 0; });
    QTest::newRow("mtime missing") << "mtime_ms" << QByteArray() << with([](UploadJob& j) { j.mtimeMs = 0; });
    // Reals are cut, not rounded: .9 is dropped and the value stays at ...123 instead of going up
    // to ...124.
    QTest::newRow("mtime real") << "mtime_ms" << QByteArray("1700000000123.9")
                                << with([](UploadJob& j) { j.mtimeMs = 1700000000123; });
    QTest::newRow("size real truncated") << "size" << QByteArray("1048576.99")
                                         << with([](UploadJob& j) { j.size = 1048576; });
    // Tells truncation from rounding down: -0.75 becomes 0, where a floor would give -1.
    QTest::newRow("negative real toward zero")
        << "chunk_size" << QByteArray("-0.75") << with([](UploadJob& j) { j.chunkSize = 0; });
    QTest::newRow("concurrency real") << "concurrency" << QByteArray("8.0")
                                      << with([](UploadJob& j) { j.concurrency = 8; });
    QTest::newRow("company null") << "company_id" << QByteArray("null")
                                  << with([](UploadJob& j) { j.companyId.reset(); });
    QTest::newRow("stored name missing") << "stored_name" << QByteArray()
                                         << with([](UploadJob& j) { j.storedName.reset(); });
    QTest::newRow("error null") << "error" << QByteArray("null") << with([](UploadJob& j) { j.error.reset(); });
    QTest::newRow("acked pairs") << "acked" << QByteArray("[[0,1048575],[1048576,2097151]]") << with([](UploadJob& j) {
        j.ackedRanges = {{0, 1048575}, {1048576, 2097151}};
    });
    // Null and missing both mean that no range is acknowledged. A value of another shape is
    // refused, as unreadable_data() shows.
    QTest::newRow("acked null") << "acked" << QByteArray("null") << with([](UploadJob& j) { j.ackedRanges = {}; });
    QTest::newRow("acked missing") << "acked" << QByteArray() << with([](UploadJob& j) { j.ackedRanges = {}; });
    QTest::newRow("duration integer") << "duration_sec" << QByteArray("3")
                                      << with([](UploadJob& j) { j.durationSec = 3.0; });
    QTest::newRow("rate missing") << "rate_mbps" << QByteArray() << with([](UploadJob& j) { j.rateMbps.reset(); });
    // A fraction of six digits is accepted, and .010000 is read as 10 ms.
    QTest::newRow("date with microseconds") << "created_at" << QByteArray("\"2024-03-05T07:08:09.010000\"")
                                            << with([](UploadJob& j) { j.createdAt = at(2024, 3, 5, 7, 8, 9, 10); });
    QTest::newRow("date without fraction") << "updated_at" << QByteArray("\"2024-03-05T07:08:09\"")
                                           << with([](UploadJob& j) { j.updatedAt = at(2024, 3, 5, 7, 8, 9, 0); });
    // Written before the change time was recorded: the job is held to the rest.
    QTest::newRow("content without a change time")
        << "content"
        << QByteArray(R"({"path":"/data/a.bin","mtime_ms":1000,"device":1,"file":42,"sample_sha256":"abc"})")
        << with([](UploadJob& j) {
               j.content = ContentIdentity{.path = QStringLiteral("/data/a.bin"),
                                           .mtimeMs = 1000,
                                           .device = 1,
                                           .file = 42,
                                           .sampleSha256 = QStringLiteral("abc"),
                                           .ctimeNs = std::nullopt};
           });
    // QDateTime equality compares the moment, not the zone, so this expected value in UTC matches
    // the local time read from the file in whatever zone the test runs.
    QTest::newRow("date in UTC") << "updated_at" << QByteArray("\"2024-03-05T07:08:09.500Z\"")
                                 << with([](UploadJob& j) {
                                        j.updatedAt = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 500), Qt::UTC);
                                    });
}

void UploadJobTest::reads() {
    QFETCH(QString, key);
    QFETCH(QByteArray, value);
    QFETCH(UploadJob, expected);
    const UploadJob job = UploadJob::fromJson(patched(key, value));
    QCOMPARE(job, expected);
    // The comparison above cannot tell a UTC time from the same moment in local time, so the spec
    // is checked on its own.
    QCOMPARE(job.createdAt.timeSpec(), Qt::LocalTime);
    QCOMPARE(job.updatedAt.timeSpec(), Qt::LocalTime);
}

// Each row makes the full job unreadable through a single key. Together with reads_data() it marks
// the line between fields that have a fallback and fields whose loss or wrong type must stop the
// read.
void UploadJobTest::unreadable_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value"); // JSON text; empty removes the key

    // These keys have no fallback when missing, unlike status, folder, mtime_ms, acked and the
    // optional fields.
    for (const char* key :
         {"id", "root", "local_path", "original_name", "size", "chunk_size", "concurrency", "created_at", "updated_at"})
        QTest::newRow(qPrintable(QStringLiteral("%1 missing").arg(QLatin1String(key)))) << key << QByteArray();
    QTest::newRow("id null") << "id" << QByteArray("null");
    QTest::newRow("id a number") << "id" << QByteArray("17");
    QTest::newRow("size a text") << "size" << QByteArray("\"1024\"");
    QTest::newRow("size a boolean") << "size" << QByteArray("true");
    QTest::newRow("size null") << "size" << QByteArray("null");
    // The parser holds 1e30 as a real, far above the 64-bit limit of about 9.2e18. It must be
    // refused before conversion, because casting an out-of-range double to an integer is
    // undefined.
    QTest::newRow("size beyond 64 bits") << "size" << QByteArray("1e30");
    // This is 2^32, which fits 64 bits but would wrap to 0 if simply cut down to a 32-bit int.
    QTest::newRow("concurrency beyond int") << "concurrency" << QByteArray("4294967296");
    QTest::newRow("mtime a text") << "mtime_ms" << QByteArray("\"yesterday\"");
    QTest::newRow("company a number") << "company_id" << QByteArray("7");
    QTest::newRow("date not ISO") << "created_at" << QByteArray("\"5 March 2024\"");
    QTest::newRow("date a number") << "updated_at" << QByteArray("1709622489010");
    // Range ends are stricter than the plain number fields: a real size is truncated, while a real
    // range end is refused.
    QTest::newRow("acked real element") << "acked" << QByteArray("[[0,1.5]]");
    // A range must have exactly two elements; a third is an error, not ignored.
    QTest::newRow("acked triple") << "acked" << QByteArray("[[0,1,2]]");
    QTest::newRow("acked an object") << "acked" << QByteArray("{\"start\":0,\"end\":1}");
    QTest::newRow("duration a text") << "duration_sec" << QByteArray("\"12.5\"");
    QTest::newRow("content a list") << "content" << QByteArray("[]");
    QTest::newRow("portal a text") << "portal" << QByteArray("\"files.example.org\"");
}

void UploadJobTest::unreadable() {
    QFETCH(QString, key);
    QFETCH(QByteArray, value);
    try {
        // Reaching the next line means nothing was thrown. QFAIL then records the failure and
        // leaves the function.
        UploadJob::fromJson(patched(key, value));
        QFAIL("read a job that should not be readable");
    } catch (const JobFormatError& e) {
        // One line that names the key, for the log.
        QVERIFY2(e.message().contains(QLatin1Char('"') + key + QLatin1Char('"')), qPrintable(e.message()));
        QVERIFY(!e.message().contains(QLatin1Char('\n')));
    }
    // The whole document must be an object. An array fails with the same exception type as a bad
    // field.
    QVERIFY_THROWS_EXCEPTION(JobFormatError, UploadJob::fromJson(Json::array()));
}

void UploadJobTest::copyWith_data() {
    QTest::addColumn<UploadJob>("before");
    QTest::addColumn<UploadJob::Changes>("changes");
    QTest::addColumn<UploadJob>("expected"); // updatedAt aside

    const UploadJob full = fullJob();
    const UploadJob bare = minimalJob();
    // Takes the job by value, so the change touches only the copy, and full and bare stay intact
    // for later rows.
    auto with = [](UploadJob j, auto change) {
        change(j);
        return j;
    };
    // A field left out of Changes means "keep", so an empty Changes alters nothing but the update
    // time.
    QTest::newRow("nothing given keeps everything") << full << UploadJob::Changes{} << full;
    QTest::newRow("status") << full << UploadJob::Changes{.status = JobStatus::paused}
                            << with(full, [](UploadJob& j) { j.status = JobStatus::paused; });
    QTest::newRow("server names on a new job") << bare
                                               << UploadJob::Changes{.storedName = QStringLiteral("s"),
                                                                     .uploadId = QStringLiteral("u"),
                                                                     .dbId = QStringLiteral("d"),
                                                                     .ackedRanges = Ranges{}}
                                               << with(bare, [](UploadJob& j) {
                                                      j.storedName = QStringLiteral("s");
                                                      j.uploadId = QStringLiteral("u");
                                                      j.dbId = QStringLiteral("d");
                                                  });
    QTest::newRow("ranges replaced, not merged")
        << full << UploadJob::Changes{.ackedRanges = Ranges{{0, 9}}} << with(full, [](UploadJob& j) {
               j.ackedRanges = {{0, 9}};
           });
    // A given but empty list differs from a list not given: it clears the ranges of the full job,
    // whereas leaving the member out would keep them.
    QTest::newRow("empty ranges replace") << full << UploadJob::Changes{.ackedRanges = Ranges{}}
                                          << with(full, [](UploadJob& j) { j.ackedRanges.clear(); });
    QTest::newRow("error set") << bare << UploadJob::Changes{.status = JobStatus::failed, .error = QStringLiteral("x")}
                               << with(bare, [](UploadJob& j) {
                                      j.status = JobStatus::failed;
                                      j.error = QStringLiteral("x");
                                  });
    // Since an absent error means "keep", it cannot also mean "remove". That is why Changes
    // carries a separate clearError flag.
    QTest::newRow("absent error keeps the old one") << full << UploadJob::Changes{.error = std::nullopt} << full;
    QTest::newRow("clearError") << full << UploadJob::Changes{.status = JobStatus::queued, .clearError = true}
                                << with(full, [](UploadJob& j) {
                                       j.status = JobStatus::queued;
                                       j.error.reset();
                                   });
    // When both are given the flag decides, so the new text is dropped and the job ends up without
    // an error.
    QTest::newRow("clearError wins over error")
        << full << UploadJob::Changes{.error = QStringLiteral("new"), .clearError = true}
        << with(full, [](UploadJob& j) { j.error.reset(); });
    QTest::newRow("clearError without an error") << bare << UploadJob::Changes{.clearError = true} << bare;
    // A duration of 0.0 is a real figure and must be stored. Testing the number itself instead of
    // its presence would lose it.
    QTest::newRow("figures of a run") << bare
                                      << UploadJob::Changes{.status = JobStatus::complete,
                                                            .durationSec = 0.0,
                                                            .rateMbps = 950.5}
                                      << with(bare, [](UploadJob& j) {
                                             j.status = JobStatus::complete;
                                             j.durationSec = 0.0;
                                             j.rateMbps = 950.5;
                                         });
}

void UploadJobTest::copyWith() {
    QFETCH(UploadJob, before);
    QFETCH(UploadJob::Changes, changes);
    QFETCH(UploadJob, expected);
    // Taken before the copy, so that together with a second reading afterwards it brackets the
    // stamp. Both bounds allow equality because the calls can fall within the same millisecond.
    const QDateTime start = QDateTime::currentDateTime();
    UploadJob after = before.copyWith(changes);
    // Every copy is stamped now; creation time and identity never move.
    QVERIFY(after.updatedAt >= start);
    QVERIFY(after.updatedAt <= QDateTime::currentDateTime());
    QCOMPARE(after.createdAt, before.createdAt);
    // The stamp cannot be known in advance, so it is overwritten once checked. The comparison then
    // covers the remaining fields.
    after.updatedAt = expected.updatedAt;
    QCOMPARE(after, expected);
}

void UploadJobTest::ackedBytes_data() {
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<qint64>("bytes");
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    QTest::newRow("none") << Ranges{} << qint64(0);
    // The length of a range is end - start + 1, which gives 0 for {0, -1}.
    QTest::newRow("empty-file completion") << Ranges{{0, -1}} << qint64(0);
    QTest::newRow("two adjacent MiB") << Ranges{{0, 1048575}, {1048576, 2097151}} << qint64(2097152);
    // Each range counts in full, 10 + 10 = 20, although only 15 distinct bytes are covered.
    // Overlaps are not merged.
    QTest::newRow("overlap counted as stored") << Ranges{{0, 9}, {5, 14}} << qint64(20);
    QTest::newRow("single byte") << Ranges{{7, 7}} << qint64(1);
    // Each range is (max - 1) - 0 + 1 = max bytes long, so adding the second would overflow a
    // signed 64-bit sum. The total must stop at max instead of wrapping to a negative number.
    QTest::newRow("saturates") << Ranges{{0, max - 1}, {0, max - 1}} << max;
}

void UploadJobTest::ackedBytes() {
    QFETCH(Ranges, ranges);
    QFETCH(qint64, bytes);
    UploadJob job = minimalJob();
    job.ackedRanges = ranges;
    QCOMPARE(job.ackedBytes(), bytes);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(UploadJobTest)
#include "upload_job_test.moc"
