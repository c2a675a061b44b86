// A real loftbay-portal made to answer as a broken or malicious portal would: answers nested far too deep,
// objects with hundreds of thousands of keys. The client ends each exchange with a clean one-line error or a
// usable answer, and never crashes.
#include "domain/portal_errors.h"
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "support/async.h"
#include "support/portal_fixture.h"

#include <QTest>

using namespace loftbay;
using namespace loftbay::test;

namespace {

std::string nested(int depth) {
    return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

// {"ok":true, <extra members>, "k0":0, ..., "k<n-1>":n-1}
std::string withManyKeys(int keys, const std::string& members) {
    std::string text = "{\"ok\":true," + members;
    for (int i = 0; i < keys; ++i)
        text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

} // namespace

class HostilePortalTest : public QObject {
    Q_OBJECT
    PortalFixture portal;

    std::shared_ptr<SessionManager> newManager() {
        return std::make_shared<SessionManager>(SessionManager::parseServer(portal.host()), QStringLiteral("dev"));
    }

    // The one-line message of what the call failed with, or none when it succeeded.
    template <typename T> std::optional<QString> failureOf(QCoro::Task<T> task) {
        try {
            runTask(std::move(task));
        } catch (const PortalError& e) {
            return e.message();
        }
        return std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(portal.start(), qPrintable(portal.errorText())); }
    void init() { portal.clearFaults(); }

    void answersNestedTooDeepFailCleanly_data() {
        QTest::addColumn<QString>("match");
        QTest::addColumn<int>("status");
        QTest::newRow("sign-in refused") << QStringLiteral("/api/login.php") << 401;
        QTest::newRow("sign-in answer") << QStringLiteral("/api/login.php") << 200;
        QTest::newRow("bootstrap") << QStringLiteral("api_bootstrap") << 200;
    }

    void answersNestedTooDeepFailCleanly() {
        QFETCH(QString, match);
        QFETCH(int, status);
        const std::string body = "{\"ok\":true,\"error\":" + nested(100000) + "}";
        auto manager = newManager();
        const bool bootstrap = match == QStringLiteral("api_bootstrap");
        if (bootstrap)
            runTask(manager->login(kSeedEmail, kSeedPassword));
        QVERIFY(portal.fault(match, QStringLiteral("status"), 1, {{"status", status}, {"body", body}}));
        const auto failure =
            failureOf(bootstrap ? manager->refreshBootstrap() : manager->login(kSeedEmail, kSeedPassword));
        QVERIFY(failure);
        QVERIFY2(!failure->contains(u'\n') && failure->size() < 200, qPrintable(*failure));
    }

    void answersWithManyKeysAreReadOrRefused() {
        // A bootstrap with 300,000 extra keys still signs in: the keys it knows are read, the others ignored.
        const std::string csrf = "\"csrf\":\"hostile-token\",\"email\":\"alice@loftbay.test\"";
        auto manager = newManager();
        runTask(manager->login(kSeedEmail, kSeedPassword));
        QVERIFY(portal.fault(QStringLiteral("api_bootstrap"), QStringLiteral("replace_after_body"), 1,
                             {{"status", 200}, {"body", withManyKeys(300000, csrf)}}));
        const Bootstrap bootstrap = runTask(manager->refreshBootstrap());
        QCOMPARE(bootstrap.csrf, QStringLiteral("hostile-token"));

        // A listing with 300,000 extra keys: its one file is read.
        portal.clearFaults();
        auto api = std::make_unique<PortalApiHttp>(manager);
        QVERIFY(portal.fault(QStringLiteral("list"), QStringLiteral("replace_after_body"), 1,
                             {{"status", 200},
                              {"body", withManyKeys(300000, "\"active\":[{\"original_name\":\"kept.bin\",\"size\":1}],"
                                                            "\"folders\":[]")}}));
        const Listing listing = runTask(api->list(QString()));
        QCOMPARE(listing.files.size(), 1);
        QCOMPARE(listing.files.first().name, QStringLiteral("kept.bin"));
    }

    // Header lines without end: past 64 KiB of head the request fails as a protocol error; a large head
    // within that is read (the portal's own answer comes through).
    void responseHeadsAreBounded_data() {
        QTest::addColumn<int>("lines"); // of about 56 bytes each
        QTest::addColumn<QString>("failure");
        QTest::newRow("28 KiB") << 500 << QStringLiteral("read through");
        QTest::newRow("82 KiB") << 1500 << QStringLiteral("HTTP error: Response headers larger than 64 KiB");
    }
    void responseHeadsAreBounded() {
        QFETCH(int, lines);
        QFETCH(QString, failure);
        nlohmann::json headers = nlohmann::json::object();
        for (int i = 0; i < lines; ++i)
            headers["x-filler-" + std::to_string(10000 + i)] = std::string(40, 'h');
        auto manager = newManager();
        runTask(manager->login(kSeedEmail, kSeedPassword));
        PortalApiHttp api(manager);
        QVERIFY(portal.fault(QStringLiteral("list"), QStringLiteral("status"), 1,
                             {{"status", 200},
                              {"headers", headers},
                              {"body", R"({"ok":false,"error":"read through"})"},
                              {"content_type", "application/json"}}));
        QCOMPARE(failureOf(api.list(QString())), failure);
    }

    // A portal error text of any length reaches the user cut to about 1 KiB, ending in an ellipsis.
    void longErrorTextsAreCut() {
        const QString text = QString(50000, QChar(0x00E9)); // two bytes each in UTF-8
        const nlohmann::json body = {{"ok", false}, {"error", text.toStdString()}};
        QVERIFY(portal.fault(QStringLiteral("/api/login.php"), QStringLiteral("status"), 1,
                             {{"status", 401}, {"body", body.dump()}, {"content_type", "application/json"}}));
        const auto failure = failureOf(newManager()->login(kSeedEmail, kSeedPassword));
        QVERIFY(failure);
        QVERIFY2(failure->toUtf8().size() <= 1024 && failure->size() > 500, qPrintable(*failure));
        QVERIFY(failure->startsWith(QString(100, QChar(0x00E9))));
        QVERIFY(failure->endsWith(QChar(0x2026)));
    }
};

QTEST_GUILESS_MAIN(HostilePortalTest)
#include "hostile_portal_test.moc"
