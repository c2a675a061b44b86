/*
 * Builds a server's look in two ways and keeps it on disk. A fetch first asks for a JSON manifest;
 * when that gives no usable record it reads the upload page, the style sheet that page links and
 * the login page, then downloads the logo and saves the result. After sign-in, the start page can
 * refine a record, which is saved again only if it changed. Downloads share one HTTP client, while
 * decoding and scanning go to worker threads through offLoop. Since the service can be destroyed
 * during any of these waits, the longer coroutines test an AliveGuard before they go on.
 */
#include "infrastructure/branding/branding_service.h"

#include "domain/message_error.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/branding/css_vars.h"
#include "util/alive_guard.h"
#include "util/bounded_json.h"
#include "util/off_loop.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>

namespace loftbay {

Q_LOGGING_CATEGORY(lcBranding, "loftbay.branding")

namespace {

// Branding records keep their keys in the order they are written.
using BrandingJson = nlohmann::ordered_json;

// Limit for the JSON record alone; the logo file beside it is read with kMaxDownload instead. A
// record above 1,048,576 bytes is treated by cached() as unreadable.
constexpr qint64 kMaxCacheJson = 1024 * 1024;

// The address resolved against the server; none unless it is an https address.
std::optional<QUrl> resolveHttps(const QUrl& server, const QString& address) {
    // The text comes from a page, style link or manifest, so it may be relative. "/img/logo.png"
    // takes the server's scheme and host, and "//other/a.css" takes just the scheme. An address
    // with its own http or data scheme fails the https test below, and an empty text is already
    // invalid as a QUrl.
    const QUrl relative(address);
    if (!relative.isValid())
        return std::nullopt;
    const QUrl resolved = server.resolved(relative);
    if (!resolved.isValid() || resolved.scheme() != QLatin1String("https") || resolved.host().isEmpty())
        return std::nullopt;
    return resolved;
}

// Reads at most `limit` bytes; none when the file is missing, unreadable or larger.
// What the branding reader takes from a page.
struct PageFacts {
    std::optional<QString> title;
    std::optional<QString> logo;
    std::optional<QString> styleSheet;
};

std::optional<QByteArray> readSmallFile(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asking for one byte more than allowed tells a file of exactly `limit` bytes, which is
    // accepted, from a larger one, without trusting a size taken beforehand. With a limit of 10, a
    // result of 11 bytes means too large.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

void writeWhole(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves the earlier cache file as it was. The three steps are chained so that a short write
    // is never committed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw MessageError(QStringLiteral("Could not save the branding cache: %1").arg(file.errorString()));
}

} // namespace

BrandingService::BrandingService(QString cacheDir, QObject* parent)
    : BrandingService(std::move(cacheDir), defaultClientOptions(), parent) {}

BrandingService::BrandingService(QString cacheDir, HttpClientOptions options, QObject* parent)
    : QObject(parent), m_cacheDir(std::move(cacheDir)) {
    // Set after the caller's options are taken, so they override whatever was passed in. The https
    // test in resolveHttps sees only the first address; this setting keeps the redirects that
    // follow it to https as well.
    options.followRedirects = true;
    options.httpsOnlyRedirects = true;
    m_client = new HttpClient(std::move(options), this);
}

BrandingService::~BrandingService() {
    // The client is a child object, so QObject would delete it only after this class's own members
    // are gone. Closing it here happens while the service is still whole.
    m_client->close();
}

HttpClientOptions BrandingService::defaultClientOptions() {
    HttpClientOptions options;
    options.userAgent = SessionManager::userAgent();
    options.connectTimeout = kConnectTimeout;
    options.followRedirects = true;
    options.httpsOnlyRedirects = true;
    return options;
}

// ---- downloads ----

QCoro::Task<std::optional<QByteArray>> BrandingService::_getBytes(QUrl address, bool acceptJson, bool* truncated) {
    HttpRequest request;
    request.url = address.toEncoded();
    if (acceptJson)
        request.headers.append(qMakePair(QByteArray("accept"), QByteArray("application/json")));
    request.headTimeout = kResponseTimeout;
    request.bodyTimeout = kResponseTimeout;
    request.maxBodyBytes = kMaxDownload;
    request.truncateBody = true;
    const HttpResponse response = co_await m_client->send(std::move(request));
    // Written before the status test, so the caller learns of a cut body for any answer that
    // arrives. The pointer must stay valid across the await above; _getLogo points it at a local
    // in its own coroutine frame, which waits for this one.
    if (truncated)
        *truncated = response.truncated;
    if (response.status != 200)
        co_return std::nullopt;
    std::optional<QByteArray> body = response.body;
    co_return body;
}

QCoro::Task<std::optional<QByteArray>> BrandingService::_getLogo(QUrl address) {
    // An HTTP failure turns into "no logo" here, so a broken image address cannot fail the fetch
    // or enrichment that asked for it. No member is used once the download returns, which is why
    // there is no AliveGuard.
    try {
        bool truncated = false;
        auto bytes = co_await _getBytes(std::move(address), false, &truncated);
        // A logo cut at the download limit is no logo.
        if (!bytes || bytes->isEmpty() || truncated)
            co_return std::nullopt;
        co_return bytes;
    } catch (const HttpError& e) {
        qCDebug(lcBranding, "logo download failed: %s", e.what());
        co_return std::nullopt;
    }
}

// ---- fetch ----

QCoro::Task<Branding> BrandingService::fetch(QUrl server) {
    const AliveGuard alive(this);
    // An answer other than 200, or a manifest that cannot be used, gives none and leads to the
    // pages. An HttpError from the request is not caught, so an unreachable server ends the fetch
    // here without trying them.
    std::optional<Branding> manifest = co_await _manifest(server);
    if (!alive)
        throw HttpError(HttpError::Kind::cancelled, QStringLiteral("Client closed"));
    Branding branding;
    if (manifest) {
        branding = *manifest;
    } else {
        branding = co_await _scrape(server);
        if (!alive)
            throw HttpError(HttpError::Kind::cancelled, QStringLiteral("Client closed"));
    }
    branding.fetchedAt = QDateTime::currentDateTime();

    // A record that already carries logo bytes needs no download. When the address is refused or
    // the download gives nothing, the record keeps its logoUrl and is still saved and returned,
    // only without bytes.
    if (branding.logoUrl && !branding.logoBytes) {
        if (const auto address = resolveHttps(server, *branding.logoUrl)) {
            const auto logo = co_await _getLogo(*address);
            if (!alive)
                throw HttpError(HttpError::Kind::cancelled, QStringLiteral("Client closed"));
            if (logo)
                branding.logoBytes = logo;
        }
    }
    _save(branding);
    co_return branding;
}

QCoro::Task<std::optional<Branding>> BrandingService::_manifest(QUrl server) {
    // The leading slash makes this path replace the one in the server address: a base ending in
    // "/portal/" still asks for "/api/branding.json" at the root of the host.
    const QUrl address = server.resolved(QUrl(QStringLiteral("/api/branding.json")));
    auto bytes = co_await _getBytes(address, true);
    if (!bytes)
        co_return std::nullopt;
    // Decoded and parsed on the reader pool, like the pages.
    auto read = [bytes = std::move(*bytes), host = server.host()]() -> std::optional<Branding> {
        // Malformed UTF-8 becomes U+FFFD rather than failing the whole manifest.
        const BrandingJson document =
            parseBoundedJson<BrandingJson>(QString::fromUtf8(bytes).toStdString(), kOrderedJsonLimits)
                .value_or(BrandingJson());
        // Text that does not parse was replaced by a default JSON value, which is null and not an
        // object, so it takes this same way back to the pages as an array or a plain number does.
        if (!document.is_object()) {
            qCDebug(lcBranding, "the branding manifest is not a JSON object; reading the pages instead");
            return std::nullopt;
        }
        auto branding = Branding::fromJson(document, host);
        if (!branding) {
            qCDebug(lcBranding, "the branding manifest has values of the wrong kind; reading the pages instead");
            return std::nullopt;
        }
        branding->source = QStringLiteral("manifest");
        return branding;
    };
    std::optional<Branding> branding = co_await offLoop(std::move(read));
    co_return branding;
}

QCoro::Task<Branding> BrandingService::_scrape(QUrl server) {
    const AliveGuard alive(this);
    // Captures nothing, so it can still build the error when the service no longer exists.
    const auto gone = [] { return HttpError(HttpError::Kind::cancelled, QStringLiteral("Client closed")); };
    // Records whether the server showed anything of its own, as the values below are defaults that
    // would otherwise pass for a result. A title, a light variable or an answering login page sets
    // it; a logo or dark variables alone do not.
    bool found = false;
    QString appName = server.host();
    BrandPalette light = BrandPalette::defaultLight();
    BrandPalette dark = BrandPalette::defaultDark();
    std::optional<QString> logoUrl;

    auto page = co_await _getBytes(server.resolved(QUrl(QStringLiteral("/orvuupload/"))));
    if (!alive)
        throw gone();
    if (page) {
        // Pages and style sheets of up to 8 MiB are decoded and read on the reader pool, so the window keeps
        // painting.
        auto readPage = [bytes = std::move(*page)] {
            const QString page = QString::fromUtf8(bytes);
            return PageFacts{_firstGroup(PagePattern::title, page), _headerLogo(page),
                             _firstGroup(PagePattern::styleSheet, page)};
        };
        // The job owns the page bytes and calls static functions only, so it does not depend on
        // the service while it runs on another thread.
        const PageFacts facts = co_await offLoop(std::move(readPage));
        if (!alive)
            throw gone();
        if (facts.title) {
            appName = _unescape(*facts.title);
            found = true;
        }
        logoUrl = facts.logo;
        // The fallback path is tried only when the upload page answered but no style sheet link
        // was found in it. Without that page no style sheet is requested, and both palettes keep
        // their defaults.
        const QString sheetLink = facts.styleSheet.value_or(QStringLiteral("/css/public_upload.css"));
        // Resolved against the server, as the portal's own links are.
        if (const auto sheetAddress = resolveHttps(server, sheetLink)) {
            auto sheet = co_await _getBytes(*sheetAddress);
            if (!alive)
                throw gone();
            if (sheet) {
                auto readSheet = [bytes = std::move(*sheet)] { return CssThemeVars::parse(QString::fromUtf8(bytes)); };
                const CssThemeVars vars = co_await offLoop(std::move(readSheet));
                if (!alive)
                    throw gone();
                // Each theme is judged by itself: a sheet with light variables only changes the
                // light palette and leaves the dark one at its default. Within a theme, variables
                // the sheet lacks also come from the default.
                if (!vars.light.isEmpty()) {
                    light = CssThemeVars::toPalette(vars.light, BrandPalette::defaultLight());
                    found = true;
                }
                if (!vars.dark.isEmpty())
                    dark = CssThemeVars::toPalette(vars.dark, BrandPalette::defaultDark());
            }
        }
    }

    QString loginTitle = QStringLiteral("Sign in");
    auto login = co_await _getBytes(server.resolved(QUrl(QStringLiteral("/login.php"))));
    if (!alive)
        throw gone();
    if (login) {
        found = true;
        auto readLogin = [bytes = std::move(*login)] {
            return _firstGroup(PagePattern::heading, QString::fromUtf8(bytes));
        };
        const auto heading = co_await offLoop(std::move(readLogin));
        if (!alive)
            throw gone();
        if (heading) {
            const QString text = _unescape(*heading);
            if (!text.isEmpty())
                loginTitle = text;
        }
    }
    // If the upload page and the login page both answer 404, nothing was found and the fetch
    // fails. If the login page alone answers, the record is valid, with the host as its name and
    // the default palettes.
    if (!found)
        throw HttpError(HttpError::Kind::protocol, QStringLiteral("No branding found on server"));

    Branding branding;
    branding.host = server.host();
    branding.appName = appName;
    branding.loginTitle = loginTitle;
    branding.light = light;
    branding.dark = dark;
    branding.source = QStringLiteral("scraped");
    branding.logoUrl = logoUrl;
    co_return branding;
}

// ---- page reading ----

std::optional<QString> BrandingService::_firstGroup(PagePattern pattern, const QString& text) {
    return scanPage(pattern, text);
}

std::optional<QString> BrandingService::_headerLogo(const QString& page) {
    // The second pattern is tried only when the first finds nothing, so a match of the first wins
    // even if the other kind stands earlier in the page.
    if (auto logo = _firstGroup(PagePattern::logoClassFirst, page))
        return logo;
    return _firstGroup(PagePattern::logoSrcFirst, page);
}

QString BrandingService::_unescape(const QString& text) {
    static const std::pair<QLatin1String, QChar> references[] = {
        {QLatin1String("&amp;"), u'&'},  {QLatin1String("&lt;"), u'<'},    {QLatin1String("&gt;"), u'>'},
        {QLatin1String("&quot;"), u'"'}, {QLatin1String("&#039;"), u'\''}, {QLatin1String("&#39;"), u'\''},
    };
    QString out;
    out.reserve(text.size());
    // One pass: what a reference turns into is never read again.
    for (qsizetype i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == u'&') {
            for (const auto& [reference, character] : references) {
                // Near the end of the text mid() returns a shorter piece, which simply does not
                // match. An "&" that starts none of these references is copied as it is.
                // "&amp;lt;" becomes "&lt;" and not "<", because reading goes on after the whole
                // "&amp;".
                if (QStringView(text).mid(i, reference.size()) == reference) {
                    out.append(character);
                    i += reference.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out.append(text[i++]);
    }
    // Trimmed after the replacements, so a title of nothing but white space comes out empty; the
    // login heading relies on this to keep its default text.
    return out.trimmed();
}

// ---- after sign-in ----

QCoro::Task<Branding> BrandingService::enrichFromPortal(Branding branding, QByteArray page, QUrl server) {
    const AliveGuard alive(this);
    Branding result = branding;
    auto readPage = [bytes = std::move(page)] {
        const QString page = QString::fromUtf8(bytes); // malformed sequences become U+FFFD
        return PageFacts{_firstGroup(PagePattern::title, page), _headerLogo(page), std::nullopt};
    };
    const PageFacts facts = co_await offLoop(std::move(readPage));
    if (!alive)
        throw HttpError(HttpError::Kind::cancelled, QStringLiteral("Client closed"));
    if (facts.title)
        result = result.copyWith({.dashboardTitle = _unescape(*facts.title)});

    // A reference into `facts`, which lives in the coroutine frame and so stays valid over the
    // download below.
    const auto& logo = facts.logo;
    // Compares the address as written in the page, before it is resolved, because that is also the
    // form stored in logoUrl. The same text means no new download.
    if (logo && logo != branding.logoUrl) {
        if (const auto address = resolveHttps(server, *logo)) {
            const auto bytes = co_await _getLogo(*address);
            if (!alive)
                throw HttpError(HttpError::Kind::cancelled, QStringLiteral("Client closed"));
            // Bytes and address change together. If the download fails, the old pair stays, and
            // since the stored address still differs, a later call tries again.
            if (bytes)
                result = result.copyWith({.logoBytes = *bytes, .logoUrl = *logo});
        }
    }
    if (result == branding)
        co_return branding;
    _save(result);
    co_return result;
}

// ---- cache ----

std::optional<QString> BrandingService::_cacheName(const QString& host) {
    if (host.isEmpty() || host.size() > 253)
        return std::nullopt;
    // "::1" becomes "__1". At least one ":" is present, so the name holds a "_" and can be neither
    // "." nor "..". A zone suffix such as "%1" is refused because of its "%".
    if (host.contains(u':')) {
        // An IPv6 address: hexadecimal digits, ":" and "." (an embedded IPv4 address) only.
        QString name;
        for (QChar c : host.toLower()) {
            if (c == u':')
                name.append(u'_');
            else if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || c == u'.')
                name.append(c);
            else
                return std::nullopt;
        }
        return name;
    }
    // Names outside ASCII are turned into their ACE form, so "Bücher" gives "xn--bcher-kva" and
    // upper and lower case share one cache file. The length is tested again because this form can
    // be longer than the input.
    const QString ace = QString::fromLatin1(QUrl::toAce(host)).toLower();
    if (ace.isEmpty() || ace.size() > 253)
        return std::nullopt;
    for (const QStringView label : QStringView(ace).split(u'.')) {
        // No empty label: neither "." nor ".." nor a leading dot can name a file.
        if (label.isEmpty())
            return std::nullopt;
        for (QChar c : label) {
            if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_'))
                return std::nullopt;
        }
    }
    return ace;
}

std::optional<QString> BrandingService::_jsonFile(const QString& host) const {
    const auto name = _cacheName(host);
    if (!name)
        return std::nullopt;
    return m_cacheDir + u'/' + *name + QStringLiteral(".json");
}

std::optional<QString> BrandingService::_logoFile(const QString& host) const {
    const auto name = _cacheName(host);
    if (!name)
        return std::nullopt;
    return m_cacheDir + u'/' + *name + QStringLiteral(".logo");
}

std::optional<Branding> BrandingService::cached(const QString& host) const {
    const auto jsonFile = _jsonFile(host);
    if (!jsonFile || !QFile::exists(*jsonFile))
        return std::nullopt;
    const auto bytes = readSmallFile(*jsonFile, kMaxCacheJson);
    if (!bytes) {
        qCDebug(lcBranding, "the cached branding of a host is unreadable");
        return std::nullopt;
    }
    const BrandingJson document =
        parseBoundedJson<BrandingJson>(bytes->toStdString(), kOrderedJsonLimits).value_or(BrandingJson());
    auto branding = Branding::fromJson(document, host);
    if (!branding) {
        qCDebug(lcBranding, "the cached branding of a host is not a branding record");
        return std::nullopt;
    }
    branding->source = QStringLiteral("cached");
    // Safe to dereference: _logoFile builds on the same _cacheName result that _jsonFile has just
    // obtained for this host. A logo that is missing, empty or too large leaves the record usable
    // without one.
    const QString logoFile = *_logoFile(host);
    if (QFile::exists(logoFile)) {
        if (auto logo = readSmallFile(logoFile, kMaxDownload); logo && !logo->isEmpty())
            branding->logoBytes = std::move(logo);
    }
    return branding;
}

void BrandingService::_save(const Branding& branding) const {
    // The cache only spares the next start a fetch: a cache that cannot be written (full disk, read-only
    // folder, a host name that cannot name a file) is logged, and the fetched look is used all the same.
    try {
        const auto jsonFile = _jsonFile(branding.host);
        if (!jsonFile)
            throw MessageError(QStringLiteral("Could not save the branding cache: the host name cannot name a file"));
        if (!QDir().mkpath(m_cacheDir))
            throw MessageError(QStringLiteral("Could not save the branding cache: cannot create %1").arg(m_cacheDir));
        // The record goes first; if writing it throws, the logo is not attempted. Both names come
        // from the record's own host, so cached() finds them only when asked for that same host.
        writeWhole(*jsonFile, QByteArray::fromStdString(branding.toJson().dump()));
        // A record without a logo leaves an older logo file in place.
        if (branding.logoBytes)
            writeWhole(*_logoFile(branding.host), *branding.logoBytes);
    } catch (const MessageError& e) {
        qCWarning(lcBranding).noquote() << e.message();
    }
}

} // namespace loftbay
