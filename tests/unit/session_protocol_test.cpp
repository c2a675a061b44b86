// Pure parts of the portal session: answer classification, server names, cookies, bootstrap reading.
#include "infrastructure/api/session_manager.h"
#include "util/platform_name.h"

#include <QTest>

using namespace loftbay;

namespace {

// Runs classify and describes the outcome as "Kind|message|csrf|status" or "ok|<json>".
QString outcome(int status, const std::optional<QString>& contentType, const QString& body) {
    try {
        return QStringLiteral("ok|") +
               QString::fromStdString(SessionManager::classify(status, contentType, body).dump());
    } catch (const AuthError& e) {
        return QStringLiteral("AuthError|%1|%2").arg(e.message()).arg(e.csrf() ? "csrf" : "-");
    } catch (const TransientError& e) {
        return QStringLiteral("TransientError|%1|%2").arg(e.message()).arg(e.statusCode().value_or(-1));
    } catch (const FatalError& e) {
        return QStringLiteral("FatalError|%1|%2").arg(e.message()).arg(e.statusCode().value_or(-1));
    }
}

Bootstrap parse(const char* text) {
    return SessionManager::_parseBootstrap(Json::parse(text));
}

} // namespace

class SessionProtocolTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void classify_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType"); // null: the response has none
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        const QString json = QStringLiteral("application/json; charset=utf-8");
        const QString html = QStringLiteral("text/html");
        const QString none;
        QTest::newRow("200 object") << 200 << json << R"({"ok":true,"n":1})"
                                    << R"(ok|{"n":1,"ok":true})";
        QTest::newRow("200 keeps members as sent") << 200 << json << R"({"error":"x"})"
                                                   << R"(ok|{"error":"x"})";
        QTest::newRow("200 html page") << 200 << html << "<html>login</html>"
                                       << "AuthError|Unexpected non-JSON response (not signed in?)|-";
        QTest::newRow("200 text/plain sniffed object") << 200 << "text/plain"
                                                       << R"({"a":1})"
                                                       << R"(ok|{"a":1})";
        QTest::newRow("200 no type sniffed object") << 200 << none << R"({"a":1})"
                                                    << R"(ok|{"a":1})";
        QTest::newRow("200 leading space not sniffed") << 200 << "text/plain"
                                                       << R"( {"a":1})"
                                                       << "AuthError|Unexpected non-JSON response (not signed in?)|-";
        QTest::newRow("200 json type with space is fine") << 200 << json << R"( {"a":1})"
                                                          << R"(ok|{"a":1})";
        QTest::newRow("200 media type case") << 200 << "Application/JSON"
                                             << R"({"a":1})"
                                             << R"(ok|{"a":1})";
        QTest::newRow("200 array") << 200 << json << "[1,2]"
                                   << "AuthError|Unexpected non-JSON response (not signed in?)|-";
        QTest::newRow("200 scalar") << 200 << json << "42"
                                    << "AuthError|Unexpected non-JSON response (not signed in?)|-";
        QTest::newRow("200 malformed json") << 200 << json << R"({"a":)"
                                            << "AuthError|Unexpected non-JSON response (not signed in?)|-";
        QTest::newRow("200 empty body") << 200 << json << ""
                                        << "AuthError|Unexpected non-JSON response (not signed in?)|-";
        QTest::newRow("204 object") << 204 << json << "{}"
                                    << "ok|{}";
        QTest::newRow("401 with error") << 401 << json << R"({"error":"Invalid email or password"})"
                                        << "AuthError|Invalid email or password|-";
        QTest::newRow("401 html") << 401 << html << "<p>no</p>"
                                  << "AuthError|Not signed in|-";
        QTest::newRow("401 error null") << 401 << json << R"({"error":null})"
                                        << "AuthError|Not signed in|-";
        QTest::newRow("403 csrf any case") << 403 << json << R"({"error":"Invalid cSrF token"})"
                                           << "AuthError|Invalid cSrF token|csrf";
        QTest::newRow("403 other") << 403 << json << R"({"error":"Not allowed"})"
                                   << "AuthError|Not allowed|-";
        QTest::newRow("403 no body") << 403 << none << ""
                                     << "AuthError|Forbidden|-";
        QTest::newRow("301") << 301 << none << ""
                             << "AuthError|Session expired (redirected to login)|-";
        QTest::newRow("302 with json body") << 302 << json << R"({"ok":true})"
                                            << "AuthError|Session expired (redirected to login)|-";
        QTest::newRow("303") << 303 << html << "<a>"
                             << "AuthError|Session expired (redirected to login)|-";
        QTest::newRow("307 html is non-json") << 307 << html << "<a>"
                                              << "AuthError|Unexpected non-JSON response (not signed in?)|-";
        QTest::newRow("408") << 408 << none << ""
                             << "TransientError|Server error 408|408";
        QTest::newRow("429 with error") << 429 << json << R"({"error":"Slow down"})"
                                        << "TransientError|Slow down|429";
        QTest::newRow("500 html") << 500 << html << "<h1>oops</h1>"
                                  << "TransientError|Server error 500|500";
        QTest::newRow("502 no body") << 502 << none << ""
                                     << "TransientError|Server error 502|502";
        QTest::newRow("503 with error") << 503 << json << R"({"error":"Maintenance"})"
                                        << "TransientError|Maintenance|503";
        QTest::newRow("404 html") << 404 << html << "<h1>Not found</h1>"
                                  << "AuthError|Unexpected non-JSON response (not signed in?)|-";
        QTest::newRow("404 json error") << 404 << json << R"({"error":"No such file"})"
                                        << "FatalError|No such file|404";
        QTest::newRow("404 empty object") << 404 << json << "{}"
                                          << "FatalError|HTTP 404|404";
        QTest::newRow("400 non-text error") << 400 << json << R"({"error":{"code":3}})"
                                            << R"(FatalError|{"code":3}|400)";
        QTest::newRow("422 array") << 422 << json << "[]"
                                   << "AuthError|Unexpected non-JSON response (not signed in?)|-";
    }
    void classify() {
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        const std::optional<QString> type = contentType.isNull() ? std::nullopt : std::optional(contentType);
        QCOMPARE(outcome(status, type, body), expected);
    }

    void platformInNames() {
        // The portal sees the platform the client really runs on.
#if !defined(Q_OS_LINUX)
        QSKIP("checks the Linux names");
#endif
        QCOMPARE(SessionManager::userAgent(), QByteArray("ORVU-Uploader/0.1 (linux)"));
        QCOMPARE(deviceName(QStringLiteral("studio-7")), QStringLiteral("Loftbay on studio-7 (linux)"));
    }

    void errorTextForm() {
        QCOMPARE(FatalError(QStringLiteral("Server name is required")).toString(),
                 QStringLiteral("FatalError: Server name is required"));
        QCOMPARE(CancelledError().toString(), QStringLiteral("CancelledError: cancelled"));
        QCOMPARE(ChunkRejected().message(), QStringLiteral("chunk rejected"));
    }

    void parseServer_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected"); // base address, or "!" + error kind and message
        QTest::addColumn<QString>("key");
        QTest::newRow("bare host with spaces") << "  portal.example.com \t"
                                               << "https://portal.example.com"
                                               << "portal.example.com";
        QTest::newRow("port and path") << "portal.example.com:8443/some/path?q=1#f"
                                       << "https://portal.example.com:8443"
                                       << "portal.example.com:8443";
        QTest::newRow("explicit default port kept") << "https://portal.example.com:443"
                                                    << "https://portal.example.com:443"
                                                    << "portal.example.com:443";
        QTest::newRow("scheme any case") << "HTTPS://Portal.Example.com"
                                         << "https://portal.example.com"
                                         << "portal.example.com";
        QTest::newRow("user info dropped") << "https://bob:secret@portal.example.com/x"
                                           << "https://portal.example.com"
                                           << "portal.example.com";
        QTest::newRow("ipv4 with port") << "127.0.0.1:9443"
                                        << "https://127.0.0.1:9443"
                                        << "127.0.0.1:9443";
        QTest::newRow("ipv6 with port") << "[::1]:9443"
                                        << "https://[::1]:9443"
                                        << "[::1]:9443";
        QTest::newRow("empty") << ""
                               << "!FatalError: Server name is required"
                               << "";
        QTest::newRow("blank") << "   "
                               << "!FatalError: Server name is required"
                               << "";
        QTest::newRow("plain http") << "http://portal.example.com"
                                    << "!FatalError: Only https servers are supported"
                                    << "";
        QTest::newRow("ftp") << "ftp://portal.example.com"
                             << "!FatalError: Only https servers are supported"
                             << "";
        QTest::newRow("port not a number") << "portal.example.com:port"
                                           << "!FormatError"
                                           << "";
        QTest::newRow("space inside") << "portal example.com"
                                      << "!FormatError"
                                      << "";
        QTest::newRow("no host") << "https://"
                                 << "!FormatError"
                                 << "";
    }
    void parseServer() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QFETCH(QString, key);
        try {
            const QUrl base = SessionManager::parseServer(typed);
            QCOMPARE(base.toString(), expected);
            QCOMPARE(SessionManager::serverKey(base), key);
        } catch (const PortalError& e) {
            QCOMPARE(QStringLiteral("!") + e.toString(), expected);
        } catch (const FormatError& e) {
            QCOMPARE(QStringLiteral("!FormatError"), expected);
            QVERIFY(!e.message().isEmpty());
        }
    }

    void resolveKeepsPortAndQuery() {
        SessionManager manager(QUrl(QStringLiteral("https://portal.example.com:8443")), QStringLiteral("dev"));
        QCOMPARE(manager.resolve(QStringLiteral("/user_main.php?action=api_bootstrap")).toString(),
                 QStringLiteral("https://portal.example.com:8443/user_main.php?action=api_bootstrap"));
    }

    void cookieDates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // ISO form, or empty when not a date
        QTest::newRow("rfc1123") << "Thu, 01 Jan 1970 00:00:00 GMT"
                                 << "1970-01-01T00:00:00Z";
        QTest::newRow("netscape dashes") << "Wednesday, 09-Jun-2021 10:18:14 GMT"
                                         << "2021-06-09T10:18:14Z";
        QTest::newRow("asctime") << "Sun Nov  6 08:49:37 1994"
                                 << "1994-11-06T08:49:37Z";
        QTest::newRow("two-digit year") << "Thu, 01-Jan-70 00:00:01 GMT"
                                        << "1970-01-01T00:00:01Z";
        QTest::newRow("garbage") << "tomorrow"
                                 << "";
        QTest::newRow("impossible day") << "31 Feb 2030 00:00:00"
                                        << "";
    }
    void cookieDates() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto date = parseCookieDate(text);
        QCOMPARE(date ? date->toString(Qt::ISODate) : QString(), expected);
    }

    void cookieJar() {
        CookieJar jar;
        jar.absorbSetCookieLines({"upload_auth=tok1; Path=/; Secure; HttpOnly", "theme=dark", "lang=en"});
        QCOMPARE(jar.header(), QByteArray("upload_auth=tok1; theme=dark; lang=en"));

        // Replacing keeps the first place; a new name goes last.
        jar.absorbSetCookieLines({"upload_auth=tok2; Max-Age=0; Domain=elsewhere", "extra=1"});
        QCOMPARE(jar.header(), QByteArray("upload_auth=tok2; theme=dark; lang=en; extra=1"));

        // Deletions: "deleted", empty value, expiry in the past; a deletion of an absent name is harmless.
        jar.absorbSetCookieLines(
            {"theme=deleted", "lang=", "extra=1; expires=Thu, 01 Jan 1970 00:00:00 GMT", "never=deleted"});
        QCOMPARE(jar.header(), QByteArray("upload_auth=tok2"));

        // A future expiry is an ordinary cookie; "upload_auth=deleted" from any answer ends the session cookie.
        jar.absorbSetCookieLines({"later=1; expires=Fri, 01 Jan 2100 00:00:00 GMT"});
        QCOMPARE(jar.header(), QByteArray("upload_auth=tok2; later=1"));
        jar.absorbSetCookieLines({"upload_auth=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/"});
        QCOMPARE(jar.value(CookieJar::sessionCookie), std::nullopt);

        jar.set(QStringLiteral("tok3"));
        jar.set(QStringLiteral("tok4"));
        QCOMPARE(jar.forRequest(), (QList<QPair<QString, QString>>{{"later", "1"}, {"upload_auth", "tok4"}}));
        jar.clear();
        QVERIFY(jar.header().isEmpty());
    }

    void cookieHeaderIgnoresLineBreaks() {
        CookieJar jar;
        jar.set(QStringLiteral("tok\r\nX-Injected: 1"));
        QVERIFY(jar.header().isEmpty());
    }

    void bootstrapDefaults() {
        const Bootstrap b = parse(R"({"csrf":"c1"})");
        QCOMPARE(b.csrf, QStringLiteral("c1"));
        QCOMPARE(b.email, QString());
        QCOMPARE(b.fullName, QString());
        QVERIFY(b.canDeleteFiles);
        QVERIFY(!b.darkMode);
        QVERIFY(b.roots.isEmpty());
        QCOMPARE(b.selectedPath, QString());
        QVERIFY(!b.archiveEnabled);
        QCOMPARE(b.chunkSizesMib, (QList<int>{64, 128, 256}));
        QCOMPARE(b.defaultChunkMib, 128);
        QCOMPARE(b.concurrency, (QList<int>{2, 4, 6, 8}));
        QCOMPARE(b.defaultConcurrency, 4);
        QCOMPARE(b.token, std::nullopt);
        QCOMPARE(b.tenant, std::nullopt);
        QVERIFY(b.tenants.isEmpty());
        // null is absent, everywhere
        QCOMPARE(parse(R"({"csrf":"c","user":null,"server":null,"roots":null,"token":null,"tenant":null})"),
                 parse(R"({"csrf":"c"})"));
    }

    void bootstrapFull() {
        const Bootstrap b = parse(R"({
            "csrf":"tok","token":"sess",
            "user":{"email":"a@b.c","full_name":"Ann","can_delete_files":false,"dark_mode":true},
            "server":{"chunk_sizes_mib":[32,64.9,-1.5],"default_chunk_mib":96.7,"concurrency":[],
                      "default_concurrency":3,"api_version":2},
            "roots":[{"relative_path":"acme/in","display_name":"Inbox","company_id":"acme"},{"relative_path":"x/y"}],
            "selected_path":"acme/in","archive_enabled":true,
            "tenant":{"id":7},
            "tenants":[{"id":"t1","name":"One","admin":true},5,null,{"name":"NoId"}],
            "unknown":{"ignored":true}})");
        QCOMPARE(b.email, QStringLiteral("a@b.c"));
        QCOMPARE(b.fullName, QStringLiteral("Ann"));
        QVERIFY(!b.canDeleteFiles);
        QVERIFY(b.darkMode);
        // A chunk size below 1 is no choice; an empty list of worker counts keeps the usual ones.
        QCOMPARE(b.chunkSizesMib, (QList<int>{32, 64}));
        QCOMPARE(b.defaultChunkMib, 96);
        QCOMPARE(b.concurrency, (QList<int>{2, 4, 6, 8}));
        QCOMPARE(b.defaultConcurrency, 3);
        QCOMPARE(b.roots.size(), 2);
        QCOMPARE(b.roots[0], (UploadRoot{"acme/in", "Inbox", QStringLiteral("acme")}));
        QCOMPARE(b.roots[1], (UploadRoot{"x/y", "x/y", std::nullopt}));
        QCOMPARE(b.selectedPath, QStringLiteral("acme/in"));
        QVERIFY(b.archiveEnabled);
        QCOMPARE(b.token, QStringLiteral("sess"));
        QCOMPARE(b.tenant, (TenantInfo{"7", "", false}));
        QCOMPARE(b.tenants, (QList<TenantInfo>{{"t1", "One", true}, {"default", "NoId", false}}));
    }

    void bootstrapLenientShapes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("chunks");
        QTest::addColumn<QString>("tenant");
        QTest::newRow("chunk list is an object") << R"({"csrf":"c","server":{"chunk_sizes_mib":{"a":1}}})"
                                                 << "64,128,256"
                                                 << "";
        QTest::newRow("chunk list is a string") << R"({"csrf":"c","server":{"chunk_sizes_mib":"64"}})"
                                                << "64,128,256"
                                                << "";
        QTest::newRow("chunk list is a number") << R"({"csrf":"c","server":{"chunk_sizes_mib":64}})"
                                                << "64,128,256"
                                                << "";
        QTest::newRow("two chunks, one real") << R"({"csrf":"c","server":{"chunk_sizes_mib":[32,64.9]}})"
                                              << "32,64"
                                              << "";
        QTest::newRow("chunks beyond 1 GiB left out")
            << R"({"csrf":"c","server":{"chunk_sizes_mib":[0,64,1024,1025,4611686018427387904]}})"
            << "64,1024"
            << "";
        QTest::newRow("no chunk size usable") << R"({"csrf":"c","server":{"chunk_sizes_mib":[-1,0,99999]}})"
                                              << "64,128,256"
                                              << "";
        QTest::newRow("tenant is a string") << R"({"csrf":"c","tenant":"acme"})"
                                            << "64,128,256"
                                            << "";
        QTest::newRow("tenant id null") << R"({"csrf":"c","tenant":{"id":null,"name":"N"}})"
                                        << "64,128,256"
                                        << "default";
        QTest::newRow("tenant id real") << R"({"csrf":"c","tenant":{"id":12.0}})"
                                        << "64,128,256"
                                        << "12";
        QTest::newRow("tenant id text") << R"({"csrf":"c","tenant":{"id":"abc"}})"
                                        << "64,128,256"
                                        << "abc";
    }
    void bootstrapLenientShapes() {
        QFETCH(QString, text);
        QFETCH(QString, chunks);
        QFETCH(QString, tenant);
        const Bootstrap b = parse(text.toUtf8().constData());
        QStringList parts;
        for (int c : b.chunkSizesMib)
            parts << QString::number(c);
        QCOMPARE(parts.join(u','), chunks);
        QCOMPARE(b.tenant ? b.tenant->id : QString(), tenant);
    }

    // Worker counts beyond the connections to one host, and defaults beyond the bounds, are brought within them.
    void bootstrapWorkerAndChunkBounds() {
        const Bootstrap b = parse(R"({"csrf":"c","server":{"concurrency":[0,8,16,17,1000000],
            "default_concurrency":999,"default_chunk_mib":100000}})");
        QCOMPARE(b.concurrency, (QList<int>{8, 16}));
        QCOMPARE(b.defaultConcurrency, kMaxWorkers);
        QCOMPARE(b.defaultChunkMib, kMaxChunkMiB);
    }

    void bootstrapMalformed_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("no csrf") << R"({"user":{}})";
        QTest::newRow("csrf not text") << R"({"csrf":5})";
        QTest::newRow("not an object") << R"([{"csrf":"c"}])";
        QTest::newRow("user is a list") << R"({"csrf":"c","user":[]})";
        QTest::newRow("email is a number") << R"({"csrf":"c","user":{"email":5}})";
        QTest::newRow("dark mode is text") << R"({"csrf":"c","user":{"dark_mode":"yes"}})";
        QTest::newRow("roots is an object") << R"({"csrf":"c","roots":{}})";
        QTest::newRow("root without path") << R"({"csrf":"c","roots":[{"display_name":"x"}]})";
        QTest::newRow("root is text") << R"({"csrf":"c","roots":["a"]})";
        QTest::newRow("tenants is text") << R"({"csrf":"c","tenants":"a"})";
        QTest::newRow("chunk element is text") << R"({"csrf":"c","server":{"chunk_sizes_mib":["64"]}})";
        QTest::newRow("default chunk is text") << R"({"csrf":"c","server":{"default_chunk_mib":"64"}})";
    }
    void bootstrapMalformed() {
        QFETCH(QString, text);
        try {
            parse(text.toUtf8().constData());
            QFAIL("a malformed bootstrap was accepted");
        } catch (const FormatError& e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Malformed bootstrap: ")));
            QVERIFY(!e.message().contains(u'\n'));
        }
    }

    void hugeNumbersStayInRange() {
        const Bootstrap b = parse(R"({"csrf":"c","server":{"default_chunk_mib":1e300,"default_concurrency":-1e300,
                                      "chunk_sizes_mib":[18446744073709551615]}})");
        // Read without overflow, then brought within what the client can do.
        QCOMPARE(b.defaultChunkMib, kMaxChunkMiB);
        QCOMPARE(b.defaultConcurrency, 1);
        QCOMPARE(b.chunkSizesMib, (QList<int>{64, 128, 256}));
    }
};

QTEST_GUILESS_MAIN(SessionProtocolTest)
#include "session_protocol_test.moc"
