// The reference portal seen from outside: its sign-in protocol, session checks, CSRF guard, chunked uploads,
// name checks, and the faults and counters that the client's own tests rely on. Plain libcurl calls, so a
// client bug cannot hide one here.

#include "support/portal_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <random>

using loftbay::test::PortalFixture;
using loftbay::test::PortalOptions;
using nlohmann::json;

// QCOMPARE cannot take JSON values (their conversions make its overloads ambiguous); this shows both texts.
#define COMPARE_JSON(actual, expected)                                                                                 \
    do {                                                                                                               \
        const json actual_ = (actual);                                                                                 \
        const json expected_ = (expected);                                                                             \
        QVERIFY2(actual_ == expected_, (actual_.dump() + " != " + expected_.dump()).c_str());                          \
    } while (false)

namespace {

// The outcome of one exchange. `code` tells how the transfer went and `status` what the server
// said; status stays 0 when no response arrived, so tests of dropped or timed-out connections look
// at `code`. The headers are filled by send() and stay empty in the replies of sendChunk().
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::string> headers; // raw header lines of the final response

    // Returns the value of the first header with this name, ignoring case, or an empty string when
    // there is none. The colon has to follow the name directly, so "Content" does not match
    // "Content-Type: ...", and the size check keeps that index inside the line.
    std::string header(const std::string& name) const {
        for (const auto& line : headers) {
            if (line.size() > name.size() && line[name.size()] == ':' &&
                QString::fromStdString(line.substr(0, name.size()))
                        .compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
                std::string value = line.substr(name.size() + 1);
                // Takes off one character a round, first the leading spaces and then the line
                // ending: " /login.php\r\n" becomes "/login.php".
                while (!value.empty() && (value.front() == ' ' || value.back() == '\r' || value.back() == '\n'))
                    value = value.front() == ' ' ? value.substr(1) : value.substr(0, value.size() - 1);
                return value;
            }
        }
        return {};
    }
    // With exceptions switched off, a body that is not JSON gives a discarded value whose
    // is_object() is false, so a test can check for it instead of being ended by a throw.
    json object() const { return json::parse(body, nullptr, false); }
};

// libcurl hands over a body in pieces, hence append. Returning any number other than the one
// offered would make it abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Called once for each complete header line. The data is not zero-terminated, so the string is
// built from its length.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    static_cast<std::vector<std::string>*>(target)->emplace_back(data, size * count);
    return size * count;
}

// One HTTPS exchange with the portal, trusting the fixture's CA. `cookie` is the upload_auth value.
Reply send(const PortalFixture& portal, const char* method, const std::string& path,
           const std::optional<std::string>& body = std::nullopt, const std::string& cookie = {},
           long timeoutMs = 30000) {
    Reply reply;
    // A new handle for each call means a new connection as well, so no reply here depends on an
    // earlier one. Tests that need a kept connection use getOn().
    CURL* curl = curl_easy_init();
    const std::string url = portal.baseUrl().toStdString() + path;
    const std::string ca = portal.caFile().toStdString();
    const std::string cookieLine = "upload_auth=" + cookie;
    // curl_slist_append returns the head of the list, which has to be kept for the next append and
    // for the release at the end.
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    // An empty proxy overrides whatever the environment sets; requests to the loopback portal must
    // not be sent through one.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its time-outs, which would interfere with the rest of
    // the test process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Replaces only the verb. A body can therefore go out with a GET too, as userMainNeedsSession
    // does.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    if (body) {
        // libcurl keeps this pointer without copying the data, so `body` has to stay alive until
        // the transfer is done. The other strings set here are copied.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    // An empty cookie means no Cookie header at all, which is a different case from a cookie with
    // an empty value.
    if (!cookie.empty())
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookieLine.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    // Redirects are not followed, so a 302 to the login page reaches the test as a 302.
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The list is used during the transfer and not copied, so it may be freed only after the
    // perform.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

Reply get(const PortalFixture& portal, const std::string& path, const std::string& cookie = {}) {
    return send(portal, "GET", path, std::nullopt, cookie);
}

Reply post(const PortalFixture& portal, const std::string& path, const std::string& body,
           const std::string& cookie = {}) {
    return send(portal, "POST", path, body, cookie);
}

// The portal counts requests and matches faults by the action value, so this one appears elsewhere
// as "api_bootstrap".
const std::string kBootstrap = "/user_main.php?action=api_bootstrap";
const std::string kDarkMode = "/user_main.php?action=save_dark_mode";

// What later requests need from a login: the token goes into the cookie and the csrf value into
// the body or a header. The full answer is kept for tests that inspect it.
struct SignedIn {
    std::string token;
    std::string csrf;
    json bootstrap;
};

// Returns an empty SignedIn when the login is refused or the answer is not an object, so callers
// test token.empty().
SignedIn signIn(const PortalFixture& portal, const std::string& email, const std::string& password) {
    Reply reply =
        post(portal, "/api/login.php", json{{"email", email}, {"password", password}, {"device_name", "smoke"}}.dump());
    json doc = reply.object();
    if (reply.status != 200 || !doc.is_object())
        return {};
    return {doc.value("token", ""), doc.value("csrf", ""), doc};
}

// One chunk as the client sends it: the bytes as the body, the range in Content-Range, the token in a header.
Reply sendChunk(const PortalFixture& portal, const SignedIn& user, const std::string& storedName,
                const std::string& contentRange, const std::string& body, long timeoutMs = 30000) {
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url = portal.baseUrl().toStdString() + "/user_main.php?action=chunk&stored_name=" + storedName;
    const std::string ca = portal.caFile().toStdString();
    const std::string cookieLine = "upload_auth=" + user.token;
    // The caller gives the header value word for word. That is how badContentRangeIsRefused can
    // send malformed ranges.
    const std::string range = "Content-Range: " + contentRange;
    const std::string csrf = "X-CSRF-Token: " + user.csrf;
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    headers = curl_slist_append(headers, range.c_str());
    headers = curl_slist_append(headers, csrf.c_str());
    headers = curl_slist_append(headers, "X-Worker-Id: worker-1");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The bytes are binary and may contain zeros, so libcurl must take the length from the next
    // option instead of looking for a terminator. The pointer is not copied and has to outlive the
    // perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COOKIE, cookieLine.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // A cut connection or a time-out shows up in `code`; tests of those faults look there and not
    // at the status.
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// A GET on a handle the caller keeps, so that its connection stays open for the next call.
CURLcode getOn(CURL* curl, const PortalFixture& portal, const std::string& path, long* status) {
    const std::string url = portal.baseUrl().toStdString() + path;
    const std::string ca = portal.caFile().toStdString();
    // Takes in the page, which nobody reads. The handle still points at this local once the
    // function has returned, so the handle must not be performed again without setting a new
    // target, as the next call of getOn() does.
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Reuses the connection left open on this handle, if the portal has not closed it in the
    // meantime.
    CURLcode code = curl_easy_perform(curl);
    *status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
    return code;
}

// The name is appended as it stands, so callers add further parameters to it:
// "status&stored_name=x" gives "...?action=status&stored_name=x".
std::string action(const std::string& name) {
    return "/user_main.php?action=" + name;
}

// Bytes that no two offsets share by accident, so a chunk written at the wrong place shows.
std::string sourceBytes(size_t size) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// An unreadable file gives an empty string, which then fails the comparison with the source.
std::string readWhole(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Alice with acme/uploads selected and a fresh upload of `size` bytes in `folder`; its stored name.
std::string openUpload(const PortalFixture& portal, const SignedIn& alice, std::int64_t size,
                       const std::string& folder = "") {
    // The root has to be selected before init, which does not name one. A refused selection gives
    // an empty name, and so does an init answer without a stored_name, so callers can test for
    // that.
    const json select{{"relative_path", "acme/uploads"}, {"csrf", alice.csrf}};
    if (post(portal, action("select_path"), select.dump(), alice.token).status != 200)
        return {};
    // The chunk size is declared here but not held against the chunks that follow: tests send
    // ranges longer than 131072 bytes and have them accepted.
    const json init{{"name", "smoke.bin"},  {"size", size},     {"chunk_size", 131072}, {"concurrency", 2},
                    {"company_id", "acme"}, {"folder", folder}, {"csrf", alice.csrf}};
    return post(portal, action("init"), init.dump(), alice.token).object().value("stored_name", "");
}

} // namespace

// Exercises the portal through bare HTTP requests and its control calls. Most tests share one
// portal: init() clears faults and counters between them, while sessions, uploads and account
// settings carry over. Each test signs in for itself, because rotating tokens or expiring sessions
// reaches every session at once. A fault test signs in first, arms the fault, makes the request
// that should meet it, and then makes one more to show that the fault is used up. Tests that
// restart the portal or change its certificate start a fixture of their own.
class PortalSmokeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_portal.start(), qPrintable(m_portal.errorText())); }

    // A fault that a failed test never used up would otherwise hit the next test, and its requests
    // would spoil exact counts.
    void init() {
        QVERIFY(m_portal.clearFaults());
        QVERIFY(m_portal.resetCounters());
    }

    // Compares the whole answer with the seeded account. That works as long as no test leaves this
    // user's settings changed; the tests that switch dark mode do so for other users.
    void loginSetsCookieAndAnswersBootstrap() {
        const json credentials{{"email", "alice@loftbay.test"},
                               {"password", "alice-password"},
                               {"device_name", "Loftbay on test (windows)"}};
        Reply reply = post(m_portal, "/api/login.php", credentials.dump());
        QCOMPARE(reply.status, 200L);
        QVERIFY(reply.header("Content-Type").starts_with("application/json"));
        const std::string cookie = reply.header("Set-Cookie");
        QVERIFY2(cookie.starts_with("upload_auth="), cookie.c_str());
        QVERIFY(cookie.ends_with("; Path=/; Secure; HttpOnly; SameSite=Lax"));
        // "upload_auth=" is 12 characters long, so the token runs from there to the first
        // semicolon. With a semicolon at 76 that is 76 - 12 = 64 characters.
        const std::string token = cookie.substr(12, cookie.find(';') - 12);
        QCOMPARE(token.size(), size_t(64));

        json doc = reply.object();
        // The same token is in the body, for clients that do not read cookies.
        QCOMPARE(doc["token"].get<std::string>(), token);
        QCOMPARE(doc["csrf"].get<std::string>().size(), size_t(64));
        COMPARE_JSON(doc["user"], json::parse(R"({"email":"alice@loftbay.test","full_name":"Alice Tester",
                                              "can_delete_files":true,"dark_mode":false})"));
        COMPARE_JSON(doc["server"], json::parse(R"({"chunk_sizes_mib":[64,128,256],"default_chunk_mib":128,
                                                "concurrency":[2,4,6,8],"default_concurrency":4,"api_version":1})"));
        QCOMPARE(doc["roots"].size(), size_t(2));
        COMPARE_JSON(doc["roots"][0], json::parse(R"({"relative_path":"acme/uploads","display_name":"Uploads",
                                                  "company_id":"acme"})"));
        // A new session has no root selected yet.
        COMPARE_JSON(doc["selected_path"], json(""));
        COMPARE_JSON(doc["archive_enabled"], json(true));
        COMPARE_JSON(doc["tenant"], json::parse(R"({"id":1,"name":"Acme Media","admin":true})"));
        COMPARE_JSON(doc["tenants"], json::parse(R"([{"id":1,"name":"Acme Media","admin":true},
                                                 {"id":2,"name":"Borealis Post","admin":false}])"));

        // The session cookie alone opens the same session, with the same CSRF token.
        Reply again = get(m_portal, kBootstrap, token);
        QCOMPARE(again.status, 200L);
        // The two documents are equal as a whole, so reading the bootstrap neither renews the
        // token nor alters the session.
        COMPARE_JSON(again.object(), doc);
    }

    void bootstrapShowsTenantlessAndUnlabelledData() {
        // A root without label or company goes out without those keys; a user of no tenant gets none.
        SignedIn bob = signIn(m_portal, "bob@loftbay.test", "bob-password");
        COMPARE_JSON(bob.bootstrap["roots"][1], json::parse(R"({"relative_path":"borealis/unlabelled"})"));
        COMPARE_JSON(bob.bootstrap["user"]["can_delete_files"], json(false));
        // The address is seeded in lower case; the capitals here are what is being tested.
        SignedIn dave = signIn(m_portal, "DAVE@loftbay.test", "dave-password");
        QVERIFY2(!dave.token.empty(), "e-mail addresses match regardless of letter case");
        // Indexing a non-const document adds a missing key as null, so this holds for a tenant
        // that is null and for one that is left out.
        QVERIFY(dave.bootstrap["tenant"].is_null());
        COMPARE_JSON(dave.bootstrap["tenants"], json::array());
        COMPARE_JSON(dave.bootstrap["roots"], json::array());
    }

    // The status tells two kinds of refusal apart: 401 when the request is well formed but the
    // credentials do not match, 400 when its shape is wrong. An empty password is still text and
    // counts as the first kind. The row without a device_name gets a 401 too, so that field is
    // optional.
    void refusedLogin_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong password") << R"({"email":"alice@loftbay.test","password":"nope","device_name":"x"})"
                                        << 401;
        QTest::newRow("unknown e-mail") << R"({"email":"who@loftbay.test","password":"alice-password"})" << 401;
        QTest::newRow("empty password") << R"({"email":"alice@loftbay.test","password":""})" << 401;
        QTest::newRow("not JSON") << "email=alice@loftbay.test&password=alice-password" << 400;
        QTest::newRow("JSON array") << R"(["alice@loftbay.test","alice-password"])" << 400;
        QTest::newRow("password missing") << R"({"email":"alice@loftbay.test"})" << 400;
        QTest::newRow("e-mail not text") << R"({"email":7,"password":"alice-password"})" << 400;
        QTest::newRow("device name not text")
            << R"({"email":"alice@loftbay.test","password":"alice-password","device_name":{}})" << 400;
    }

    void refusedLogin() {
        QFETCH(QString, body);
        QFETCH(int, status);
        Reply reply = post(m_portal, "/api/login.php", body.toStdString());
        QCOMPARE(reply.status, long(status));
        // A refused login must not hand out a cookie.
        QVERIFY(reply.header("Set-Cookie").empty());
        json doc = reply.object();
        QVERIFY2(doc.is_object() && doc["error"].is_string(), reply.body.c_str());
        // A wrong password and an unknown address get the same words, so the answer does not tell
        // which of the two it was.
        if (status == 401)
            COMPARE_JSON(doc["error"], json("Invalid email or password"));
    }

    void userMainNeedsSession_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cookie");
        QTest::newRow("no cookie") << "GET" << QString::fromStdString(kBootstrap) << "";
        // Has the length of a real token but belongs to no session.
        QTest::newRow("unknown token") << "GET" << QString::fromStdString(kBootstrap) << QString(64, 'a');
        // Without a session even an unknown action is redirected, so the session is checked before
        // the action is looked up. With a session the same request gets a 400; see
        // unknownActionsAndPathsAnswerJson.
        QTest::newRow("unknown action") << "GET"
                                        << "/user_main.php?action=nothing_here"
                                        << "";
        QTest::newRow("post action") << "POST" << QString::fromStdString(kDarkMode) << "";
    }

    void userMainNeedsSession() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, cookie);
        const std::string verb = method.toStdString();
        // The GET rows carry a body too, which makes no difference to the answer.
        Reply reply = send(m_portal, verb.c_str(), path.toStdString(), std::string("{}"), cookie.toStdString());
        QCOMPARE(reply.status, 302L);
        QCOMPARE(reply.header("Location"), std::string("/login.php"));
        QVERIFY(reply.body.empty());
    }

    void logoutDeletesCookieAndEndsSession() {
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        QVERIFY(!alice.token.empty());
        Reply reply = post(m_portal, "/api/logout.php", "{}", alice.token);
        QCOMPARE(reply.status, 200L);
        COMPARE_JSON(reply.object(), json::parse(R"({"ok":true})"));
        // A cookie is removed by setting it again with an expiry in the past, on the same path it
        // was set for.
        QCOMPARE(reply.header("Set-Cookie"), std::string("upload_auth=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; "
                                                         "Path=/"));
        // The old token is refused by the portal itself, so the logout does not rely on the client
        // forgetting its cookie.
        QCOMPARE(get(m_portal, kBootstrap, alice.token).status, 302L);
        // Without a session there is nothing to end, and that is not an error.
        QCOMPARE(post(m_portal, "/api/logout.php", "{}").status, 200L);
    }

    // Covers the order of the checks as well: the token decides between 403 and going on, and only
    // with a good token does a badly typed value get its 400.
    void csrfGuardsStateChanges() {
        SignedIn bob = signIn(m_portal, "bob@loftbay.test", "bob-password");
        QVERIFY(!bob.token.empty());
        auto darkMode = [&](const json& body) { return post(m_portal, kDarkMode, body.dump(), bob.token); };

        // A token that is absent, one that is wrong by a character, and one that is null.
        for (const json& body : {json{{"dark_mode", false}}, json{{"dark_mode", false}, {"csrf", "x" + bob.csrf}},
                                 json{{"dark_mode", false}, {"csrf", nullptr}}}) {
            Reply refused = darkMode(body);
            QCOMPARE(refused.status, 403L);
            COMPARE_JSON(refused.object()["error"], json("Invalid CSRF token"));
        }
        QCOMPARE(darkMode(json{{"dark_mode", "no"}, {"csrf", bob.csrf}}).status, 400L);
        // The body is not JSON at all, so there is no token to judge and the answer is 400, not
        // 403.
        QCOMPARE(post(m_portal, kDarkMode, "dark", bob.token).status, 400L);
        // This user starts out with dark mode on. Finding it unchanged shows that none of the
        // refused requests took effect.
        COMPARE_JSON(get(m_portal, kBootstrap, bob.token).object()["user"]["dark_mode"], json(true));

        Reply saved = darkMode(json{{"dark_mode", false}, {"csrf", bob.csrf}});
        QCOMPARE(saved.status, 200L);
        COMPARE_JSON(saved.object(), json::parse(R"({"ok":true})"));
        COMPARE_JSON(get(m_portal, kBootstrap, bob.token).object()["user"]["dark_mode"], json(false));

        // After a rotation the old token is refused and the bootstrap hands out the new one.
        QVERIFY(m_portal.rotateCsrf());
        QCOMPARE(darkMode(json{{"dark_mode", true}, {"csrf", bob.csrf}}).status, 403L);
        // The session cookie outlives the rotation; only the CSRF token has to be fetched anew.
        std::string fresh = get(m_portal, kBootstrap, bob.token).object()["csrf"];
        QVERIFY(fresh != bob.csrf);
        // Also puts the setting back to the value this test began with.
        QCOMPARE(darkMode(json{{"dark_mode", true}, {"csrf", fresh}}).status, 200L);
    }

    // Two users are signed in to show that the call ends all sessions, not just the latest one.
    void expiredSessionsRedirect() {
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        SignedIn bob = signIn(m_portal, "bob@loftbay.test", "bob-password");
        QVERIFY(m_portal.expireSessions());
        QCOMPARE(get(m_portal, kBootstrap, alice.token).status, 302L);
        QCOMPARE(get(m_portal, kBootstrap, bob.token).status, 302L);
    }

    void unknownActionsAndPathsAnswerJson() {
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        // This local hides the helper action() for the rest of the method, so the address is
        // written out.
        Reply action = get(m_portal, "/user_main.php?action=nothing_here", alice.token);
        QCOMPARE(action.status, 400L);
        COMPARE_JSON(action.object(), json::parse(R"({"ok":false,"error":"Unknown action"})"));
        Reply path = get(m_portal, "/no/such/page.php", alice.token);
        QCOMPARE(path.status, 404L);
        QVERIFY(path.object()["error"].is_string());
        // The login page is open without a session; it has to be, as redirects lead there.
        Reply page = get(m_portal, "/login.php");
        QCOMPARE(page.status, 200L);
        QVERIFY(page.header("Content-Type").starts_with("text/html"));
    }

    void dropBeforeHeadSendsNothing() {
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        QVERIFY(m_portal.fault("api_bootstrap", "drop_before_head"));
        Reply dropped = get(m_portal, kBootstrap, alice.token);
        // The connection closed before a single byte of the answer, which libcurl reports with a
        // code of its own, distinct from a refused connection or a time-out.
        QCOMPARE(dropped.code, CURLE_GOT_NOTHING);
        // A fault armed without a count applies to one request, so the next is answered normally.
        QCOMPARE(get(m_portal, kBootstrap, alice.token).status, 200L);
    }

    void delayHeadHoldsTheAnswer() {
        // A request without an action is matched by its path.
        QVERIFY(m_portal.fault("/login.php", "delay_head", 1, {{"delay_ms", 400}}));
        QElapsedTimer timer;
        // Started before the request, so the time measured includes the full delay and can only be
        // longer.
        timer.start();
        Reply delayed = get(m_portal, "/login.php");
        QCOMPARE(delayed.status, 200L);
        QVERIFY2(timer.elapsed() >= 400, "the answer came before the delay ended");
        // A client that gives up first sees a time-out.
        QVERIFY(m_portal.fault("/login.php", "delay_head", 1, {{"delay_ms", 3000}}));
        // Gives up after 300 ms of a 3000 ms delay, a wide enough margin for a slow machine.
        QCOMPARE(send(m_portal, "GET", "/login.php", std::nullopt, {}, 300).code, CURLE_OPERATION_TIMEDOUT);
    }

    void statusFaultReplacesAnswers() {
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        // Armed after the sign-in, because "*" matches any request and the login would have used
        // up one of the two.
        QVERIFY(m_portal.fault("*", "status", 2, {{"status", 503}}));
        for (int i = 0; i < 2; ++i) {
            // One request by path and one by action, both taking from the same count.
            Reply injected = get(m_portal, i ? kBootstrap : "/login.php", alice.token);
            QCOMPARE(injected.status, 503L);
            QVERIFY(injected.header("Content-Type").starts_with("application/json"));
            COMPARE_JSON(injected.object(), json::parse(R"({"error":"Injected failure"})"));
        }
        QCOMPARE(get(m_portal, kBootstrap, alice.token).status, 200L);

        // Body and content type as given, an empty body included.
        QVERIFY(m_portal.fault("api_bootstrap", "status", 1,
                               {{"status", 200}, {"body", "<html>login</html>"}, {"content_type", "text/html"}}));
        // A second rule for the same action waits behind the first: the next two requests get the
        // 200 page and then the 502, in the order the rules were armed.
        QVERIFY(m_portal.fault("api_bootstrap", "status", 1, {{"status", 502}, {"body", ""}}));
        Reply html = get(m_portal, kBootstrap, alice.token);
        QCOMPARE(html.status, 200L);
        QCOMPARE(html.body, std::string("<html>login</html>"));
        QCOMPARE(html.header("Content-Type"), std::string("text/html"));
        Reply empty = get(m_portal, kBootstrap, alice.token);
        QCOMPARE(empty.status, 502L);
        QVERIFY(empty.body.empty());
    }

    // Each row breaks a single rule of the fault call: a missing match, an unknown kind, a count
    // below 1, an impossible status, a negative delay, or the wrong JSON type.
    void faultRulesAreChecked_data() {
        QTest::addColumn<QString>("body");
        QTest::newRow("no match") << R"({"kind":"status"})";
        QTest::newRow("unknown kind") << R"({"match":"*","kind":"explode"})";
        QTest::newRow("count zero") << R"({"match":"*","kind":"status","count":0})";
        QTest::newRow("status out of range") << R"({"match":"*","kind":"status","status":1000})";
        QTest::newRow("negative delay") << R"({"match":"*","kind":"delay_head","delay_ms":-1})";
        QTest::newRow("not an object") << R"([1,2])";
    }

    void faultRulesAreChecked() {
        QFETCH(QString, body);
        // Sends the rule through the raw control call, since the fixture's fault() could not
        // express some of these.
        json answer = m_portal.control("POST", QStringLiteral("/control/fault"), json::parse(body.toStdString()));
        QCOMPARE(m_portal.lastControlStatus(), 400L);
        QVERIFY(answer["error"].is_string());
        // A refused rule leaves nothing armed.
        QCOMPARE(get(m_portal, "/login.php").status, 200L);
    }

    void countersCountEveryRequestByKey() {
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        // Makes the first bootstrap request below fail with a 500, to show that injected failures
        // count like real answers.
        QVERIFY(m_portal.fault("api_bootstrap", "status", 1, {{"status", 500}}));
        get(m_portal, kBootstrap, alice.token);
        get(m_portal, kBootstrap, alice.token);
        get(m_portal, kBootstrap); // redirected, still counted
        get(m_portal, "/no/such/page.php");
        QCOMPARE(m_portal.counter("/api/login.php"), 1);
        // One injected failure, one normal answer and one redirect make three.
        QCOMPARE(m_portal.counter("api_bootstrap"), 3);
        QCOMPARE(m_portal.counter("/no/such/page.php"), 1);
        // A key that was never requested reads as 0, not as an error.
        QCOMPARE(m_portal.counter("save_dark_mode"), 0);
        QVERIFY(m_portal.resetCounters());
        QCOMPARE(m_portal.counter("api_bootstrap"), 0);
    }

    void controlNeedsToken() {
        CURL* curl = curl_easy_init();
        // The control interface is plain HTTP on a port of its own, so no CA is needed. The
        // request leaves out the token on purpose.
        const std::string url = "http://127.0.0.1:" + std::to_string(controlPort()) + "/control/counters";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        std::string body;
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // The call itself succeeds: the refusal is an HTTP answer and not a closed connection.
        QCOMPARE(curl_easy_perform(curl), CURLE_OK);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        QCOMPARE(status, 401L);
    }

    void databaseOutlivesRestartAndIsSeededOnce() {
        // A fixture of its own, as the restart would break the sessions and faults of other tests
        // on the shared one.
        PortalFixture portal;
        QVERIFY2(portal.start(), qPrintable(portal.errorText()));
        SignedIn carol = signIn(portal, "carol@loftbay.test", "carol-password");
        // Establishes the seeded value, so that the true read after the restart can come only from
        // the saved change.
        COMPARE_JSON(carol.bootstrap["user"]["dark_mode"], json(false));
        const json save{{"dark_mode", true}, {"csrf", carol.csrf}};
        QCOMPARE(post(portal, kDarkMode, save.dump(), carol.token).status, 200L);
        const int port = portal.port();
        QVERIFY2(portal.restart(), qPrintable(portal.errorText()));
        // The port has to stay the same, or clients that were connected before could not find the
        // portal again.
        QCOMPARE(portal.port(), port);
        // The seed says false; the saved choice and the session survive because the seed is not loaded again.
        COMPARE_JSON(get(portal, kBootstrap, carol.token).object()["user"]["dark_mode"], json(true));
    }

    void untrustedCertificateIsRefused() {
        PortalFixture portal;
        PortalOptions options;
        options.untrustedCert = true;
        QVERIFY2(portal.start(options), qPrintable(portal.errorText()));
        // The fixture still names a CA file for clients to trust, but the portal's certificate was
        // not issued by that CA.
        QCOMPARE(QString::fromLocal8Bit(qgetenv("LOFTBAY_CA_FILE")), portal.caFile());
        // get() passes that same CA to libcurl, so the handshake fails on verification before any
        // request is sent.
        QCOMPARE(get(portal, "/login.php").code, CURLE_PEER_FAILED_VERIFICATION);
    }

    // Shows what a portal that is not running looks like, as opposed to one that accepts a
    // connection and drops it. The https scheme plays no part, since the connection fails before
    // TLS begins.
    void closedPortRefusesConnections() {
        const int port = PortalFixture::freeClosedPort();
        QVERIFY(port > 0);
        CURL* curl = curl_easy_init();
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        QCOMPARE(curl_easy_perform(curl), CURLE_COULDNT_CONNECT);
        curl_easy_cleanup(curl);
    }

    // The odd size makes the halves unequal: mid is 150000, so the head is bytes 0-149999 and the
    // tail is bytes 150000-300000, which is 150001 long.
    void chunksInAnyOrderCompleteTheUpload() {
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        const std::string source = sourceBytes(300001);
        // The folder is not created beforehand; naming it when the upload is opened is enough for
        // the listing further down to find the file in it.
        const std::string storedName = openUpload(m_portal, alice, source.size(), "Smoke/Run");
        QVERIFY(!storedName.empty());
        const auto mid = source.size() / 2;
        const std::string tail = "bytes " + std::to_string(mid) + "-" + std::to_string(source.size() - 1) + "/" +
                                 std::to_string(source.size());
        const std::string head = "bytes 0-" + std::to_string(mid - 1) + "/" + std::to_string(source.size());

        // The tail goes first, so the portal must keep a range that does not start at 0 and must
        // not take having the last byte for being complete.
        Reply second = sendChunk(m_portal, alice, storedName, tail, source.substr(mid));
        QCOMPARE(second.status, 200L);
        COMPARE_JSON(second.object(), (json{{"ok", true}, {"received", source.size() - mid}}));
        json status = get(m_portal, action("status&stored_name=" + storedName), alice.token).object();
        COMPARE_JSON(status["complete"], json(false));
        COMPARE_JSON(status["covered"], json(source.size() - mid));
        const json resume{{"stored_name", storedName}, {"csrf", alice.csrf}};
        json reopened = post(m_portal, action("resume_upload"), resume.dump(), alice.token).object();
        // Expects a list with one pair, [[0,149999]]: the ends are inclusive, and what is missing
        // is exactly the head.
        COMPARE_JSON(reopened["ranges_needed"], (json{{0, mid - 1}}));
        COMPARE_JSON(reopened["ranges_complete"], (json{{mid, source.size() - 1}}));

        QCOMPARE(sendChunk(m_portal, alice, storedName, head, source.substr(0, mid)).status, 200L);
        status = get(m_portal, action("status&stored_name=" + storedName), alice.token).object();
        COMPARE_JSON(status["complete"], json(true));
        COMPARE_JSON(status["status"], json("complete"));
        QCOMPARE(status["db_id"]["$oid"].get<std::string>().size(), size_t(24));

        json info = m_portal.uploadInfo(QString::fromStdString(storedName));
        // Bytes received equal to the size, with none of them repeated, means that each byte
        // crossed the wire once.
        COMPARE_JSON(info["bytes_received"], json(source.size()));
        COMPARE_JSON(info["bytes_duplicate"], json(0));
        COMPARE_JSON(info["chunk_requests"], json(2));
        // Compares the file on disk, which catches a chunk written at the wrong offset even though
        // the counters are right.
        QVERIFY(readWhole(info["data_file"]) == source);
        QCOMPARE(m_portal.counter("chunk"), 2);

        // The finished upload is a file of its folder now, and no longer open.
        json listing = get(m_portal, action("list&folder=Smoke/Run&archive=0"), alice.token).object();
        QCOMPARE(listing["active"].size(), size_t(1));
        COMPARE_JSON(listing["active"][0]["original_name"], json("smoke.bin"));
        COMPARE_JSON(listing["active"][0]["status"], json("complete"));
        // Named: a range-for keeps only the outermost temporary alive, not the document it indexes into.
        const json resumable = get(m_portal, action("get_resumable"), alice.token).object();
        for (const auto& open : resumable["resumable"])
            QVERIFY(open["stored_name"] != storedName);

        // A range sent again is acknowledged and counted as a repeat.
        QCOMPARE(sendChunk(m_portal, alice, storedName, head, source.substr(0, mid)).status, 200L);
        // The repeated head adds its 150000 bytes to the duplicates, and completing the upload
        // beforehand did not make the portal refuse it.
        COMPARE_JSON(m_portal.uploadInfo(QString::fromStdString(storedName))["bytes_duplicate"], json(mid));
    }

    // The upload is 100 bytes long. Where a range has a length, the body is given that length, so
    // the range itself must be the reason for the refusal: 95-100 is 6 bytes and -1 to 9 is 11.
    // The last two rows turn this round, with a good range and a body of the wrong length.
    void badContentRangeIsRefused_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("bodyBytes");
        QTest::newRow("no unit") << "0-9/100" << 10;
        QTest::newRow("not numbers") << "bytes a-9/100" << 10;
        QTest::newRow("other total") << "bytes 0-9/99" << 10;
        QTest::newRow("end past total") << "bytes 95-100/100" << 6;
        QTest::newRow("start after end") << "bytes 9-0/100" << 10;
        QTest::newRow("negative start") << "bytes -1-9/100" << 11;
        QTest::newRow("body too short") << "bytes 0-9/100" << 5;
        QTest::newRow("body too long") << "bytes 0-9/100" << 11;
    }

    void badContentRangeIsRefused() {
        QFETCH(QString, range);
        QFETCH(int, bodyBytes);
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        const std::string storedName = openUpload(m_portal, alice, 100);
        QVERIFY(!storedName.empty());
        Reply refused = sendChunk(m_portal, alice, storedName, range.toStdString(), std::string(bodyBytes, 'x'));
        QCOMPARE(refused.status, 400L);
        json answer = refused.object();
        COMPARE_JSON(answer["ok"], json(false));
        QVERIFY(answer["error"].is_string());
        // A refused chunk leaves no trace in what the portal holds, even if its body arrived.
        COMPARE_JSON(m_portal.uploadInfo(QString::fromStdString(storedName))["covered"], json(0));
    }

    // The same rule applies wherever a name enters: new folders, their parents, uploads, upload
    // folders and renames. The bodies are raw strings decoded as JSON, so a\\b arrives as one
    // backslash, a\tb with a real tab, and "a//b" has an empty part in its path.
    void unsafeNamesAreRefused_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("body");
        QTest::newRow("folder with slash") << "create_folder"
                                           << R"({"folder_name":"a/b","parent_folder":""})";
        QTest::newRow("folder dot-dot") << "create_folder"
                                        << R"({"folder_name":"..","parent_folder":""})";
        QTest::newRow("folder backslash") << "create_folder"
                                          << R"({"folder_name":"a\\b","parent_folder":""})";
        QTest::newRow("folder empty") << "create_folder"
                                      << R"({"folder_name":"","parent_folder":""})";
        QTest::newRow("folder control") << "create_folder"
                                        << R"({"folder_name":"a\tb","parent_folder":""})";
        QTest::newRow("parent escapes") << "create_folder"
                                        << R"({"folder_name":"x","parent_folder":"../up"})";
        QTest::newRow("file escapes") << "init"
                                      << R"({"name":"../x.bin","size":1,"folder":""})";
        QTest::newRow("upload folder escapes") << "init"
                                               << R"({"name":"x.bin","size":1,"folder":"a//b"})";
        QTest::newRow("rename into path") << "rename_folder"
                                          << R"({"folder_path":"Projects","new_name":"x/y","parent_folder":""})";
    }

    void unsafeNamesAreRefused() {
        QFETCH(QString, action);
        QFETCH(QString, body);
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        json request = json::parse(body.toStdString());
        // A valid token is added, so the 400 has to come from the name and not from the CSRF
        // guard.
        request["csrf"] = alice.csrf;
        // The column variable `action` hides the helper of that name, hence the leading colons
        // here and below.
        const auto listRoot = [&] { return get(m_portal, ::action("list&folder="), alice.token).object(); };
        // Taken before the attempt and compared afterwards, to show that the refusal changed
        // nothing in the root folder.
        const json before = listRoot();
        Reply refused = post(m_portal, ::action(action.toStdString()), request.dump(), alice.token);
        QCOMPARE(refused.status, 400L);
        COMPARE_JSON(refused.object()["ok"], json(false));
        QVERIFY(refused.object()["error"].is_string());
        COMPARE_JSON(listRoot(), before);
        // A listing of a path that climbs out is refused the same way.
        QCOMPARE(get(m_portal, ::action("list&folder=../etc"), alice.token).status, 400L);
    }

    void chunkFaultsActOnTheStreamedBody() {
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        const std::string source = sourceBytes(200000);
        const std::string storedName = openUpload(m_portal, alice, source.size());
        const QString name = QString::fromStdString(storedName);
        const std::string whole = "bytes 0-199999/200000";

        // Cut after part of the body: no answer, the bytes counted, nothing recorded.
        QVERIFY(m_portal.dropAfterBodyBytes("chunk", 65536));
        // The exact code depends on how far libcurl had got when the connection closed, so any
        // failure will do. sendChunk uses a new connection, which libcurl does not retry, so one
        // cut is enough and the body is sent once.
        QVERIFY(sendChunk(m_portal, alice, storedName, whole, source).code != CURLE_OK);
        json info = m_portal.uploadInfo(name);
        // The portal counted the bytes up to the cut but recorded no range, because a chunk is
        // accepted whole or not at all.
        COMPARE_JSON(info["bytes_received"], json(65536));
        COMPARE_JSON(info["covered"], json(0));

        // An injected refusal comes after the whole body was read, and records nothing either.
        QVERIFY(m_portal.fault("chunk", "status", 1, {{"status", 200}, {"body", R"({"ok":false})"}}));
        Reply refused = sendChunk(m_portal, alice, storedName, whole, source);
        QCOMPARE(refused.status, 200L);
        COMPARE_JSON(refused.object(), json::parse(R"({"ok":false})"));
        info = m_portal.uploadInfo(name);
        // The counter keeps adding up over attempts: 65536 from the cut one and 200000 from the
        // refused one make 265536.
        COMPARE_JSON(info["bytes_received"], json(65536 + 200000));
        COMPARE_JSON(info["covered"], json(0));

        // A late answer: the client gives up first, yet the chunk was recorded.
        QVERIFY(m_portal.delayAfterBody("chunk", 3000));
        QCOMPARE(sendChunk(m_portal, alice, storedName, whole, source, 300).code, CURLE_OPERATION_TIMEDOUT);
        // Polled, because the client has already left and the portal may record the chunk a moment
        // later.
        QTRY_COMPARE(m_portal.uploadInfo(name)["covered"].get<int>(), 200000);
        // The dropped, the refused and the unanswered request are all counted.
        QCOMPARE(m_portal.counter("chunk"), 3);
    }

    // A badly formed call gets a 400 and a well-formed one for an unknown upload a 404. The rows
    // for x.bin name no existing upload either, yet expect a 400, so the shape of the ranges is
    // checked before the upload is looked up.
    void newFaultCallsAreChecked_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("offline without seconds") << "/control/offline"
                                                 << "{}" << 400;
        QTest::newRow("offline zero seconds") << "/control/offline"
                                              << R"({"seconds":0})" << 400;
        QTest::newRow("offline seconds as text") << "/control/offline"
                                                 << R"({"seconds":"5"})" << 400;
        QTest::newRow("after unknown action") << "/control/after_chunks"
                                              << R"({"count":1,"action":"explode"})" << 400;
        QTest::newRow("after zero chunks") << "/control/after_chunks"
                                           << R"({"count":0,"action":"rotate_csrf"})" << 400;
        QTest::newRow("status unknown mode") << "/control/status_override"
                                             << R"({"mode":"gone"})" << 400;
        QTest::newRow("status unknown upload") << "/control/status_override"
                                               << R"({"mode":"paused","stored_name":"nothing.bin"})" << 404;
        QTest::newRow("ranges unknown upload") << "/control/upload_ranges"
                                               << R"({"stored_name":"nothing.bin","ranges":[]})" << 404;
        QTest::newRow("ranges not pairs") << "/control/upload_ranges"
                                          << R"({"stored_name":"x.bin","ranges":[[1]]})" << 400;
        QTest::newRow("ranges missing") << "/control/upload_ranges"
                                        << R"({"stored_name":"x.bin"})" << 400;
    }

    void newFaultCallsAreChecked() {
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        json answer = m_portal.control("POST", path, json::parse(body.toStdString()));
        QCOMPARE(m_portal.lastControlStatus(), long(status));
        // Each refusal comes with a reason as text, which the fixture or a script can show.
        QVERIFY(answer["error"].is_string());
        // Nothing was armed: the portal answers as usual.
        QCOMPARE(get(m_portal, "/login.php").status, 200L);
    }

    void offlineWindowClosesConnectionsUntilItEnds() {
        // A connection opened before the window and kept alive into it.
        CURL* kept = curl_easy_init();
        long status = 0;
        // This request opens the connection that is reused inside the window, so it has to succeed
        // first.
        QCOMPARE(getOn(kept, m_portal, "/login.php", &status), CURLE_OK);
        QCOMPARE(status, 200L);

        QVERIFY(m_portal.goOffline(2));
        // Closed at once, not left to time out; the kept connection is cut too (and curl's retry on a new one
        // fails the same way).
        CURLcode fresh = send(m_portal, "GET", "/login.php", std::nullopt, {}, 10000).code;
        // A time-out is excluded explicitly: during the window the portal has to close
        // connections, not leave them hanging. The 10000 ms limit is far above the 2 s window, so
        // a hang would show.
        QVERIFY2(fresh != CURLE_OK && fresh != CURLE_OPERATION_TIMEDOUT, curl_easy_strerror(fresh));
        CURLcode reused = getOn(kept, m_portal, "/login.php", &status);
        QVERIFY2(reused != CURLE_OK && reused != CURLE_OPERATION_TIMEDOUT, curl_easy_strerror(reused));
        curl_easy_cleanup(kept);

        // It ends by itself.
        QTRY_VERIFY_WITH_TIMEOUT(get(m_portal, "/login.php").status == 200, 10000);

        // And at once on request.
        QVERIFY(m_portal.goOffline(600));
        QVERIFY(get(m_portal, "/login.php").code != CURLE_OK);
        QVERIFY(m_portal.goOnline());
        QCOMPARE(get(m_portal, "/login.php").status, 200L);
    }

    // The two faults look different to a client: a rotated token is a 403 in a session that still
    // lives, an expired session a 302 to the login page.
    void sessionFaultAfterChunks_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<long>("refusedStatus");
        QTest::newRow("rotate_csrf") << "rotate_csrf" << 403L;
        QTest::newRow("expire_sessions") << "expire_sessions" << 302L;
    }

    void sessionFaultAfterChunks() {
        QFETCH(QString, action);
        QFETCH(long, refusedStatus);
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        const std::string source = sourceBytes(300);
        const std::string storedName = openUpload(m_portal, alice, source.size());
        QVERIFY(!storedName.empty());
        // Cuts the 300 bytes into three ranges of 100; i = 2 gives "bytes 200-299/300".
        auto range = [&](int i) {
            return "bytes " + std::to_string(i * 100) + "-" + std::to_string(i * 100 + 99) + "/300";
        };

        // Fires once two chunks have been accepted, so both chunks in the loop pass and the third
        // meets the changed session.
        QVERIFY(m_portal.afterChunks(2, action));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(sendChunk(m_portal, alice, storedName, range(i), source.substr(i * 100, 100)).status, 200L);
        QCOMPARE(sendChunk(m_portal, alice, storedName, range(2), source.substr(200)).status, refusedStatus);

        // With fresh credentials the upload goes on, and the fault does not fire again.
        SignedIn fresh = alice;
        if (action == "rotate_csrf")
            fresh.csrf = get(m_portal, kBootstrap, alice.token).object().value("csrf", "");
        else
            fresh = signIn(m_portal, "alice@loftbay.test", "alice-password");
        // Guards against a failed renewal, which would leave an empty token and make the checks
        // below misleading.
        QVERIFY(!fresh.csrf.empty() && fresh.csrf != alice.csrf);
        // In the expiry row this is another session of the same user, so an upload is not tied to
        // the session that opened it.
        QCOMPARE(sendChunk(m_portal, fresh, storedName, range(2), source.substr(200)).status, 200L);
        // Resending the first range brings the accepted chunks since the fault to two again. Its
        // success shows that the fault does not fire after every second chunk.
        QCOMPARE(sendChunk(m_portal, fresh, storedName, range(0), source.substr(0, 100)).status, 200L);
        json info = m_portal.uploadInfo(QString::fromStdString(storedName));
        COMPARE_JSON(info["status"], json("complete"));
        // Two chunks before the fault and two after it. The refused one is not counted for the
        // upload, since it was stopped by the session checks.
        COMPARE_JSON(info["chunk_requests"], json(4));
    }

    // The name of a mode is not always the status that is shown: "incomplete" is reported as
    // in_progress.
    void statusOverrideMisreportsUploads_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("shown");
        QTest::newRow("paused") << "paused"
                                << "paused";
        QTest::newRow("incomplete") << "incomplete"
                                    << "in_progress";
    }

    void statusOverrideMisreportsUploads() {
        QFETCH(QString, mode);
        QFETCH(QString, shown);
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        // Two uploads of equal size, of which only the first is completed, so a true answer can be
        // told from an overridden one.
        const std::string done = openUpload(m_portal, alice, 100);
        const std::string open = openUpload(m_portal, alice, 100);
        QVERIFY(!done.empty() && !open.empty());
        QCOMPARE(sendChunk(m_portal, alice, done, "bytes 0-99/100", sourceBytes(100)).status, 200L);
        const auto statusOf = [&](const std::string& name) {
            return get(m_portal, action("status&stored_name=" + name), alice.token).object();
        };

        // Applies to two status answers for this one upload; the third is true again.
        QVERIFY(m_portal.statusOverride(mode, 2, QString::fromStdString(done)));
        // Another upload is answered truly and uses none of the overrides up.
        COMPARE_JSON(statusOf(open)["status"], json("in_progress"));
        for (int i = 0; i < 2; ++i) {
            json answer = statusOf(done);
            COMPARE_JSON(answer["status"], json(shown.toStdString()));
            COMPARE_JSON(answer["complete"], json(false));
            // Only the status and the complete flag are falsified. The byte count stays true, so a
            // client sees a full count next to an unfinished status.
            COMPARE_JSON(answer["covered"], json(100));
        }
        COMPARE_JSON(statusOf(done)["complete"], json(true));

        // Without a stored name the next answer for any upload is overridden.
        QVERIFY(m_portal.statusOverride(mode));
        json answer = statusOf(open);
        COMPARE_JSON(answer["status"], json(shown.toStdString()));
        // No chunk was ever sent for this upload, so the true count of 0 shows through the
        // override.
        COMPARE_JSON(answer["covered"], json(0));
        COMPARE_JSON(statusOf(done)["complete"], json(true));
        // The upload itself was never touched.
        COMPARE_JSON(m_portal.uploadInfo(QString::fromStdString(done))["status"], json("complete"));
    }

    // Lets a test decide what the portal claims to hold without sending the bytes, for instance to
    // play a portal that lost part of an upload.
    void uploadRangesReplaceWhatThePortalHolds() {
        SignedIn alice = signIn(m_portal, "alice@loftbay.test", "alice-password");
        const std::string source = sourceBytes(1000);
        const std::string storedName = openUpload(m_portal, alice, source.size());
        const QString name = QString::fromStdString(storedName);
        QVERIFY(!storedName.empty());
        QCOMPARE(sendChunk(m_portal, alice, storedName, "bytes 0-499/1000", source.substr(0, 500)).status, 200L);
        const auto statusOf = [&] {
            return get(m_portal, action("status&stored_name=" + storedName), alice.token).object();
        };
        // resume_upload is the call that lists the held and the missing ranges; the status gives
        // just their total.
        const auto reopen = [&] {
            const json resume{{"stored_name", storedName}, {"csrf", alice.csrf}};
            return post(m_portal, action("resume_upload"), resume.dump(), alice.token).object();
        };

        // Less than was sent, in any order and overlapping: held merged.
        QVERIFY(m_portal.setUploadRanges(name, {{800, 999}, {0, 99}, {50, 120}}));
        // 0-99 and 50-120 merge into 0-120, which is 121 bytes, and 800-999 adds 200: together
        // 321, with the overlap counted once.
        COMPARE_JSON(statusOf()["covered"], json(321));
        json reopened = reopen();
        COMPARE_JSON(reopened["ranges_complete"], json::parse("[[0,120],[800,999]]"));
        COMPARE_JSON(reopened["ranges_needed"], json::parse("[[121,799]]"));
        const json info = m_portal.uploadInfo(name);
        // Only the bookkeeping was replaced. The bytes sent before are still in the data file.
        QVERIFY(readWhole(info["data_file"]).substr(0, 500) == source.substr(0, 500));

        // More than was sent: the upload is complete.
        QVERIFY(m_portal.setUploadRanges(name, {{0, 999}}));
        json status = statusOf();
        // Completeness follows from the ranges alone; the second half was never sent.
        COMPARE_JSON(status["complete"], json(true));
        COMPARE_JSON(status["covered"], json(1000));

        // Nothing held: a complete upload is open again.
        QVERIFY(m_portal.setUploadRanges(name, {}));
        status = statusOf();
        COMPARE_JSON(status["status"], json("in_progress"));
        COMPARE_JSON(status["covered"], json(0));
        COMPARE_JSON(reopen()["ranges_needed"], json::parse("[[0,999]]"));

        // Ranges outside the upload are refused and change nothing.
        QVERIFY(!m_portal.setUploadRanges(name, {{0, 1000}}));
        QCOMPARE(m_portal.lastControlStatus(), 400L);
        QVERIFY(!m_portal.setUploadRanges(name, {{5, 4}}));
        QVERIFY(!m_portal.setUploadRanges(name, {{-1, 4}}));
        // Still the empty state set above, so none of the three refused calls was applied in part.
        COMPARE_JSON(statusOf()["covered"], json(0));
    }

    void badArgumentsExitWithUsageError_data() {
        QTest::addColumn<QStringList>("args");
        // The rows borrow the shared fixture's certificates, which exist by now because
        // initTestCase() runs before any data function.
        const QString certDir = QFileInfo(m_portal.caFile()).absolutePath();
        const QString seed = QStringLiteral(LOFTBAY_SOURCE_DIR "/portal/seeds/test.json");
        // A path that must not exist. The test checks after each row that the portal did not
        // create it.
        const QString data = QDir::tempPath() + QStringLiteral("/loftbay-portal-never-created");
        // Valid data, certificate and key arguments, added to most rows so that the one bad
        // argument is the sole reason for the exit.
        const QStringList good{"--data", data, "--cert", certDir + "/server.pem", "--key", certDir + "/server.key"};
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("control not loopback")
            << (QStringList{"--listen", "127.0.0.1:0", "--seed", seed, "--control-listen", "0.0.0.0:0"} + good);
        // A service name in place of a number is refused, not looked up.
        QTest::newRow("port not a number") << (QStringList{"--listen", "127.0.0.1:http", "--seed", seed} + good);
        QTest::newRow("seed missing") << (QStringList{"--listen", "127.0.0.1:0", "--seed", data + ".json"} + good);
        // The file exists and can be read but is not a seed, which sets this row apart from the
        // one with a missing file.
        QTest::newRow("seed not a seed") << (QStringList{"--listen", "127.0.0.1:0", "--seed", certDir + "/ca.pem"} +
                                             good);
        // Spelled out without `good`, because here the certificate argument itself is wrong: it
        // names the seed file.
        QTest::newRow("certificate not PEM")
            << QStringList{"--listen", "127.0.0.1:0", "--seed", seed,    "--data",
                           data,       "--cert",      seed,     "--key", certDir + "/server.key"};
    }

    void badArgumentsExitWithUsageError() {
        QFETCH(QStringList, args);
        QProcess portal;
        portal.start(QStringLiteral(LOFTBAY_PORTAL_BIN), args);
        // A portal that accepted the arguments would go on serving, so the wait would run out and
        // the test would fail here.
        QVERIFY(portal.waitForFinished(30000));
        // A crash also ends the process, so the way it ended is checked before the exit code is
        // given any meaning.
        QCOMPARE(portal.exitStatus(), QProcess::NormalExit);
        QCOMPARE(portal.exitCode(), 2);
        const QString error = QString::fromUtf8(portal.readAllStandardError()).trimmed();
        QVERIFY(!error.isEmpty());
        // After trimming, a line break can only be inside the text, so the message has to be a
        // single line.
        QVERIFY2(!error.contains('\n'), qPrintable(error));
        // The arguments are checked before the data folder is created, so a mistyped command
        // leaves nothing behind.
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/loftbay-portal-never-created")));
    }

private:
    // Returns 0 when the file cannot be opened or has no control_port, which makes the request in
    // controlNeedsToken fail.
    int controlPort() {
        // Read from ready.json, as a script would.
        QFile ready(m_portal.dataDir() + QStringLiteral("/ready.json"));
        if (!ready.open(QIODevice::ReadOnly))
            return 0;
        return json::parse(ready.readAll().toStdString(), nullptr, false).value("control_port", 0);
    }

    // Shared by most tests and alive as long as the test object. The data functions use it as
    // well, for the paths of its certificates.
    PortalFixture m_portal;
};

QTEST_GUILESS_MAIN(PortalSmokeTest)
#include "portal_smoke_test.moc"
