// The branding record's JSON form and the page readers of the branding service (no network here).
#include "infrastructure/branding/branding_service.h"

#include <QTest>

using namespace loftbay;
using Json = nlohmann::ordered_json;

// Checks how a branding record is turned into JSON and read back, and how titles, style sheet
// links and logos are picked out of portal pages. The JSON tests build a record or a small text,
// pass it through the record's own conversion and compare field by field. The page tests feed
// short HTML snippets straight to the service's static helpers, so no service object or request is
// needed. The metatype declaration lets the data tables carry an optional string, which is how a
// scan or a cache name says "none".
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Malformed text throws here, so a typo in a test's JSON shows up as an exception and not as a
// record that was refused.
Json parse(const char* text) {
    return Json::parse(text);
}
} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, that one
// fills the table first and the test then runs once per row.
class BrandingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toJsonWritesTheNineKeysInOrder() {
        Branding branding;
        branding.host = QStringLiteral("portal.example");
        branding.logoUrl = QStringLiteral("/img/logo.png");
        branding.logoBytes = QByteArray("PNG");
        // The odd 123 milliseconds prove that the written time keeps its fraction; a whole second
        // would hide a loss.
        branding.fetchedAt = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123));
        const Json json = branding.toJson();
        QStringList keys;
        for (const auto& [key, value] : json.items())
            keys << QString::fromStdString(key);
        // The order can be checked because the alias is the ordered JSON type, which keeps keys as
        // inserted; the sorted type would put app_name first.
        QCOMPARE(keys, QStringList({"host", "app_name", "login_title", "dashboard_title", "light", "dark", "source",
                                    "logo_url", "fetched_at"}));
        QCOMPARE(json["fetched_at"].get<std::string>(), std::string("2024-03-05T14:07:09.123"));
        // Colours are written as plain numbers with alpha in the top byte. An opaque colour
        // exceeds the signed 32-bit range, hence the read as 64-bit unsigned.
        QCOMPARE(json["light"]["primary"].get<std::uint64_t>(), std::uint64_t(0xFF1F6F8B));
        QCOMPARE(json["light"].size(), size_t(19));
        QCOMPARE(json["light"].begin().key(), std::string("header_bg"));
        QVERIFY(json.dump().find("PNG") == std::string::npos); // logo bytes live in their own file

        // Read back under its host: everything but the logo bytes survives.
        auto back = Branding::fromJson(json, branding.host);
        QVERIFY(back);
        // The JSON holds no logo bytes, so the expected copy drops them before the comparison;
        // every other field has to match.
        Branding expected = branding;
        expected.logoBytes.reset();
        QCOMPARE(*back, expected);
        QVERIFY(Branding().toJson()["logo_url"].is_null());
        QVERIFY(Branding().toJson()["fetched_at"].is_null());
    }

    void fromJsonDefaults() {
        // One palette mixes good and bad values. "#102030" gains full alpha and becomes
        // 0xFF102030, and 4278190335 is 0xFF0000FF. True, -1, 4294967296 (2^32, one past the
        // largest 32-bit value) and "nope" are each passed over without losing the rest of the
        // record.
        const auto branding = Branding::fromJson(
            parse("{\"host\": \"elsewhere\", \"light\": {\"primary\": \"#102030\",             \"border\": 4278190335, "
                  "\"accent\": true, \"header_bg\": -1, \"bg_primary\": 4294967296, \"text_primary\": \"nope\"}}"),
            QStringLiteral("portal.example"));
        QVERIFY(branding);
        QCOMPARE(branding->host, QStringLiteral("portal.example")); // never from the map
        // Without an app_name the record takes the host it was asked for as its name.
        QCOMPARE(branding->appName, QStringLiteral("portal.example"));
        QCOMPARE(branding->loginTitle, QStringLiteral("Sign in"));
        QCOMPARE(branding->dashboardTitle, QStringLiteral("File Upload Dashboard"));
        QCOMPARE(branding->source, QStringLiteral("manifest"));
        QCOMPARE(branding->logoUrl, std::nullopt);
        QCOMPARE(branding->fetchedAt, std::nullopt);
        BrandPalette light = BrandPalette::defaultLight();
        light.primary = 0xFF102030;
        light.border = 0xFF0000FF;
        QCOMPARE(branding->light, light); // booleans, out-of-range integers and bad texts keep the defaults
        QCOMPARE(branding->dark, BrandPalette::defaultDark());

        // An explicit null counts as a missing key, for the palette as well, and a time that can't
        // be parsed leaves just that field empty.
        const auto nulls =
            Branding::fromJson(parse("{\"app_name\": null, \"login_title\": null, \"source\": null, \"logo_url\": "
                                     "null, \"light\": null,                       \"fetched_at\": \"yesterday\"}"),
                               QStringLiteral("h"));
        QVERIFY(nulls);
        QCOMPARE(nulls->appName, QStringLiteral("h"));
        QCOMPARE(nulls->source, QStringLiteral("manifest"));
        QCOMPARE(nulls->light, BrandPalette::defaultLight());
        QCOMPARE(nulls->fetchedAt, std::nullopt);

        const auto fetched = Branding::fromJson(parse("{\"fetched_at\": \"2024-03-05T14:07:09.123\"}"), "h");
        QCOMPARE(fetched->fetchedAt, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123)));
        // A number in fetched_at also yields no time, but the record itself survives, unlike a
        // number in one of the text fields.
        QCOMPARE(Branding::fromJson(parse("{\"fetched_at\": 12}"), "h")->fetchedAt, std::nullopt);
    }

    void unreadableRecords_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("a list") << QStringLiteral("[1, 2]");
        QTest::newRow("a string") << QStringLiteral("\"x\"");
        // These five keys accept text or null; a value of another type refuses the whole record
        // instead of falling back to a default.
        for (const char* key : {"app_name", "login_title", "dashboard_title", "source", "logo_url"})
            QTest::newRow(key) << QStringLiteral("{\"%1\": 5}").arg(QLatin1String(key));
        QTest::newRow("light as list") << QStringLiteral("{\"light\": []}");
        QTest::newRow("dark as text") << QStringLiteral("{\"dark\": \"#fff\"}");
    }
    void unreadableRecords() {
        QFETCH(QString, json);
        // Each row is valid JSON, so the parse succeeds and the refusal comes from fromJson.
        QCOMPARE(Branding::fromJson(Json::parse(json.toStdString()), QStringLiteral("h")), std::nullopt);
    }

    void unescape_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ampersand") << "Acme &amp; Co"
                                   << "Acme & Co";
        QTest::newRow("all six") << "&lt;&gt;&quot;&#039;&#39;&amp;"
                                 << "<>\"''&";
        // Replaced text is not scanned again: "&amp;lt;" becomes "&lt;" and stops there. Repeated
        // passes would turn it into "<".
        QTest::newRow("one pass") << "&amp;lt;"
                                  << "&lt;";
        // Only the six forms of the row above are decoded; the hexadecimal "&#x27;" stays,
        // although the decimal "&#39;" is replaced.
        QTest::newRow("others stay") << "&nbsp;&copy;&#x27;"
                                     << "&nbsp;&copy;&#x27;";
        QTest::newRow("trimmed after") << "  a &amp; b \n"
                                       << "a & b";
        QTest::newRow("dangling") << "AT&T &"
                                  << "AT&T &";
    }
    void unescape() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(BrandingService::_unescape(text), expected);
    }

    void pageScans_data() {
        QTest::addColumn<int>("pattern");
        QTest::addColumn<QString>("page");
        QTest::addColumn<std::optional<QString>>("expected");
        // The typed parameter turns both a plain string and nullopt into the column's exact type,
        // which Qt Test demands of each value. The pattern travels as an int and is cast back in
        // the test.
        const auto row = [](const char* name, PagePattern p, const char* page, std::optional<QString> expected) {
            QTest::newRow(name) << int(p) << QString::fromUtf8(page) << expected;
        };
        using P = PagePattern;
        // Tag names match in either case and the result is trimmed, but entities stay encoded;
        // decoding is a separate step.
        row("title trimmed", P::title, "<head><TITLE>\n  Acme &amp; Co \n</Title>", QStringLiteral("Acme &amp; Co"));
        row("empty title", P::title, "<title></title>", std::nullopt);
        row("blank title", P::title, "<title>   </title>", std::nullopt);
        // A title's text can't contain a tag, so the first element fails and the scan goes on to
        // the next one.
        row("title with a tag inside, later one taken", P::title, "<title>a<b>c</title><title>Two</title>",
            QStringLiteral("Two"));
        row("h1 with attributes", P::heading, "<h1 class=\"x\">  Welcome </h1>", QStringLiteral("Welcome"));
        row("empty h1", P::heading, "<h1></h1>", std::nullopt);
        // A query after ".css" is allowed and stays part of the address.
        row("style link", P::styleSheet, "<link rel=\"stylesheet\" href=\"/assets/site.css?v=3\">",
            QStringLiteral("/assets/site.css?v=3"));
        row("non-css link skipped", P::styleSheet,
            "<link rel=\"icon\" href=\"/favicon.ico\"><LINK HREF=\"https://cdn.example/x.CSS\">",
            QStringLiteral("https://cdn.example/x.CSS"));
        row("no link", P::styleSheet, "<a href=\"/x.css\">", std::nullopt);
        row("logo class first", P::logoClassFirst,
            "<img src=\"/other.png\"><img class=\"brand header-logo\" alt=\"\" src=\"/img/logo.png?a=1&amp;b=2\">",
            QStringLiteral("/img/logo.png?a=1&amp;b=2"));
        row("logo src first", P::logoSrcFirst, "<img src=\"/l.png\" class=\"header-logo\">", QStringLiteral("/l.png"));
        // The same page as in the row above: each logo pattern accepts just one attribute order,
        // so both are needed.
        row("src first is not class first", P::logoClassFirst, "<img src=\"/l.png\" class=\"header-logo\">",
            std::nullopt);
        // Both attributes have to sit in the same tag; a match must not run past the closing
        // bracket.
        row("class of another tag", P::logoSrcFirst, "<img src=\"/a.png\"><div class=\"header-logo\">", std::nullopt);
        row("empty src", P::logoClassFirst, "<img class=\"header-logo\" src=\"\">", std::nullopt);
    }
    void pageScans() {
        QFETCH(int, pattern);
        QFETCH(QString, page);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(BrandingService::_firstGroup(PagePattern(pattern), page), expected);
    }

    void headerLogoTriesClassFirstThenSrcFirst() {
        // The class-first pattern searches the whole page before the other is tried, so /a.png
        // wins although /b.png comes earlier.
        QCOMPARE(BrandingService::_headerLogo(QStringLiteral("<img src=\"/b.png\" class=\"header-logo\">"
                                                             "<img class=\"header-logo\" src=\"/a.png\">")),
                 QStringLiteral("/a.png"));
        QCOMPARE(BrandingService::_headerLogo(QStringLiteral("<img src=\"/b.png\" class=\"header-logo\">")),
                 QStringLiteral("/b.png"));
        QCOMPARE(BrandingService::_headerLogo(QStringLiteral("<img src=\"/b.png\">")), std::nullopt);
    }

    // Pages built to make a backtracking matcher take quadratic or worse time are read in one pass.
    void hostilePagesAreCheap() {
        const QStringList pages = {
            QStringLiteral("<title>") + QStringLiteral(" ").repeated(300000),
            QStringLiteral("<h1").repeated(200000),
            QStringLiteral("<img class=\"header-logo").repeated(100000),
            QStringLiteral("<link href=\"a").repeated(100000),
            QStringLiteral("<img src=\"x\" ").repeated(100000),
            // 8 MiB of closed tags: each tag's attributes are looked for inside that tag only.
            QStringLiteral("<img src=\"a.png\">").repeated(8 * 1024 * 1024 / 18),
            QStringLiteral("<link href=\"a\">").repeated(8 * 1024 * 1024 / 16),
        };
        // No page holds a complete match, so each scan has to reach the end before giving up. No
        // time is asserted; a slow matcher shows as a very long run.
        for (const QString& page : pages) {
            QCOMPARE(BrandingService::_firstGroup(PagePattern::title, page), std::nullopt);
            QCOMPARE(BrandingService::_firstGroup(PagePattern::heading, page), std::nullopt);
            QCOMPARE(BrandingService::_firstGroup(PagePattern::styleSheet, page), std::nullopt);
            QCOMPARE(BrandingService::_headerLogo(page), std::nullopt);
        }
    }

    void cacheNamesComeFromCheckedHostsOnly_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("name") << "Portal.Example.COM" << std::optional<QString>("portal.example.com");
        QTest::newRow("ipv4") << "127.0.0.1" << std::optional<QString>("127.0.0.1");
        // Colons become underscores, one for one, so "::1" gives "__1".
        QTest::newRow("ipv6") << "::1" << std::optional<QString>("__1");
        QTest::newRow("idn") << QString::fromUtf8("bücher.example") << std::optional<QString>("xn--bcher-kva.example");
        QTest::newRow("empty") << "" << std::optional<QString>();
        QTest::newRow("parent") << ".." << std::optional<QString>();
        QTest::newRow("dot") << "." << std::optional<QString>();
        QTest::newRow("slash") << "a/../../b" << std::optional<QString>();
        QTest::newRow("backslash") << "a\\b" << std::optional<QString>();
        QTest::newRow("leading dot") << ".hidden" << std::optional<QString>();
        // The length of 3 is needed: without it the conversion would stop at the NUL and the row
        // would test just "a".
        QTest::newRow("nul") << QString::fromUtf8("a\0b", 3) << std::optional<QString>();
        QTest::newRow("ipv6 with junk") << "::1/x" << std::optional<QString>();
    }
    void cacheNamesComeFromCheckedHostsOnly() {
        QFETCH(QString, host);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(BrandingService::_cacheName(host), expected);
    }
};

// The guiless main creates a core application, so the tests run without a display.
QTEST_GUILESS_MAIN(BrandingTest)
#include "branding_test.moc"
