/*
 * Turns a server's look into ordered JSON and back, and supplies the built-in light and dark
 * colours. One table of keys and member pointers drives both palette directions, so writing and
 * reading always agree on the keys. Reading is lenient inside a palette, where a bad colour keeps
 * its fallback, but strict around it, where a text or palette of the wrong kind rejects the whole
 * record through a private exception. Logo bytes are not written, and the host is written but not
 * read back, so a round trip needs both from elsewhere.
 */
#include "domain/branding.h"

#include "domain/css_color.h"
#include "domain/local_time.h"

namespace loftbay {

using Json = nlohmann::ordered_json;

BrandPalette BrandPalette::defaultLight() {
    return {
        .header_bg = 0xFF1F2A3C,
        .header_text = 0xFFFFFFFF,
        .primary = 0xFF1F6F8B,
        .primary_hover = 0xFF17566C,
        .accent = 0xFF2CB1A4,
        .accent_hover = 0xFF249688,
        .bg_primary = 0xFFF2F4F7,
        .bg_secondary = 0xFFFFFFFF,
        .text_primary = 0xFF1E2430,
        .text_secondary = 0xFF5B6473,
        .text_tertiary = 0xFF98A1AE,
        .border = 0xFFE1E5EB,
        .upload_area_bg = 0xFFF0F6F8,
        .upload_area_border = 0xFF1F6F8B,
        .file_card_bg = 0xFFF7F9FB,
        .folder_bg_start = 0xFFE6F4F2,
        .folder_bg_end = 0xFFD2ECE8,
        .folder_border = 0xFF2CB1A4,
        .folder_accent = 0xFF1F8F84,
    };
}

BrandPalette BrandPalette::defaultDark() {
    return {
        .header_bg = 0xFF141B26,
        .header_text = 0xFFE4E8EE,
        .primary = 0xFF2A7D9C,
        .primary_hover = 0xFF21647D,
        .accent = 0xFF1F8F84,
        .accent_hover = 0xFF197A70,
        .bg_primary = 0xFF171B22,
        .bg_secondary = 0xFF222833,
        .text_primary = 0xFFE4E8EE,
        .text_secondary = 0xFFA3ACBA,
        .text_tertiary = 0xFF6F7886,
        .border = 0xFF353D4A,
        .upload_area_bg = 0xFF1C2230,
        .upload_area_border = 0xFF3C8DAA,
        .file_card_bg = 0xFF293040,
        .folder_bg_start = 0xFF1F3A38,
        .folder_bg_end = 0xFF183230,
        .folder_border = 0xFF1F8F84,
        .folder_accent = 0xFF176D65,
    };
}

// A colour added to the struct needs an entry here too; without one it is left out of the JSON and
// keeps the fallback on reading, with no error. The table is static, so the returned span stays
// valid after the call.
std::span<const BrandPalette::Field> BrandPalette::fields() {
    static const Field table[] = {
        {"header_bg", &BrandPalette::header_bg},
        {"header_text", &BrandPalette::header_text},
        {"primary", &BrandPalette::primary},
        {"primary_hover", &BrandPalette::primary_hover},
        {"accent", &BrandPalette::accent},
        {"accent_hover", &BrandPalette::accent_hover},
        {"bg_primary", &BrandPalette::bg_primary},
        {"bg_secondary", &BrandPalette::bg_secondary},
        {"text_primary", &BrandPalette::text_primary},
        {"text_secondary", &BrandPalette::text_secondary},
        {"text_tertiary", &BrandPalette::text_tertiary},
        {"border", &BrandPalette::border},
        {"upload_area_bg", &BrandPalette::upload_area_bg},
        {"upload_area_border", &BrandPalette::upload_area_border},
        {"file_card_bg", &BrandPalette::file_card_bg},
        {"folder_bg_start", &BrandPalette::folder_bg_start},
        {"folder_bg_end", &BrandPalette::folder_bg_end},
        {"folder_border", &BrandPalette::folder_border},
        {"folder_accent", &BrandPalette::folder_accent},
    };
    return table;
}

Json BrandPalette::toJson() const {
    Json object = Json::object();
    for (const Field& field : fields())
        object[field.key] = this->*field.member;
    return object;
}

// Starts from a full copy of the fallback and overwrites only what reads well, so each key
// succeeds or fails alone and the result has no unset colour. Keys outside the table are ignored.
BrandPalette BrandPalette::fromJson(const Json& object, const BrandPalette& fallback) {
    BrandPalette palette = fallback;
    if (!object.is_object())
        return palette;
    for (const Field& field : fields()) {
        const auto it = object.find(field.key);
        if (it == object.end())
            continue;
        // The library keeps signed and unsigned integers as separate kinds, so both are asked for.
        // A float such as 1.0 is neither, nor a string, and leaves the fallback.
        if (it->is_number_unsigned() || it->is_number_integer()) {
            // A negative or too large integer is no colour.
            if (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) {
                // Compared in 64 bits before narrowing: 4294967296 is refused here, while a direct
                // cast to 32 bits would turn it into 0, a fully transparent black.
                const auto value = it->get<std::uint64_t>();
                if (value <= 0xFFFFFFFFu)
                    palette.*field.member = quint32(value);
            }
        } else if (it->is_string()) {
            // Text that does not parse as a colour gives nothing and leaves the fallback;
            // "#1f6f8b" becomes 0xFF1F6F8B.
            if (const auto color = parseCssColor(QString::fromStdString(it->get<std::string>())))
                palette.*field.member = *color;
        }
    }
    return palette;
}

// An empty optional in the changes means "leave as it is", so this can replace a logo, its address
// or the fetch time but cannot clear them. An empty string is still a value and does overwrite.
Branding Branding::copyWith(const Changes& changes) const {
    Branding next = *this;
    if (changes.dashboardTitle)
        next.dashboardTitle = *changes.dashboardTitle;
    if (changes.fetchedAt)
        next.fetchedAt = changes.fetchedAt;
    if (changes.logoBytes)
        next.logoBytes = changes.logoBytes;
    if (changes.logoUrl)
        next.logoUrl = changes.logoUrl;
    if (changes.source)
        next.source = *changes.source;
    return next;
}

Json Branding::toJson() const {
    Json object = Json::object();
    object["host"] = host.toStdString();
    object["app_name"] = appName.toStdString();
    object["login_title"] = loginTitle.toStdString();
    object["dashboard_title"] = dashboardTitle.toStdString();
    object["light"] = light.toJson();
    object["dark"] = dark.toJson();
    object["source"] = source.toStdString();
    // Absent values are written as null instead of being dropped, so every record has the same
    // keys; fromJson reads null as absent.
    object["logo_url"] = logoUrl ? Json(logoUrl->toStdString()) : Json(nullptr);
    object["fetched_at"] = fetchedAt ? Json(toLocalIsoText(*fetchedAt).toStdString()) : Json(nullptr);
    return object;
}

namespace {

// Thrown inside fromJson when a value has the wrong kind; never leaves it.
struct WrongKind {};

// Missing and null both give nothing, and any other kind than text throws. An empty string counts
// as present, so the caller's value_or does not replace it.
std::optional<QString> textOrNone(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw WrongKind{};
    return QString::fromStdString(it->get<std::string>());
}

// The empty object makes BrandPalette::fromJson return its fallback unchanged. The kind is checked
// here because that function would quietly accept an array or a number as an empty palette.
Json objectOrEmpty(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return Json::object();
    if (!it->is_object())
        throw WrongKind{};
    return *it;
}

} // namespace

std::optional<Branding> Branding::fromJson(const Json& object, const QString& host) {
    if (!object.is_object())
        return std::nullopt;
    try {
        Branding branding;
        branding.host = host;
        branding.appName = textOrNone(object, "app_name").value_or(host);
        // The fallback is the member's own initial value, so the default titles are kept in one
        // place, the struct.
        branding.loginTitle = textOrNone(object, "login_title").value_or(branding.loginTitle);
        branding.dashboardTitle = textOrNone(object, "dashboard_title").value_or(branding.dashboardTitle);
        branding.light = BrandPalette::fromJson(objectOrEmpty(object, "light"), BrandPalette::defaultLight());
        branding.dark = BrandPalette::fromJson(objectOrEmpty(object, "dark"), BrandPalette::defaultDark());
        branding.source = textOrNone(object, "source").value_or(QStringLiteral("manifest"));
        branding.logoUrl = textOrNone(object, "logo_url");
        const auto fetched = object.find("fetched_at");
        // Unlike the texts above, a fetch time of the wrong kind does not reject the record; it
        // only stays unset.
        if (fetched != object.end() && fetched->is_string())
            branding.fetchedAt = fromIsoText(QString::fromStdString(fetched->get<std::string>()));
        return branding;
    } catch (const WrongKind&) {
        return std::nullopt;
    }
}

} // namespace loftbay
