// The portal session against a real loftbay-portal over HTTPS on loopback.
#include "infrastructure/api/session_manager.h"
#include "support/async.h"
#include "support/portal_fixture.h"

#include <QTcpServer>
#include <QTest>

using namespace loftbay;
using namespace loftbay::test;
using namespace std::chrono_literals;

namespace {
// The request most tests here provoke faults on; its action name is also the key for the portal's
// faults and counters.
const QString kBootstrapPath = QStringLiteral("/user_main.php?action=api_bootstrap");

// The one CSRF-checked call the sign-in layer can make on its own: saving the dark-mode choice.
std::function<QCoro::Task<Json>(QString)> saveDarkMode(SessionManager& m) {
    // The token is an argument, so each call builds a new body with the token it is given. A body
    // built once would send the rejected token again on the second attempt.
    return [&m](QString csrf) -> QCoro::Task<Json> {
        Json body = Json::object();
        body["dark_mode"] = true;
        body["csrf"] = csrf.toStdString();
        co_return co_await m.request(QStringLiteral("POST"), QStringLiteral("/user_main.php?action=save_dark_mode"),
                                     body);
    };
}
} // namespace

// The tests share one running portal, started once, while each makes its own managers. Faults and
// counters are therefore cleared before each test, and a test that changes more than that, such as
// taking the portal offline, has to undo it itself.
class SessionManagerTest : public QObject {
    Q_OBJECT
    PortalFixture portal;

    std::unique_ptr<SessionManager> manager(HttpClientOptions options = SessionManager::defaultClientOptions()) {
        return std::make_unique<SessionManager>(SessionManager::parseServer(portal.host()),
                                                QStringLiteral("test device"), options);
    }

    // A signed-in manager that has not opened a connection yet. On a kept-alive connection that the server
    // closes before answering, the transport itself makes one fresh connection and sends again (a stale
    // pooled connection is not the server's fault); these tests look at the pipeline's own retry.
    std::unique_ptr<SessionManager> freshConnectionManager() {
        // The sign-in happens on a separate manager, and only its session token is handed over.
        // The returned manager is thus signed in by cookie but has no bootstrap of its own, and
        // the counters are reset last so that the sign-in requests are not counted.
        auto signer = manager();
        runTask(signer->login(kSeedEmail, kSeedPassword));
        auto m = manager();
        m->cookies().set(*signer->bootstrap()->token);
        portal.resetCounters();
        return m;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(portal.start()); }
    void init() {
        portal.clearFaults();
        portal.resetCounters();
    }

    void loginResumeLogout() {
        auto m = manager();
        const Bootstrap b = runTask(m->login(kSeedEmail, kSeedPassword));
        // The answer to login already carries the account, the CSRF token and the session token,
        // and the manager keeps the same value as its current bootstrap.
        QCOMPARE(b.email, kSeedEmail);
        QVERIFY(!b.csrf.isEmpty());
        QVERIFY(b.token.has_value());
        QCOMPARE(m->bootstrap(), b);
        const auto token = m->cookies().value(CookieJar::sessionCookie);
        QVERIFY(token.has_value());
        QCOMPARE(*token, *b.token);

        // Another manager resumes the same portal session from the token alone.
        auto other = manager();
        const Bootstrap resumed = runTask(other->resume(*token));
        QCOMPARE(resumed.email, kSeedEmail);
        // An equal CSRF token shows that this is the same portal session and not a second one
        // opened for the same account.
        QCOMPARE(resumed.csrf, b.csrf);

        // Logout ends the session on the portal: the server's deletion empties the jar and the old
        // token no longer resumes.
        runTask(m->logout());
        QVERIFY(m->cookies().forRequest().isEmpty());
        QCOMPARE(m->bootstrap(), std::nullopt);
        // The second manager still holds the token in its own jar, so this failure can only come
        // from the portal having ended the session.
        auto error = expectError<AuthError>(other->refreshBootstrap());
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("Session expired (redirected to login)"));
    }

    void refusedLoginAndToken() {
        auto m = manager();
        auto refused = expectError<AuthError>(m->login(kSeedEmail, QStringLiteral("wrong")));
        QVERIFY(refused);
        QCOMPARE(refused->message(), QStringLiteral("Invalid email or password"));
        QCOMPARE(m->bootstrap(), std::nullopt);

        // A token the portal does not know is an AuthError whose csrf() is false. That flag is
        // what separates a lost session from a rejected CSRF token, and withCsrf renews only for
        // the latter.
        auto stale = expectError<AuthError>(m->resume(QStringLiteral("not-a-real-token")));
        QVERIFY(stale);
        QVERIFY(!stale->csrf());
        // The stale cookie stays until the next sign-in step clears the jar.
        QCOMPARE(m->cookies().value(CookieJar::sessionCookie), QStringLiteral("not-a-real-token"));
    }

    // Signing out must work without the server: the request cannot connect, yet logout ends
    // without an error and the jar is emptied.
    void logoutAgainstUnreachableServer() {
        const QString server = QStringLiteral("127.0.0.1:%1").arg(portal.freeClosedPort());
        SessionManager m(SessionManager::parseServer(server), QStringLiteral("dev"));
        m.cookies().set(QStringLiteral("tok"));
        runTask(m.logout());
        QVERIFY(m.cookies().forRequest().isEmpty());
    }

    void concurrentRefreshesShareOneRequest() {
        auto m = manager();
        runTask(m->login(kSeedEmail, kSeedPassword));
        portal.resetCounters();
        // Both calls are made before either is awaited. Tasks start at once, so the first request
        // is already under way when the second call comes and joins it; awaiting the first before
        // making the second would give two requests.
        auto first = m->refreshBootstrap();
        auto second = m->refreshBootstrap();
        const Bootstrap a = runTask(std::move(first));
        const Bootstrap b = runTask(std::move(second));
        QCOMPARE(a.csrf, b.csrf);
        QVERIFY(a == b);
        QCOMPARE(portal.counter(QStringLiteral("api_bootstrap")), 1);
        // Once settled, the next call sends a new request.
        runTask(m->refreshBootstrap());
        QCOMPARE(portal.counter(QStringLiteral("api_bootstrap")), 2);
    }

    void concurrentRefreshesShareOneFailure() {
        auto m = manager();
        runTask(m->login(kSeedEmail, kSeedPassword));
        // The fault applies to one request only. Had the second call sent its own, it would have
        // been answered normally and e2 would be empty, so two failures with a counter of 1 prove
        // that the outcome was shared.
        portal.fault("api_bootstrap", "status", 1, {{"status", 503}});
        auto first = m->refreshBootstrap();
        auto second = m->refreshBootstrap();
        auto e1 = expectError<TransientError>(std::move(first));
        auto e2 = expectError<TransientError>(std::move(second));
        QVERIFY(e1 && e2);
        QCOMPARE(e1->statusCode(), 503);
        QCOMPARE(portal.counter(QStringLiteral("api_bootstrap")), 1);
    }

    void csrfRejectionRenewedOnce() {
        auto m = manager();
        runTask(m->login(kSeedEmail, kSeedPassword));
        const QString before = m->bootstrap()->csrf;
        // The portal now expects a new token while the manager still holds the old one, so the
        // next checked call is bound to be rejected.
        portal.rotateCsrf();
        portal.resetCounters();
        const Json answer = runTask(m->withCsrf(saveDarkMode(*m)));
        QCOMPARE(answer.value("ok", false), true);
        QVERIFY(m->bootstrap()->csrf != before);
        // The path is: save with the old token, rejected; one bootstrap to fetch the new token;
        // save again, accepted. That makes one bootstrap and two saves.
        QCOMPARE(portal.counter(QStringLiteral("api_bootstrap")), 1);
        QCOMPARE(portal.counter(QStringLiteral("save_dark_mode")), 2);
    }

    void secondCsrfRejectionRaised() {
        auto m = manager();
        runTask(m->login(kSeedEmail, kSeedPassword));
        portal.resetCounters();
        // Two faults cover the first attempt and the one after the renewal. The second rejection
        // is passed to the caller instead of starting another renewal, so the counts stay at one
        // bootstrap and two saves and the call cannot loop.
        portal.fault("save_dark_mode", "status", 2, {{"status", 403}, {"body", R"({"error":"Invalid CSRF token"})"}});
        auto error = expectError<AuthError>(m->withCsrf(saveDarkMode(*m)));
        QVERIFY(error);
        QVERIFY(error->csrf());
        QCOMPARE(portal.counter(QStringLiteral("api_bootstrap")), 1);
        QCOMPARE(portal.counter(QStringLiteral("save_dark_mode")), 2);
    }

    void otherAuthErrorNotRenewed() {
        auto m = manager();
        runTask(m->login(kSeedEmail, kSeedPassword));
        portal.resetCounters();
        // With the session itself gone, a new CSRF token would not help, so the error is raised at
        // once and no bootstrap is requested.
        portal.expireSessions();
        auto error = expectError<AuthError>(m->withCsrf(saveDarkMode(*m)));
        QVERIFY(error);
        QVERIFY(!error->csrf());
        QCOMPARE(portal.counter(QStringLiteral("api_bootstrap")), 0);
    }

    void closedBeforeHeadRetriedOnce_data() {
        QTest::addColumn<int>("drops");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("one drop") << 1 << true;
        QTest::newRow("two drops") << 2 << false;
    }
    // With one drop, the first request is lost and the second answered; with two drops, both are
    // lost and the error is raised. The portal sees two requests either way, which shows that
    // there is exactly one retry.
    void closedBeforeHeadRetriedOnce() {
        QFETCH(int, drops);
        QFETCH(bool, succeeds);
        auto m = freshConnectionManager();
        portal.fault("api_bootstrap", "drop_before_head", drops);
        if (succeeds) {
            const Json answer = runTask(m->request(QStringLiteral("GET"), kBootstrapPath));
            QVERIFY(answer.contains("csrf"));
        } else {
            auto error = expectError<TransientError>(m->request(QStringLiteral("GET"), kBootstrapPath));
            QVERIFY(error);
            QVERIFY2(error->message().startsWith(QStringLiteral("HTTP error: ")), qPrintable(error->message()));
            QVERIFY(error->message().contains(QStringLiteral("Connection closed before full header")));
        }
        QCOMPARE(portal.counter(QStringLiteral("api_bootstrap")), 2);
    }

    void closedBeforeHeadNotRetriedByBootstrap() {
        // The sign-in requests go straight through the pipeline without the retry.
        auto m = freshConnectionManager();
        // One drop is enough to fail here, whereas request() would have survived it by sending
        // again.
        portal.fault("api_bootstrap", "drop_before_head", 1);
        QVERIFY(expectError<TransientError>(m->refreshBootstrap()));
        QCOMPARE(portal.counter(QStringLiteral("api_bootstrap")), 1);
    }

    void headTimeout() {
        auto m = manager();
        runTask(m->login(kSeedEmail, kSeedPassword));
        // The head is held back for 3000 ms against a limit of 300 ms, so the limit runs out
        // first. No status line has arrived by then, hence the error without a status code.
        portal.fault("api_bootstrap", "delay_head", 1, {{"delay_ms", 3000}});
        auto error =
            expectError<TransientError>(m->request(QStringLiteral("GET"), kBootstrapPath, std::nullopt, 300ms));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("Request timed out"));
        QCOMPARE(error->statusCode(), std::nullopt);
    }

    void untrustedCertificate() {
        PortalFixture impostor;
        QVERIFY(impostor.start({.untrustedCert = true, .seedFile = {}}));
        SessionManager m(SessionManager::parseServer(impostor.host()), QStringLiteral("dev"));
        // A certificate failure is a FatalError, unlike the TransientError of a refused
        // connection, because waiting and trying again would not change the outcome.
        auto error = expectError<FatalError>(m.login(kSeedEmail, kSeedPassword));
        QVERIFY(error);
        QVERIFY2(error->message().startsWith(QStringLiteral("TLS error: ")), qPrintable(error->message()));
        // The handshake failed, so the request (and the password in it) never reached the server.
        QCOMPARE(impostor.counter(QStringLiteral("/api/login.php")), 0);
        // Restore trust in the main portal's CA for the tests that follow.
        qputenv("LOFTBAY_CA_FILE", portal.caFile().toUtf8());
    }

    void refusedConnection() {
        // Nothing listens on this port, so the connection is refused before TLS begins. The prefix
        // of the message tells this case apart from a TLS error.
        const QString server = QStringLiteral("127.0.0.1:%1").arg(portal.freeClosedPort());
        SessionManager m(SessionManager::parseServer(server), QStringLiteral("dev"));
        auto error = expectError<TransientError>(m.login(kSeedEmail, kSeedPassword));
        QVERIFY(error);
        QVERIFY2(error->message().startsWith(QStringLiteral("Network error: ")), qPrintable(error->message()));
    }

    // A server that closes connections at the door (before the TLS handshake ends) is unreachable, not
    // an impostor: the failure is one to wait out, not a certificate problem.
    void connectionClosedDuringHandshake() {
        QVERIFY(portal.goOffline(600));
        SessionManager m(SessionManager::parseServer(portal.host()), QStringLiteral("dev"));
        auto error = expectError<TransientError>(m.login(kSeedEmail, kSeedPassword));
        // The portal is brought back before the result is checked. A failed QVERIFY returns from
        // the function, and doing it the other way round would leave the portal offline for the
        // tests that follow.
        QVERIFY(portal.goOnline());
        QVERIFY(error);
        QVERIFY2(error->message().startsWith(QStringLiteral("Network error: ")), qPrintable(error->message()));
    }

    void badAnswers_data() {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        // The first two rows fail before the content is looked at and count as a missing sign-in.
        // The last two are valid JSON with the wrong shape and give a FormatError that names the
        // field.
        QTest::newRow("html page") << "text/html"
                                   << "<html>Sign in</html>"
                                   << "AuthError: Unexpected non-JSON response (not signed in?)";
        QTest::newRow("truncated json") << "application/json"
                                        << R"({"csrf":)"
                                        << "AuthError: Unexpected non-JSON response (not signed in?)";
        QTest::newRow("bootstrap without csrf") << "application/json"
                                                << R"({"user":{"email":"a"}})"
                                                << "FormatError: Malformed bootstrap: the CSRF token is missing";
        QTest::newRow("bootstrap with wrong types") << "application/json"
                                                    << R"({"csrf":"c","roots":"x"})"
                                                    << "FormatError: Malformed bootstrap: \"roots\" is not a list";
    }
    void badAnswers() {
        QFETCH(QString, contentType);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        auto m = manager();
        // Sign in before the fault is set, so that the single bad answer goes to the refresh and
        // there is an earlier bootstrap to compare with.
        runTask(m->login(kSeedEmail, kSeedPassword));
        const auto before = m->bootstrap();
        // The status stays 200, so only the content type or the body can cause the failure.
        portal.fault("api_bootstrap", "status", 1,
                     {{"status", 200}, {"content_type", contentType.toStdString()}, {"body", body.toStdString()}});
        QString seen;
        // The two error types are caught separately. A PortalError puts its type name into
        // toString() itself, while for a FormatError the prefix is added here, so one expected
        // string can cover both.
        try {
            runTask(m->refreshBootstrap());
        } catch (const PortalError& e) {
            seen = e.toString();
        } catch (const FormatError& e) {
            seen = QStringLiteral("FormatError: ") + e.message();
        }
        QCOMPARE(seen, expected);
        QCOMPARE(m->bootstrap(), before); // a failed refresh leaves the bootstrap as it was
    }

    void oversizedAnswer() {
        HttpClientOptions options = SessionManager::defaultClientOptions();
        // This goes to the HTTP client directly, because the body limit is set on the single
        // request.
        HttpClient client(options);
        HttpRequest req;
        req.url = (portal.baseUrl() + QStringLiteral("/login.php")).toUtf8();
        // The sign-in page is longer than 16 bytes, so reading it has to stop with tooLarge rather
        // than return a shortened body.
        req.maxBodyBytes = 16;
        try {
            runTask(client.send(req));
            QFAIL("an oversized body was accepted");
        } catch (const HttpError& e) {
            QCOMPARE(e.kind(), HttpError::Kind::tooLarge);
        }
    }

    void truncatedBody() {
        // A server with the portal's certificate whose head promises more body than it sends before hanging up;
        // the reference portal always answers whole.
        const int port = portal.startCannedServer(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n{\"csrf\":\"abc\",\"user\":");
        QVERIFY2(port, qPrintable(portal.errorText()));
        QUrl address(portal.baseUrl());
        // Only the port changes: the host stays the one the portal's certificate is accepted for,
        // so the handshake succeeds and the test reaches the body.
        address.setPort(port);
        SessionManager m(address, QStringLiteral("dev"));
        auto error = expectError<TransientError>(m._json(QStringLiteral("GET"), m.resolve(kBootstrapPath)));
        QVERIFY(error);
        QVERIFY2(error->message().startsWith(QStringLiteral("HTTP error: ")), qPrintable(error->message()));
    }

    // Only https is spoken: a plain http address is refused before anything is sent.
    void plainHttpIsRefused() {
        QTcpServer server;
        // A real listener is needed here. With a closed port the call would fail anyway, and the
        // test could not tell a refusal by the client from a failed connection.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            ++connections;
            server.nextPendingConnection()->setParent(&server);
        });
        SessionManager m(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())), QStringLiteral("dev"));
        QVERIFY(expectError<FatalError>(m._json(QStringLiteral("GET"), m.resolve(kBootstrapPath))));
        QCOMPARE(connections, 0);
    }

    void closeAbortsRunningRequests() {
        auto m = manager();
        runTask(m->login(kSeedEmail, kSeedPassword));
        // The answer is held back for 2000 ms and close() comes after 50 ms, so the request is
        // still running when it is aborted.
        portal.fault("api_bootstrap", "delay_head", 1, {{"delay_ms", 2000}});
        auto pending = m->refreshBootstrap();
        // The manager is the timer's context object, so the callback is dropped if the manager is
        // destroyed first.
        QTimer::singleShot(50, m.get(), [&] { m->close(); });
        QVERIFY(expectError<CancelledError>(std::move(pending)));
        // Closing is final: a refresh asked for afterwards is cancelled too, instead of opening a
        // new connection.
        QVERIFY(expectError<CancelledError>(m->refreshBootstrap()));
    }
};

QTEST_GUILESS_MAIN(SessionManagerTest)
#include "session_manager_test.moc"
