// The branding service against a real loftbay-portal: manifest first, scraping second, the per-host cache,
// and the improvement from the signed-in start page.
#include "domain/message_error.h"
#include "infrastructure/branding/branding_service.h"
#include "support/async.h"
#include "support/portal_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

using namespace loftbay;
using namespace loftbay::test;
using nlohmann::json;

namespace {

// The portal is started from this file and seedBranding() reads it again, so a test's changes
// build on the same values the portal began with.
const QString kSeed = QStringLiteral(LOFTBAY_SOURCE_DIR "/portal/seeds/branded.json");

// Parsed anew on each call, so a caller may change its copy freely. A seed file that cannot be
// opened leaves an empty stream, and json::parse throws on that instead of giving an empty
// branding.
json seedBranding() {
    std::ifstream in(kSeed.toStdString());
    return json::parse(in)["branding"];
}

// A file that cannot be opened reads as empty bytes. When a comparison against a seed logo fails
// with an empty expected side, look at the path first.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray seedLogo(const char* name) {
    return fileBytes(QStringLiteral(LOFTBAY_SOURCE_DIR "/portal/seeds/logos/") + QLatin1String(name));
}

} // namespace

// One portal serves the whole run, while each test function, and each data row, gets its own cache
// folder and service through init() and cleanup(). What a test sets on the portal therefore
// outlives it, so tests that fetch from the portal call brand() first to put back known branding,
// no faults and zero counters. Tasks are run to their end by runTask(), or by expectError() where
// a failure is the expected result.
class BrandingServiceTest : public QObject {
    Q_OBJECT

    PortalFixture m_portal;
    // Declared before m_service so that it is destroyed after it: a QTemporaryDir deletes its
    // folder when it goes, and the service works inside that folder.
    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<BrandingService> m_service;

    QUrl server() const { return QUrl(m_portal.baseUrl()); }
    // QUrl::host() leaves out the port. The cache names its files after this text, as in host() +
    // ".json" and host() + ".logo".
    QString host() const { return QUrl(m_portal.baseUrl()).host(); }

    // The seed's branding with some keys changed.
    bool brand(const json& changes = json::object()) {
        // update() replaces top-level keys, so a nested object given in the changes takes the
        // place of the seed's whole object. The base is the seed every time, not the result of an
        // earlier brand() call.
        json branding = seedBranding();
        branding.update(changes);
        // Because this clears faults and counters, a test has to inject its faults after brand(),
        // and its counts run from the latest call. The chain stops at the first step that fails,
        // so the result belongs in a QVERIFY.
        return m_portal.setBranding(branding) && m_portal.clearFaults() && m_portal.resetCounters();
    }

    // The signed-in start page, fetched the way a browser would after signing in.
    QString startPage() {
        // A client apart from the service under test, with the options the service uses by
        // default. The session cookie is carried over by hand below.
        HttpClient client(BrandingService::defaultClientOptions());
        HttpRequest login;
        login.method = "POST";
        login.url = (m_portal.baseUrl() + QStringLiteral("/api/login.php")).toUtf8();
        login.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        login.body = QByteArray(R"({"email":"alice@loftbay.test","password":"alice-password"})");
        const HttpResponse answer = runTask(client.send(login));
        // Without a cookie there is no session to show a start page for. The empty text returned
        // here, or for a status other than 200, fails the caller's check for "header-logo".
        if (answer.setCookies.isEmpty())
            return {};
        HttpRequest page;
        page.url = (m_portal.baseUrl() + QStringLiteral("/user_main.php")).toUtf8();
        // A Cookie header takes only the name and value, not the attributes that follow them in
        // Set-Cookie: "sid=abc; Path=/; HttpOnly" is sent back as "sid=abc".
        page.headers.append(qMakePair(QByteArray("Cookie"), answer.setCookies.first().split(';').first()));
        const HttpResponse start = runTask(client.send(page));
        return start.status == 200 ? QString::fromUtf8(start.body) : QString();
    }

private Q_SLOTS:
    // Runs once, before the first test. If the portal does not start, Qt Test skips the test
    // functions, and the portal's own error text is the message to read.
    void initTestCase() { QVERIFY2(m_portal.start({.seedFile = kSeed}), qPrintable(m_portal.errorText())); }

    void init() {
        m_cache = std::make_unique<QTemporaryDir>();
        QVERIFY(m_cache->isValid());
        // The "branding" folder is only named here, not created.
        // cachedReadsWhatIsThereAndNothingElse() relies on that for its first check.
        m_service = std::make_unique<BrandingService>(m_cache->filePath(QStringLiteral("branding")));
    }

    // The service goes before the next init() replaces m_cache, so no service is left holding the
    // path of a deleted folder.
    void cleanup() { m_service.reset(); }

    void manifestServerIsNeverScraped() {
        QVERIFY(brand({{"manifest", true}}));
        const QDateTime before = QDateTime::currentDateTime();
        const Branding branding = runTask(m_service->fetch(server()));
        QCOMPARE(branding.source, QStringLiteral("manifest")); // the manifest says "portal"
        QCOMPARE(branding.host, host());
        QCOMPARE(branding.appName, QStringLiteral("Acme & Co Uploads"));
        QCOMPARE(branding.loginTitle, QStringLiteral("Welcome to Acme"));
        QCOMPARE(branding.dashboardTitle, QStringLiteral("Acme Media Files"));
        QCOMPARE(branding.light.primary, 0xFFC2185Bu); // CSS colour texts in the manifest
        // Colours are held as 0xAARRGGBB. Here the alpha is 0x0D, 13 of 255 or about 5 %, over the
        // same C2185B as the primary colour.
        QCOMPARE(branding.light.upload_area_bg, 0x0DC2185Bu);
        QCOMPARE(branding.dark.primary, 0xFFD81B60u);
        QCOMPARE(branding.logoUrl, QStringLiteral("/images/acme-logo.png"));
        QCOMPARE(branding.logoBytes, seedLogo("acme-logo.png"));
        // The second of slack lets a time cut to whole seconds pass: with before at 12:00:05.900,
        // a stamp of 12:00:05 is still later than 12:00:04.900.
        QVERIFY(branding.fetchedAt && *branding.fetchedAt >= before.addSecs(-1));

        QCOMPARE(m_portal.counter(QStringLiteral("/api/branding.json")), 1);
        QCOMPARE(m_portal.counter(QStringLiteral("/images/acme-logo.png")), 1);
        // A count of zero is what proves the manifest was enough; equal field values alone could
        // also have come from the pages.
        for (const char* page : {"/orvuupload/", "/login.php", "/css/public_upload.css"})
            QCOMPARE(m_portal.counter(QLatin1String(page)), 0);
    }

    void manifestRefusalsLeadToScraping_data() {
        QTest::addColumn<bool>("manifest");
        QTest::addColumn<QString>("body"); // an injected 200 answer; empty: none
        QTest::newRow("404") << false << QString();
        QTest::newRow("JSON list") << true << QStringLiteral("[{\"app_name\": \"List\"}]");
        QTest::newRow("not JSON") << true << QStringLiteral("<html>nope</html>");
        // This body is a valid JSON object, so it gets past the parser and is refused only when
        // the record is read. The two rows above fail earlier, on the shape of the document or on
        // its syntax.
        QTest::newRow("wrong kinds") << true << QStringLiteral("{\"app_name\": 42}");
    }
    void manifestRefusalsLeadToScraping() {
        QFETCH(bool, manifest);
        QFETCH(QString, body);
        // Only the "404" row switches the manifest off. The other rows leave it on and replace its
        // answer with the fault below, which has to come after brand() because brand() clears
        // faults.
        QVERIFY(brand({{"manifest", manifest}}));
        if (!body.isEmpty())
            QVERIFY(m_portal.fault(QStringLiteral("/api/branding.json"), QStringLiteral("status"), 1,
                                   {{"status", 200}, {"body", body.toStdString()}}));
        const Branding branding = runTask(m_service->fetch(server()));
        QCOMPARE(branding.source, QStringLiteral("scraped"));
        QCOMPARE(branding.appName, QStringLiteral("Acme & Co Uploads")); // the page writes "&amp;"
        QCOMPARE(branding.loginTitle, QStringLiteral("Welcome to Acme"));
        // Not the "Acme Media Files" of the manifest: the public pages yield a general title, and
        // the portal's own one is picked up from the signed-in page by enrichFromPortal().
        QCOMPARE(branding.dashboardTitle, QStringLiteral("File Upload Dashboard"));
        QCOMPARE(branding.light.header_bg, 0xFF4A148Cu);
        QCOMPARE(branding.light.accent, 0xFFFFB300u);
        QCOMPARE(branding.light.upload_area_bg, 0x0DC2185Bu);
        QCOMPARE(branding.dark.bg_primary, 0xFF160D1Cu);
        QCOMPARE(branding.logoUrl, QStringLiteral("/images/acme-logo.png"));
        QCOMPARE(branding.logoBytes, seedLogo("acme-logo.png"));
        // Each address is asked for exactly once, the refused manifest included, so a refusal
        // causes no retry and no page is fetched twice.
        for (const char* path :
             {"/api/branding.json", "/orvuupload/", "/css/public_upload.css", "/login.php", "/images/acme-logo.png"})
            QCOMPARE(m_portal.counter(QLatin1String(path)), 1);

        // Saved as fetched; the cache gives it back as "cached", logo included.
        const auto cached = m_service->cached(host());
        QVERIFY(cached);
        QCOMPARE(cached->source, QStringLiteral("cached"));
        // The cache changes the source to "cached", so the fetched source is put back before the
        // records are compared as a whole.
        QCOMPARE(cached->copyWith({.source = branding.source}), branding);
    }

    // With no upload page there is no application name, style sheet or logo to find. The host
    // stands in for the name, the default palettes for the colours, and the default style sheet is
    // not even asked for.
    void signInPageAlone() {
        QVERIFY(brand({{"upload_page", false}}));
        const Branding branding = runTask(m_service->fetch(server()));
        QCOMPARE(branding.source, QStringLiteral("scraped"));
        QCOMPARE(branding.appName, host());
        QCOMPARE(branding.loginTitle, QStringLiteral("Welcome to Acme"));
        QCOMPARE(branding.light, BrandPalette::defaultLight());
        QCOMPARE(branding.dark, BrandPalette::defaultDark());
        QCOMPARE(branding.logoUrl, std::nullopt);
        QCOMPARE(branding.logoBytes, std::nullopt);
        QCOMPARE(m_portal.counter(QStringLiteral("/css/public_upload.css")), 0);
    }

    void emptyHeadingsFallBack() {
        // The name is a single space and the title is empty: text that is blank once trimmed
        // counts as missing, just like no text.
        QVERIFY(brand({{"app_name", " "}, {"login_title", ""}, {"style_sheet", false}}));
        const Branding branding = runTask(m_service->fetch(server()));
        QCOMPARE(branding.appName, host());
        QCOMPARE(branding.loginTitle, QStringLiteral("Sign in"));
        QCOMPARE(branding.light, BrandPalette::defaultLight()); // the sheet answered 404
    }

    void noPagesFails() {
        QVERIFY(brand({{"upload_page", false}, {"login_page", false}}));
        const auto error = expectError<HttpError>(m_service->fetch(server()));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("No branding found on server"));
        // A failed fetch must leave no record behind, or cached() would later offer a branding
        // that was never found.
        QVERIFY(!QFile::exists(m_service->cacheDir() + QLatin1Char('/') + host() + QStringLiteral(".json")));
    }

    void unreachableServerFails() {
        // Nothing listens on this port, so the connection itself fails. The error kind has to say
        // so, which sets it apart from a server that answers but has no branding.
        const QUrl closed(QStringLiteral("https://127.0.0.1:%1").arg(PortalFixture::freeClosedPort()));
        const auto error = expectError<HttpError>(m_service->fetch(closed));
        QVERIFY(error);
        QCOMPARE(error->kind(), HttpError::Kind::socket);
    }

    void styleSheetLinks_data() {
        // The rows below stream plain char literals; Qt Test converts them to QString, so the
        // columns must be declared as QString to match.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("path");
        QTest::newRow("relative with query") << "/assets/site.css?v=3"
                                             << "/assets/site.css";
        QTest::newRow("absolute") << "{origin}/assets/abs.css"
                                  << "/assets/abs.css";
        // The page's link is not taken for a style sheet, so the service falls back to its default
        // address, and that is where the sheet is served in this row.
        QTest::newRow("no style link: the default sheet") << "/styles?theme=1"
                                                          << "/css/public_upload.css";
    }
    void styleSheetLinks() {
        QFETCH(QString, link);
        QFETCH(QString, path);
        QVERIFY(brand({{"style_sheet_link", link.toStdString()}, {"style_sheet_path", path.toStdString()}}));
        const Branding branding = runTask(m_service->fetch(server()));
        QCOMPARE(branding.light.primary, 0xFFC2185Bu);
        // The counter is looked up by path alone: the link "/assets/site.css?v=3" is counted under
        // "/assets/site.css".
        QCOMPARE(m_portal.counter(path), 1);
    }

    void redirectsAreFollowedOnlyToHttps() {
        QVERIFY(brand());
        QVERIFY(m_portal.fault(QStringLiteral("/orvuupload/"), QStringLiteral("status"), 1,
                               {{"status", 302}, {"headers", {{"Location", "/login.php"}}}, {"body", ""}}));
        const Branding followed = runTask(m_service->fetch(server()));
        QCOMPARE(followed.appName, QStringLiteral("Sign in - Acme & Co Uploads")); // the sign-in page's title

        const std::string plain = "http://127.0.0.1:" + std::to_string(m_portal.port()) + "/orvuupload/";
        QVERIFY(m_portal.fault(QStringLiteral("/api/branding.json"), QStringLiteral("status"), 1,
                               {{"status", 302}, {"headers", {{"Location", plain}}}, {"body", ""}}));
        // A manifest redirected to plain http ends the whole fetch with an error. It is not
        // treated like a 404 or an unreadable manifest, which lead on to scraping.
        QVERIFY(expectError<HttpError>(m_service->fetch(server())));
    }

    void startPageOfManyTagsIsReadToItsEnd() {
        // Nearly the whole download cap of unfinished <img tags, then the header logo: the scanners go through
        // all of it (on the reader pool) and find the logo at the end.
        QVERIFY(brand());
        std::string page = "<title>Many &amp; Tags</title>";
        const std::string logo = "<img class=\"header-logo\" src=\"/images/acme-logo.png\">";
        // The 5 is the length of "<img ", so a tag is added only while it and the logo still fit
        // below the cap. The finished page ends up 1 to 5 bytes short of kMaxDownload: as long as
        // possible without being refused for its size.
        while (page.size() + logo.size() + 5 < size_t(BrandingService::kMaxDownload))
            page += "<img ";
        page += logo;
        QVERIFY(m_portal.fault(QStringLiteral("/orvuupload/"), QStringLiteral("status"), 1,
                               {{"status", 200}, {"body", page}, {"content_type", "text/html"}}));
        const Branding branding = runTask(m_service->fetch(server()));
        QCOMPARE(branding.appName, QStringLiteral("Many & Tags"));
        QCOMPARE(branding.logoUrl, QStringLiteral("/images/acme-logo.png"));
    }

    void oversizedLogoIsNoLogo() {
        QVERIFY(brand());
        // One byte over the cap, the smallest body that has to be refused. The address of the logo
        // is still kept in the record; only its bytes and the .logo file are absent.
        const std::string huge(BrandingService::kMaxDownload + 1, 'x');
        QVERIFY(m_portal.fault(QStringLiteral("/images/acme-logo.png"), QStringLiteral("status"), 1,
                               {{"status", 200}, {"body", huge}, {"content_type", "image/png"}}));
        const Branding branding = runTask(m_service->fetch(server()));
        QCOMPARE(branding.logoUrl, QStringLiteral("/images/acme-logo.png"));
        QCOMPARE(branding.logoBytes, std::nullopt);
        QVERIFY(!QFile::exists(m_service->cacheDir() + QLatin1Char('/') + host() + QStringLiteral(".logo")));
    }

    void logoIsDownloadedOnceAndOutlivesLogolessFetches() {
        QVERIFY(brand());
        const Branding first = runTask(m_service->fetch(server()));
        QCOMPARE(first.logoBytes, seedLogo("acme-logo.png"));
        QCOMPARE(m_portal.counter(QStringLiteral("/images/acme-logo.png")), 1);
        const QString logo = m_service->cacheDir() + QLatin1Char('/') + host() + QStringLiteral(".logo");
        QCOMPARE(fileBytes(logo), seedLogo("acme-logo.png"));
        QCOMPARE(m_service->cached(host())->logoBytes, seedLogo("acme-logo.png"));
        QCOMPARE(m_portal.counter(QStringLiteral("/images/acme-logo.png")), 1); // the cache asks nobody

        // The portal drops its logo: the record has none, the older logo file stays and shows from the cache.
        QVERIFY(brand({{"logo_file", ""}, {"dashboard_logo_file", ""}}));
        // The second fetch saves a record without a logo but leaves the .logo file in place.
        // cached() joins the two files, which is why it shows a logo that the fetched record
        // lacks.
        const Branding second = runTask(m_service->fetch(server()));
        QCOMPARE(second.logoUrl, std::nullopt);
        QCOMPARE(second.logoBytes, std::nullopt);
        QCOMPARE(m_service->cached(host())->logoBytes, seedLogo("acme-logo.png"));
    }

    // A cache that cannot be written (here its folder's place is taken by a file) costs the cache, not the look.
    void unwritableCacheStillGivesTheBranding() {
        const QString blocked = m_cache->filePath(QStringLiteral("blocked"));
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The parent of this cache folder is a regular file, so the folder cannot be created
        // whoever runs the test. Taking away write permission would not stop root.
        m_service = std::make_unique<BrandingService>(blocked + QStringLiteral("/branding"));
        QVERIFY(brand({{"manifest", true}}));
        const Branding branding = runTask(m_service->fetch(server()));
        QCOMPARE(branding.appName, QStringLiteral("Acme & Co Uploads"));
        QVERIFY(!m_service->cached(host()));
    }

    void cachedReadsWhatIsThereAndNothingElse() {
        const QString dir = m_service->cacheDir();
        QCOMPARE(m_service->cached(host()), std::nullopt); // no folder, no files
        QVERIFY(QDir().mkpath(dir));
        // The QFile closes when the lambda returns, so the bytes are on disk before cached() reads
        // them. A failing QVERIFY in here leaves only the lambda; the test itself runs on to its
        // next check.
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile file(dir + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        };
        // A record cut off in the middle, then one whose name has the wrong kind: both count as no
        // cache at all, not as an error or a half-filled record.
        write(host() + QStringLiteral(".json"), "{\"app_name\": \"Half");
        QCOMPARE(m_service->cached(host()), std::nullopt);
        write(host() + QStringLiteral(".json"), "{\"app_name\": 7}");
        QCOMPARE(m_service->cached(host()), std::nullopt);

        // Colour texts, as a manifest may give them, read back; no logo file, no logo.
        write(host() + QStringLiteral(".json"),
              "{\"host\": \"other\", \"app_name\": \"Acme\", \"light\": {\"primary\": \"#102030\"}, "
              "\"dark\": {\"primary\": \"rgba(1, 2, 3, 0.5)\"}, \"source\": \"scraped\"}");
        auto cached = m_service->cached(host());
        QVERIFY(cached);
        // The host asked for wins over the "other" written in the file.
        QCOMPARE(cached->host, host());
        QCOMPARE(cached->source, QStringLiteral("cached"));
        QCOMPARE(cached->light.primary, 0xFF102030u);
        // An alpha of 0.5 is 127.5 of 255, rounded up to 128, or 0x80; the channels 1, 2 and 3
        // follow as 01, 02 and 03. The "#102030" above has no alpha and becomes opaque, 0xFF.
        QCOMPARE(cached->dark.primary, 0x80010203u);
        QCOMPARE(cached->logoBytes, std::nullopt);

        write(host() + QStringLiteral(".logo"), "LOGO");
        QCOMPARE(m_service->cached(host())->logoBytes, QByteArray("LOGO"));

        // A host that cannot name a file reads nothing and writes nothing.
        QCOMPARE(m_service->cached(QStringLiteral("../127.0.0.1")), std::nullopt);
        Branding escaping;
        // From <temp>/branding this name would lead to outside.json beside the temporary folder,
        // which the second check below looks for. The first check covers a climb of one level
        // only.
        escaping.host = QStringLiteral("../../outside");
        m_service->_save(escaping);
        QVERIFY(!QFileInfo::exists(m_cache->filePath(QStringLiteral("outside.json"))));
        QVERIFY(!QFileInfo::exists(m_cache->filePath(QStringLiteral("../outside.json"))));
    }

    void enrichFromPortalTakesTitleAndLogo() {
        QVERIFY(brand());
        const Branding fetched = runTask(m_service->fetch(server()));
        const QString page = startPage();
        QVERIFY(page.contains(QStringLiteral("header-logo")));

        const Branding enriched = runTask(m_service->enrichFromPortal(fetched, page.toUtf8(), server()));
        QCOMPARE(enriched.dashboardTitle, QStringLiteral("Acme Media Files"));
        QCOMPARE(enriched.logoUrl, QStringLiteral("/images/acme-dashboard-logo.png"));
        QCOMPARE(enriched.logoBytes, seedLogo("acme-dashboard-logo.png"));
        QCOMPARE(enriched.appName, fetched.appName);
        QCOMPARE(m_portal.counter(QStringLiteral("/images/acme-dashboard-logo.png")), 1);
        QCOMPARE(m_service->cached(host())->dashboardTitle, QStringLiteral("Acme Media Files"));
        QCOMPARE(m_service->cached(host())->logoBytes, seedLogo("acme-dashboard-logo.png"));

        // Nothing new: the same record back, no download, nothing written.
        const QString json = m_service->cacheDir() + QLatin1Char('/') + host() + QStringLiteral(".json");
        // With the record removed, its absence after the next calls shows that they saved nothing,
        // and its return at the end shows that the last one did.
        QVERIFY(QFile::remove(json));
        const Branding again = runTask(m_service->enrichFromPortal(enriched, page.toUtf8(), server()));
        QCOMPARE(again, enriched);
        QCOMPARE(m_portal.counter(QStringLiteral("/images/acme-dashboard-logo.png")), 1);
        QVERIFY(!QFile::exists(json));
        // A page with neither title nor logo takes nothing away: the record keeps what it had.
        const Branding bare = runTask(m_service->enrichFromPortal(enriched, QByteArray("<html></html>"), server()));
        QCOMPARE(bare, enriched);
        QVERIFY(!QFile::exists(json));

        // A logo that cannot be had leaves the logo alone; the title still changes and is saved.
        const QString missing = QStringLiteral("<title>Elsewhere &amp; Co</title><img class=\"header-logo\" "
                                               "src=\"/images/missing.png\">");
        const Branding partial = runTask(m_service->enrichFromPortal(enriched, missing.toUtf8(), server()));
        QCOMPARE(partial.dashboardTitle, QStringLiteral("Elsewhere & Co"));
        // Address and bytes stay together as the old pair. Taking over the new address alone would
        // leave a record whose bytes belong to another image.
        QCOMPARE(partial.logoUrl, enriched.logoUrl);
        QCOMPARE(partial.logoBytes, enriched.logoBytes);
        QVERIFY(QFile::exists(json));
    }
};

// The tests show no window, so a QCoreApplication is enough. The moc include that follows is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(BrandingServiceTest)
#include "branding_service_test.moc"
