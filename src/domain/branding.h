#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

namespace loftbay {

// One brightness of a portal's colours, every colour a 32-bit ARGB value. Fields carry the names of their
// JSON keys.
struct BrandPalette {
    quint32 header_bg = 0;
    quint32 header_text = 0;
    quint32 primary = 0;
    quint32 primary_hover = 0;
    quint32 accent = 0;
    quint32 accent_hover = 0;
    quint32 bg_primary = 0;
    quint32 bg_secondary = 0;
    quint32 text_primary = 0;
    quint32 text_secondary = 0;
    quint32 text_tertiary = 0;
    quint32 border = 0;
    quint32 upload_area_bg = 0;
    quint32 upload_area_border = 0;
    quint32 file_card_bg = 0;
    quint32 folder_bg_start = 0;
    quint32 folder_bg_end = 0;
    quint32 folder_border = 0;
    quint32 folder_accent = 0;

    static BrandPalette defaultLight();
    static BrandPalette defaultDark();

    // One field: its JSON key and where it lives. In the order the JSON form writes them.
    struct Field {
        const char* key;
        quint32 BrandPalette::*member;
    };
    static std::span<const Field> fields();

    // Every field as a JSON integer, in the order of fields().
    nlohmann::ordered_json toJson() const;
    // Each field from an integer (0 to 0xFFFFFFFF) or a CSS colour text; anything else, or a key that is
    // missing, keeps the fallback's value. A value that is not an object counts as an empty one.
    static BrandPalette fromJson(const nlohmann::ordered_json& object, const BrandPalette& fallback);

    bool operator==(const BrandPalette&) const = default;
};

// One server's look: names, colours for light and dark, and its logo.
struct Branding {
    QString host{}; // the server's host name, without scheme or port; names the cache files
    QString appName = QStringLiteral("Loftbay");
    QString loginTitle = QStringLiteral("Sign in");
    QString dashboardTitle = QStringLiteral("File Upload Dashboard");
    BrandPalette light = BrandPalette::defaultLight();
    BrandPalette dark = BrandPalette::defaultDark();
    QString source = QStringLiteral("generic"); // "generic", "manifest", "scraped" or "cached"
    std::optional<QString> logoUrl{};           // as the portal gives it; may be relative to the server
    std::optional<QByteArray> logoBytes{};      // never in the JSON form; the cache keeps it in a file of its own
    std::optional<QDateTime> fetchedAt{};

    struct Changes {
        std::optional<QString> dashboardTitle{};
        std::optional<QDateTime> fetchedAt{};
        std::optional<QByteArray> logoBytes{};
        std::optional<QString> logoUrl{};
        std::optional<QString> source{};
    };
    Branding copyWith(const Changes& changes) const;

    // The built-in look.
    static Branding defaults() { return {}; }

    // "host", "app_name", "login_title", "dashboard_title", "light", "dark", "source", "logo_url",
    // "fetched_at", in that order.
    nlohmann::ordered_json toJson() const;
    // `host` always comes from the argument. Missing or null names, titles and source take their defaults
    // (the host for "app_name", "manifest" for "source"); missing palettes the default ones. None when the
    // value is not an object or a name, title, source, logo address or palette has the wrong kind.
    static std::optional<Branding> fromJson(const nlohmann::ordered_json& object, const QString& host);

    bool operator==(const Branding&) const = default;
};

} // namespace loftbay
