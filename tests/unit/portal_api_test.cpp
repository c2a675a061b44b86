// The portal API's request helpers and answer readers, without a portal.
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "support/async.h"

#include <QTest>

using namespace loftbay;

namespace {

// Test literals passed here are well-formed JSON, so a failure in a test comes from the reader's
// view of the record's shape and not from the parse itself.
Json j(const char* text) {
    return Json::parse(text);
}

// Builds a local-time value, but QDateTime comparison goes by the instant, so the expected values
// hold in whatever time zone the tests run.
QDateTime at(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Runs _ok and describes the outcome as "ok", "AuthError|message|csrf-flag" or "FatalError|message|status".
QString okOutcome(const Json& answer, const QString& action) {
    try {
        // The answer must come back whole, extra keys included, because callers go on to read
        // their data from the returned value. A changed copy gets its own outcome so that it
        // cannot pass as "ok".
        const Json back = PortalApiHttp::_ok(answer, action);
        return back == answer ? QStringLiteral("ok") : QStringLiteral("ok but changed");
    } catch (const AuthError& e) {
        // AuthError and FatalError are caught separately because the test cares which type is
        // thrown, not only about the message. The flag column shows whether the error was
        // recognised as a CSRF failure.
        return QStringLiteral("AuthError|%1|%2").arg(e.message()).arg(e.csrf() ? "csrf" : "-");
    } catch (const FatalError& e) {
        // -1 stands for "no status code". These errors are read from an answer's body, so the rows
        // below expect -1; for example {"ok":false} with the action "stop" gives "FatalError|stop
        // failed|-1".
        return QStringLiteral("FatalError|%1|%2").arg(e.message()).arg(e.statusCode().value_or(-1));
    }
}

// Runs a reader and hands back the FormatError message. An empty string means that nothing was
// thrown, so callers test for a non-empty result. Other exception types are not caught and fail
// the test, which keeps a wrong error type from counting as a proper refusal.
template <typename F>
QString formatErrorOf(F read) {
    try {
        read();
    } catch (const FormatError& e) {
        return e.message();
    }
    return QString();
}

// A portal address where nothing listens: any request sent there would fail as a network error.
QUrl nowhere() {
    return QUrl(QStringLiteral("https://127.0.0.1:1"));
}

} // namespace

// Each private slot is one test. A slot whose name ends in _data fills the table for the slot of
// the same name, which then runs once per row. The readers are static calls on plain JSON; only
// the last two tests and the URL test build a session.
class PortalApiTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- request helpers ----

    void query_data() {
        QTest::addColumn<QueryParams>("params");
        QTest::addColumn<QString>("expected");
        // A typed empty optional, since the map's values distinguish an absent parameter (skipped)
        // from one that is present with empty text (sent).
        const std::optional<QString> none;
        // Each pair begins with an ampersand, the first one too, because the result is appended to
        // a path that already holds "?action=...". An empty result therefore leaves that path as
        // it was.
        QTest::newRow("space as plus") << QueryParams{{"folder", QStringLiteral("a b")},
                                                      {"archive", QStringLiteral("0")}}
                                       << "&folder=a+b&archive=0";
        QTest::newRow("empty map") << QueryParams{} << "";
        QTest::newRow("all absent") << QueryParams{{"folder", none}, {"archive", none}} << "";
        // The keys are given as b, x, a so that sorting would show: a sorted map would yield
        // "&a=1&b=2". The absent x must leave no stray ampersand or bare key behind.
        QTest::newRow("absent skipped, order kept")
            << QueryParams{{"b", QStringLiteral("2")}, {"x", none}, {"a", QStringLiteral("1")}} << "&b=2&a=1";
        // A null QString inside a set optional is still a value, so the key is sent with nothing
        // after the equals sign.
        QTest::newRow("present but empty") << QueryParams{{"folder", QString()}} << "&folder=";
        // Since a space is written as a plus sign, a real plus must become %2B or the receiver
        // would decode it as a space. The percent sign must be escaped as well, to %25, or "%g"
        // would read as a broken escape.
        QTest::newRow("reserved characters") << QueryParams{{"f", QStringLiteral("a&b=c/d?e#f%g+h")}}
                                             << "&f=a%26b%3Dc%2Fd%3Fe%23f%25g%2Bh";
        QTest::newRow("unreserved kept") << QueryParams{{"f", QStringLiteral("Az09-._~")}} << "&f=Az09-._~";
        // Escapes are made per UTF-8 byte, not per character: ü gives two of them (C3 BC) and the
        // check mark three (E2 9C 93), with the space between still a plus.
        QTest::newRow("utf-8") << QueryParams{{"f", QStringLiteral("Bücher ✓")}} << "&f=B%C3%BCcher+%E2%9C%93";
    }
    void query() {
        QFETCH(QueryParams, params);
        QFETCH(QString, expected);
        QCOMPARE(PortalApiHttp::_q(params), expected);
    }

    void encodedQuerySurvivesResolving() {
        // The path goes through URL parsing on its way to the wire; escapes must come out as they went in.
        SessionManager session(QUrl(QStringLiteral("https://portal.example.com:8443")), QStringLiteral("test"));
        // The folder mixes a plus, an ampersand, a slash, a space, a two-byte letter and a lone
        // percent sign. Escaping twice would turn %25 into %2525, and decoding on the way would
        // make the ampersand start a new parameter.
        const QueryParams params{{"folder", QStringLiteral("a+b&c/d é%")}, {"archive", QStringLiteral("0")}};
        // Compared in encoded form, as bytes, because QUrl's readable form may show some escapes
        // decoded and would hide a difference.
        QCOMPARE(session.resolve(PortalApiHttp::_actionPath(QStringLiteral("list"), params)).toEncoded(),
                 QByteArray("https://portal.example.com:8443/user_main.php?action=list&folder=a%2Bb%26c%2Fd+%C3%A9%25"
                            "&archive=0"));
    }

    void ok_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        // The extra key x checks that the answer is passed through in full.
        QTest::newRow("ok true") << R"({"ok":true,"x":1})" << "list" << "ok";
        // With no usable error text the message is built from the action name plus " failed".
        QTest::newRow("ok false no error") << R"({"ok":false})" << "stop" << "FatalError|stop failed|-1";
        QTest::newRow("ok missing") << R"({"received":5})" << "stop" << "FatalError|stop failed|-1";
        // Only the JSON boolean true counts as success. The text "true" and the number 1 are
        // refused, however much they look like it.
        QTest::newRow("ok as text") << R"({"ok":"true"})" << "stop" << "FatalError|stop failed|-1";
        QTest::newRow("ok as number") << R"({"ok":1})" << "stop" << "FatalError|stop failed|-1";
        QTest::newRow("error text") << R"({"ok":false,"error":"Name already taken"})" << "rename"
                                    << "FatalError|Name already taken|-1";
        // The word is searched for in the message without regard to case, while the message itself
        // keeps the server's spelling.
        QTest::newRow("csrf any case") << R"({"ok":false,"error":"Invalid cSrF token"})" << "delete"
                                       << "AuthError|Invalid cSrF token|csrf";
        // The search runs on the final message, fallback included. Here the server gave no error
        // text, so the action name alone makes this an AuthError; keep that in mind when naming
        // actions.
        QTest::newRow("action name mentioning csrf") << R"({"ok":false})" << "refresh_csrf"
                                                     << "AuthError|refresh_csrf failed|csrf";
        QTest::newRow("error null") << R"({"ok":false,"error":null})" << "stop" << "FatalError|stop failed|-1";
        // Empty error text is treated like a missing one, so that the user never sees a blank
        // message.
        QTest::newRow("error empty") << R"({"ok":false,"error":""})" << "stop" << "FatalError|stop failed|-1";
        // An error that is not text is not dropped: its compact JSON becomes the message.
        QTest::newRow("error not text") << R"({"ok":false,"error":{"code":7}})" << "stop"
                                        << R"(FatalError|{"code":7}|-1)";
    }
    void ok() {
        QFETCH(QString, answer);
        QFETCH(QString, action);
        QFETCH(QString, expected);
        QCOMPARE(okOutcome(Json::parse(answer.toStdString()), action), expected);
    }

    // ---- file-management records ----

    void fileFromJsonFull() {
        // The record mixes the number and date forms the reader must accept: digits in text,
        // {"$numberLong": ...} wrappers, a real 4.0 for a whole number, and a date whose
        // milliseconds are themselves wrapped. The id is unwrapped from {"$oid": ...}, and
        // "archived" is the text "1".
        const Json file = j(R"({
            "_id": {"$oid": "65a1"}, "original_name": "report.pdf", "stored_name": "x1.pdf",
            "size": "1048576", "bytes_received": 524288, "ip": "10.0.0.2", "upload_path": "team/a",
            "status": "in_progress", "chunk_size_bytes": {"$numberLong": "67108864"}, "concurrency": 4.0,
            "duration_sec": "12.5", "rate_mbps": 80, "created_at": {"$date": {"$numberLong": "86400000"}},
            "archived": "1", "folder": "docs"})");
        // Both names are present and the original one wins over the stored one. Designated
        // initializers must follow the order in which the members are declared, so a reordering of
        // FileEntry breaks this list at compile time.
        const FileEntry expected{.id = "65a1",
                                 .name = "report.pdf",
                                 .size = 1048576,
                                 .bytesReceived = 524288,
                                 .ip = "10.0.0.2",
                                 .uploadPath = "team/a",
                                 .status = "in_progress",
                                 .chunkSizeBytes = 67108864,
                                 .concurrency = 4,
                                 .durationSec = 12.5,
                                 .rateMbps = 80,
                                 .createdAt = at(86400000),
                                 .archived = true,
                                 .folder = "docs"};
        // The record's own folder "docs" wins over "listed", the folder passed in by the caller.
        QCOMPARE(PortalApiHttp::fileFromJson(file, QStringLiteral("listed")), expected);
    }

    void fileFromJsonMissingKeys() {
        const FileEntry bare = PortalApiHttp::fileFromJson(j("{}"), QStringLiteral("listed"));
        // An empty record is accepted. The status becomes "complete" and the creation time the
        // epoch, while the folder comes from the caller; the members not named here keep their
        // defaults.
        QCOMPARE(bare, (FileEntry{.status = "complete", .createdAt = at(0), .folder = "listed"}));

        // Received bytes default to the size; the stored name stands in for a missing or null original name.
        const FileEntry sized =
            PortalApiHttp::fileFromJson(j(R"({"size":100,"original_name":null,"stored_name":"s.bin","folder":null})"),
                                        QStringLiteral("listed"));
        QCOMPARE(sized.bytesReceived, qint64(100));
        QCOMPARE(sized.name, QStringLiteral("s.bin"));
        QCOMPARE(sized.folder, QStringLiteral("listed"));
        // An id may also be plain text, without the {"$oid": ...} wrapper.
        QCOMPARE(PortalApiHttp::fileFromJson(j(R"({"_id":"plain"})"), QString()).id, QStringLiteral("plain"));
    }

    void listing() {
        const Json answer = j(R"({
            "ok": true,
            "active": [{"original_name": "b"}, {"original_name": "a", "folder": "elsewhere"}],
            "legacy": [{"stored_name": "old.bin"}],
            "folders": [{"name": "Photos", "path": "docs/Photos", "item_count": "3", "created_at": 1000},
                        {"name": "Bare"}],
            "deleted": [{"original_name": "gone.txt", "size": 7, "deleted_at": "1970-01-01T00:00:02Z"}, {}]})");
        // The caller's folder fills in only where a file record names none: "b" gets "docs", while
        // "a" keeps "elsewhere".
        const Listing listing = PortalApiHttp::listingFromJson(answer, QStringLiteral("docs"));
        QCOMPARE(listing.files.size(), 2);
        QCOMPARE(listing.files[0].name, QStringLiteral("b"));
        QCOMPARE(listing.files[0].folder, QStringLiteral("docs"));
        QCOMPARE(listing.files[1].folder, QStringLiteral("elsewhere"));
        QCOMPARE(listing.legacy.size(), 1);
        QCOMPARE(listing.legacy[0].name, QStringLiteral("old.bin"));
        // A folder without a path uses its name as the path, so "Bare" gives {"Bare", "Bare"} with
        // zero items and the epoch as its time. The item count "3" is read from text.
        QCOMPARE(listing.folders,
                 (QList<FolderEntry>{{"Photos", "docs/Photos", 3, at(1000)}, {"Bare", "Bare", 0, at(0)}}));
        // Deletion times may be ISO text: two seconds past the epoch is 2000 ms. Unlike a folder,
        // a deleted file may lack even its name and still yields an entry.
        QCOMPARE(listing.deleted, (QList<DeletedFile>{{"gone.txt", 7, at(2000)}, {"", 0, at(0)}}));
    }

    void listingWithoutLists() {
        // Missing lists and null lists both read as empty. The second answer has no "ok" key, so
        // this reader does not judge success; that is left to _ok.
        QCOMPARE(PortalApiHttp::listingFromJson(j(R"({"ok":true})"), QStringLiteral("f")), Listing{});
        QCOMPARE(PortalApiHttp::listingFromJson(j(R"({"active":null,"folders":null,"deleted":null,"legacy":null})"),
                                                QStringLiteral("f")),
                 Listing{});
    }

    void listingMalformed_data() {
        QTest::addColumn<QString>("answer");
        // The name is the one key a folder must have, as text. It is not converted from a number,
        // although sizes and counts elsewhere are converted from text.
        QTest::newRow("folder without name") << R"({"folders":[{"path":"x"}]})";
        QTest::newRow("folder name null") << R"({"folders":[{"name":null}]})";
        QTest::newRow("folder name not text") << R"({"folders":[{"name":42}]})";
        QTest::newRow("file not an object") << R"({"active":[1]})";
        QTest::newRow("legacy file an array") << R"({"legacy":[[]]})";
        QTest::newRow("deleted file a text") << R"({"deleted":["x"]})";
        QTest::newRow("folder a text") << R"({"folders":["Photos"]})";
        QTest::newRow("files not a list") << R"({"active":"none"})";
        // Walking over a JSON map visits its values, and the value here is itself a valid folder
        // record. Only a check on the container's own type can refuse this answer.
        QTest::newRow("folders a map") << R"({"folders":{"a":{"name":"a"}}})";
    }
    void listingMalformed() {
        QFETCH(QString, answer);
        const Json parsed = Json::parse(answer.toStdString());
        const QString message = formatErrorOf([&] { PortalApiHttp::listingFromJson(parsed, QStringLiteral("f")); });
        QVERIFY2(!message.isEmpty(), "expected a format error");
        // The message must stay on one line, even though it may describe a nested JSON value.
        QVERIFY(!message.contains(u'\n'));
    }

    void activity() {
        // The client's clock is set 1000 s ahead of the server's 4000000 ms, so that taking the
        // wrong one shows up in the comparison.
        const QDateTime clientNow = at(5000000);
        const Activity full = PortalApiHttp::activityFromJson(
            j(R"({"ok":true,"fingerprint":"f1","now":{"$date":4000000},
                  "active":[{"stored_name":"s","original_name":"o","size":"10","bytes_received":4,"status":"paused",
                             "folder":"d","user_email":"a@b","speed_mbps":"12.5","last_heartbeat":3990000}]})"),
            clientNow);
        QCOMPARE(full.fingerprint, QStringLiteral("f1"));
        QCOMPARE(full.now, at(4000000));
        QCOMPARE(full.active, (QList<RemoteUpload>{{.storedName = "s",
                                                     .originalName = "o",
                                                     .size = 10,
                                                     .bytesReceived = 4,
                                                     .status = "paused",
                                                     .folder = "d",
                                                     .userEmail = "a@b",
                                                     .speedMbps = 12.5,
                                                     .lastHeartbeat = at(3990000)}}));

        // Without the server's clock the client's own stands in.
        const Activity bare = PortalApiHttp::activityFromJson(j(R"({"ok":true,"active":[{}]})"), clientNow);
        QCOMPARE(bare.fingerprint, QString());
        QCOMPARE(bare.now, clientNow);
        QCOMPARE(bare.active, QList<RemoteUpload>{RemoteUpload{}});
        // Spelled out because the comparison above sets the reader against RemoteUpload's own
        // defaults; if both changed together it would still pass.
        QCOMPARE(bare.active[0].status, QStringLiteral("in_progress"));
        QCOMPARE(bare.active[0].lastHeartbeat, std::nullopt);

        // Unreadable number text falls back to zero instead of failing the whole answer, whereas a
        // list element that is not an object is a format error.
        QCOMPARE(PortalApiHttp::remoteUploadFromJson(j(R"({"speed_mbps":"fast"})")).speedMbps, 0.0);
        QVERIFY(!formatErrorOf([] { PortalApiHttp::activityFromJson(j(R"({"active":[null]})")); }).isEmpty());
    }

    void remoteFraction_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<double>("expected");
        // A size of zero would divide by zero, so an empty upload counts as finished whatever was
        // received. Otherwise the fraction is received over size, held within 0 and 1: 150 of 100
        // gives 1.0 and -5 of 100 gives 0.0.
        QTest::newRow("empty upload") << qint64(0) << qint64(0) << 1.0;
        QTest::newRow("empty upload with bytes") << qint64(0) << qint64(50) << 1.0;
        QTest::newRow("half") << qint64(100) << qint64(50) << 0.5;
        QTest::newRow("more than the size") << qint64(100) << qint64(150) << 1.0;
        QTest::newRow("negative received") << qint64(100) << qint64(-5) << 0.0;
    }
    void remoteFraction() {
        QFETCH(qint64, size);
        QFETCH(qint64, received);
        QFETCH(double, expected);
        QCOMPARE((RemoteUpload{.size = size, .bytesReceived = received}).fraction(), expected);
    }

    void remoteStale_data() {
        QTest::addColumn<qint64>("ageMs"); // -1: no heartbeat at all
        QTest::addColumn<bool>("stale");
        QTest::newRow("no heartbeat") << qint64(-1) << true;
        QTest::newRow("just now") << qint64(0) << false;
        // The limit is 20 s and still counts as fresh; one millisecond more is stale. An upload
        // with no heartbeat is stale from the start.
        QTest::newRow("20 s") << qint64(20000) << false;
        QTest::newRow("20.001 s") << qint64(20001) << true;
        QTest::newRow("21 s") << qint64(21000) << true;
        // Clocks may disagree, so a heartbeat 5 s in the future gives a negative age and counts as
        // fresh.
        QTest::newRow("heartbeat ahead of the clock") << qint64(-5000) << false;
    }
    void remoteStale() {
        QFETCH(qint64, ageMs);
        QFETCH(bool, stale);
        // A fixed moment in place of the real clock keeps the 20 s boundary exact to the
        // millisecond.
        const QDateTime now = at(1700000000000);
        RemoteUpload upload;
        if (ageMs != -1)
            upload.lastHeartbeat = now.addMSecs(-ageMs);
        QCOMPARE(upload.isStale(now), stale);
    }

    // ---- upload protocol records ----

    void status_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<qint64>("covered"); // -1: absent
        QTest::addColumn<QString>("dbId");   // "none": absent
        QTest::newRow("bare") << R"({"ok":true})" << "unknown" << false << qint64(-1) << "none";
        QTest::newRow("complete") << R"({"status":"complete","complete":true,"covered":100,"db_id":{"$oid":"d1"}})"
                                  << "complete" << true << qint64(100) << "d1";
        // As with "ok", only the boolean true marks completion; an upload must not be taken for
        // finished because of a lookalike value.
        QTest::newRow("complete as number") << R"({"complete":1})" << "unknown" << false << qint64(-1) << "none";
        QTest::newRow("complete as text") << R"({"complete":"true"})" << "unknown" << false << qint64(-1) << "none";
        // Stricter than the sizes in other records: digits in text are ignored here and leave the
        // value absent, not zero.
        QTest::newRow("covered as text") << R"({"covered":"12"})" << "unknown" << false << qint64(-1) << "none";
        // A real number is rounded, not cut off: 12.6 gives 13.
        QTest::newRow("covered real") << R"({"covered":12.6})" << "unknown" << false << qint64(13) << "none";
        QTest::newRow("db id text") << R"({"status":"paused","db_id":"d2"})" << "paused" << false << qint64(-1)
                                    << "d2";
    }
    void status() {
        QFETCH(QString, answer);
        QFETCH(QString, status);
        QFETCH(bool, complete);
        QFETCH(qint64, covered);
        QFETCH(QString, dbId);
        const UploadStatus s = PortalApiHttp::statusFromJson(Json::parse(answer.toStdString()));
        QCOMPARE(s.status, status);
        QCOMPARE(s.complete, complete);
        // Turns the table's -1 back into an absent value, so that "not reported" stays distinct
        // from a reported zero.
        QCOMPARE(s.covered, covered == -1 ? std::nullopt : std::optional<qint64>(covered));
        QCOMPARE(s.dbId, dbId == QStringLiteral("none") ? std::nullopt : std::optional<QString>(dbId));
    }

    void initResult() {
        QCOMPARE(PortalApiHttp::initResultFromJson(
                     j(R"({"ok":true,"upload_id":"u1","stored_name":"s1.bin","db_id":{"$oid":"d1"}})")),
                 (InitResult{"u1", "s1.bin", "d1"}));
        // The database id is optional and reads as an empty string. The upload id and stored name
        // are both required as text, as the refused answers below show.
        QCOMPARE(PortalApiHttp::initResultFromJson(j(R"({"upload_id":"u1","stored_name":"s1.bin"})")).dbId, QString());
        for (const char* answer : {R"({"stored_name":"s"})", R"({"upload_id":"u","stored_name":null})",
                                   R"({"upload_id":7,"stored_name":"s"})"}) {
            QVERIFY2(!formatErrorOf([&] { PortalApiHttp::initResultFromJson(j(answer)); }).isEmpty(), answer);
        }
    }

    void resumeInfo() {
        const ResumeInfo info = PortalApiHttp::resumeInfoFromJson(
            j(R"({"ok":true,"upload_id":"u1","size":"300","ranges_complete":[[100,199],["0","99"]],
                  "ranges_needed":[[200,{"$numberLong":"299"}]]})"));
        // Range ends are inclusive: 0-99, 100-199 and 200-299 together make up the 300 bytes. The
        // order sent is kept, so 100-199 stays ahead of 0-99 and a caller must not count on sorted
        // ranges. Bounds may be numbers, text or wrapped numbers.
        QCOMPARE(info, (ResumeInfo{"u1", 300, {{100, 199}, {0, 99}}, {{200, 299}}}));
        QCOMPARE(PortalApiHttp::resumeInfoFromJson(j(R"({"ranges_complete":null})")), ResumeInfo{});

        // A range must be a list of exactly two bounds. One bound, three bounds, a bare number or
        // a text such as "0-99" is an error, since a misread range would resume at the wrong
        // bytes.
        for (const char* answer : {R"({"ranges_needed":[[1]]})", R"({"ranges_needed":[[1,2,3]]})",
                                   R"({"ranges_complete":[5]})", R"({"ranges_complete":"0-99"})"}) {
            QVERIFY2(!formatErrorOf([&] { PortalApiHttp::resumeInfoFromJson(j(answer)); }).isEmpty(), answer);
        }
    }

    void resumable() {
        const QList<ServerResumable> list = PortalApiHttp::resumableListFromJson(
            j(R"({"ok":true,"resumable":[
                  {"stored_name":"s1","original_name":"a.iso","size":"2048","progress_percent":"42.5",
                   "status":"paused","folder":"f","upload_path":"team"},
                  {"progress_percent":12}]})"));
        QCOMPARE(list, (QList<ServerResumable>{{"s1", "a.iso", 2048, 42.5, "paused", "f", "team"},
                                               {.progressPercent = 12}}));
        // Checked by value as well, because the comparison above takes the expected status from
        // the struct's own default.
        QCOMPARE(list[1].status, QStringLiteral("in_progress"));
        QCOMPARE(PortalApiHttp::resumableListFromJson(j(R"({"ok":true,"resumable":null})")), QList<ServerResumable>{});
        QVERIFY(!formatErrorOf([] { PortalApiHttp::resumableListFromJson(j(R"({"resumable":["s1"]})")); }).isEmpty());
    }

    void chunkAnswer_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected"); // received bytes, or "rejected|" + message
        // An accepted chunk without a count reads as zero received bytes; the missing key is not
        // an error.
        QTest::newRow("ok without received") << R"({"ok":true})" << "0";
        QTest::newRow("received as text") << R"({"ok":true,"received":"1024"})" << "1024";
        QTest::newRow("not ok") << R"({"ok":false})" << "rejected|chunk rejected";
        QTest::newRow("not ok with error") << R"({"ok":false,"error":"Range outside the file"})"
                                           << "rejected|Range outside the file";
        // The received count does not make up for a wrong "ok": anything but the boolean true is a
        // rejection, with "chunk rejected" as the fallback message.
        QTest::newRow("ok as number") << R"({"ok":1,"received":5})" << "rejected|chunk rejected";
        QTest::newRow("ok missing") << R"({"received":5})" << "rejected|chunk rejected";
    }
    void chunkAnswer() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QString got;
        try {
            // A refused chunk has its own exception type, ChunkRejected. Catching just that one
            // means a refusal reported as another error fails the test.
            got = QString::number(PortalApiHttp::chunkAckFromJson(Json::parse(answer.toStdString())).received);
        } catch (const ChunkRejected& e) {
            got = QStringLiteral("rejected|") + e.message();
        }
        QCOMPARE(got, expected);
    }

    // ---- operations without a portal ----

    void selectPathRejectsEmptyBeforeSending() {
        // Were anything sent, the unreachable address would end the call with a network error instead.
        SessionManager session(nowhere(), QStringLiteral("test"));
        PortalApiHttp api(session);
        const auto error = test::expectError<FatalError>(api.selectPath(QString()));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("relative_path is required"));
        // No request was made, so there is no HTTP status to report.
        QCOMPARE(error->statusCode(), std::nullopt);
    }

    void callsAfterTheSessionIsGoneAreCancelled() {
        // Created on the heap so that it can be destroyed while the api object built on it lives
        // on, as can happen when a session closes before its users.
        auto* session = new SessionManager(nowhere(), QStringLiteral("test"));
        PortalApiHttp api(*session);
        delete session;
        // Several kinds of call are tried, since each must notice the missing session on its own
        // before touching it.
        QVERIFY(test::expectError<CancelledError>(api.list(QStringLiteral("f"))));
        QVERIFY(test::expectError<CancelledError>(api.deleteFile(QStringLiteral("id"), QStringLiteral("f"))));
        QVERIFY(test::expectError<CancelledError>(api.refreshAuth()));
        QVERIFY(test::expectError<CancelledError>(api.sendChunk(QStringLiteral("s"), ByteRange{0, 0}, 1, 1,
                                                                QStringLiteral("/dev/null"), {}, nullptr,
                                                                std::chrono::seconds(1))));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include that follows
// is required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(PortalApiTest)
#include "portal_api_test.moc"
