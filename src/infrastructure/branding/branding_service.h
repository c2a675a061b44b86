#pragma once

#include "domain/branding.h"
#include "infrastructure/branding/page_scan.h"
#include "infrastructure/http/http_client.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <optional>

namespace loftbay {

// Obtains a server's look: its branding manifest when it publishes one, else what its public pages and
// style sheet show; keeps the result per host in a cache folder (a JSON file and a logo file). Its requests
// go through an HTTP client of its own and never carry cookies.
//
// Everything it reads comes from a server the user typed: every download stops at kMaxDownload bytes, only
// https addresses are fetched, and cache file names are built from a checked host name only. Logo bytes are
// kept as they came; decoding them (with size limits) is the logo view's business.
class BrandingService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxDownload = 8 * 1024 * 1024;
    static constexpr std::chrono::seconds kConnectTimeout{15};
    static constexpr std::chrono::seconds kResponseTimeout{20};

    // `cacheDir` is created when the first record is saved.
    explicit BrandingService(QString cacheDir, QObject* parent = nullptr);
    // With the client options given (tests); redirects are always followed, to https only.
    BrandingService(QString cacheDir, HttpClientOptions options, QObject* parent = nullptr);
    ~BrandingService() override;

    static HttpClientOptions defaultClientOptions();
    const QString& cacheDir() const { return m_cacheDir; }

    // A fresh record for the server (an https base address), saved to the cache. Throws HttpError when the
    // server cannot be reached or shows no branding at all ("No branding found on server"), and MessageError
    // when the cache cannot be written.
    QCoro::Task<Branding> fetch(QUrl server);
    // The cached record with source "cached" and its logo, or none; never throws.
    std::optional<Branding> cached(const QString& host) const;
    // The record improved from the signed-in start page: its title becomes the dashboard title, its header
    // logo replaces the logo. Saved when anything changed; returned unchanged (and nothing written) otherwise.
    // Logo problems are ignored; a failure to write the cache throws MessageError.
    // `page` is the page as it came (UTF-8); it is decoded and read on the reader pool.
    QCoro::Task<Branding> enrichFromPortal(Branding branding, QByteArray page, QUrl server);

    // The pieces, open for tests.
    QCoro::Task<std::optional<Branding>> _manifest(QUrl server);
    QCoro::Task<Branding> _scrape(QUrl server);
    static std::optional<QString> _headerLogo(const QString& page);
    static std::optional<QString> _firstGroup(PagePattern pattern, const QString& text);
    static QString _unescape(const QString& text);
    // The body of a 200 answer (cut at kMaxDownload), or none for any other status. Throws HttpError.
    QCoro::Task<std::optional<QByteArray>> _getBytes(QUrl address, bool acceptJson = false, bool* truncated = nullptr);
    // A logo of at least one byte that came back whole, or none; never throws.
    QCoro::Task<std::optional<QByteArray>> _getLogo(QUrl address);
    // Saves the record and its logo in the cache; a failure is logged, never thrown.
    void _save(const Branding& branding) const;
    // None when the host cannot name a file.
    std::optional<QString> _jsonFile(const QString& host) const;
    std::optional<QString> _logoFile(const QString& host) const;
    // The host as it names cache files: lower-case ASCII letters, digits, "-", "_" and "." in non-empty
    // labels (IPv6 addresses with "_" for ":"), or none.
    static std::optional<QString> _cacheName(const QString& host);

private:
    QString m_cacheDir;
    HttpClient* m_client;
};

} // namespace loftbay
