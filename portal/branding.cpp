/*
 * Serves the portal's look: a JSON manifest, a public upload page, a style sheet and logo images,
 * all driven by BrandingSettings. fromJson checks the configuration and throws
 * std::invalid_argument on a bad value, so the page and style sheet builders can rely on checked
 * text. The route handlers and serveBrandingAsset fetch the settings from the BrandingBook once
 * per request and work on that local value until the answer is complete. Text placed into HTML
 * goes through escapeHtml, while CSS variables are written as they are and depend on the checks in
 * readVariables.
 */
#include "branding.h"

#include "exchange.h"
#include "http_util.h"
#include "routes.h"

#include <fstream>
#include <httplib.h>
#include <sstream>
#include <stdexcept>

namespace loftbay::portal {

namespace {

using nlohmann::json;

// The manifest names colours by the client's palette keys; the style sheet by these variables.
const std::pair<const char*, const char*> kPaletteVariables[] = {
    {"header_bg", "header-bg"},           {"header_text", "header-text"},
    {"primary", "button-primary"},        {"primary_hover", "button-primary-hover"},
    {"accent", "button-warning"},         {"accent_hover", "button-warning-hover"},
    {"bg_primary", "bg-primary"},         {"bg_secondary", "bg-secondary"},
    {"text_primary", "text-primary"},     {"text_secondary", "text-secondary"},
    {"text_tertiary", "text-tertiary"},   {"border", "border-color"},
    {"upload_area_bg", "upload-area-bg"}, {"upload_area_border", "upload-area-border"},
    {"file_card_bg", "file-card-bg"},     {"folder_bg_start", "folder-bg-start"},
    {"folder_bg_end", "folder-bg-end"},   {"folder_border", "folder-border"},
    {"folder_accent", "folder-accent"},
};

// Builds messages such as "branding.logo_path must be a string". Being noreturn, it ends the
// caller's path, so the readers need no return after it.
[[noreturn]] void bad(const std::string& key, const std::string& what) {
    throw std::invalid_argument("branding." + key + " " + what);
}

// A missing key and an explicit null both leave the target as it was, so the default in
// BrandingSettings stands. Any other non-boolean, including 0 or "true", throws.
void readBool(const json& object, const char* key, bool& target) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_boolean())
        bad(key, "must be a boolean");
    target = it->get<bool>();
}

// Follows the same rule as readBool: missing or null keeps the default, a wrong type throws.
void readText(const json& object, const char* key, std::string& target) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_string())
        bad(key, "must be a string");
    target = it->get<std::string>();
}

// Paths the portal serves: absolute, no query, no parent steps.
void readServedPath(const json& object, const char* key, std::string& target) {
    // The check runs on the target after reading, so a default is tested as well, and an empty
    // path passes. "/img/logo.png" is accepted; "logo.png", "/a?v=1" and "/a/../b" are refused.
    // The search for ".." is plain text, so "/a..b.png" is refused too.
    readText(object, key, target);
    if (!target.empty() && (target.front() != '/' || target.find_first_of("?#\\") != std::string::npos ||
                            target.find("..") != std::string::npos))
        bad(key, "must be an absolute path without query or '..'");
}

// Names are given without the leading "--", which block adds. A missing or null key gives an empty
// list, and the pairs come out sorted by name because json keeps its objects sorted.
std::vector<std::pair<std::string, std::string>> readVariables(const json& object, const char* key) {
    std::vector<std::pair<std::string, std::string>> out;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return out;
    if (!it->is_object())
        bad(key, "must be an object of CSS variable names and values");
    for (const auto& [name, value] : it->items()) {
        // block writes both texts unescaped, so a ';' or a brace would end the declaration or the
        // rule early. A colon is refused in names only, since it separates name from value.
        if (!value.is_string() || name.find_first_of(":;{}") != std::string::npos ||
            value.get<std::string>().find_first_of(";{}") != std::string::npos)
            bad(std::string(key) + "." + name, "must be a CSS value text");
        out.emplace_back(name, value.get<std::string>());
    }
    return out;
}

// Returns nullopt when the file cannot be opened; an empty file gives an empty string instead.
// Binary mode keeps image bytes unchanged on platforms that translate line ends.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One pair of "header-bg" and "#fff" under the selector ":root" becomes a rule with the single
// line "--header-bg: #fff;". An empty list still yields a rule without declarations.
std::string block(const std::string& selector, const std::vector<std::pair<std::string, std::string>>& vars) {
    std::string out = selector + " {\n";
    for (const auto& [name, value] : vars)
        out += "  --" + name + ": " + value + ";\n";
    return out + "}\n";
}

std::string styleSheetText(const BrandingSettings& s) {
    std::string css = "/* Public upload pages */\n";
    css += block(":root[data-theme=\"light\"]", s.light);
    // The light rule is written even when it is empty; the dark one appears only when variables
    // were configured for it.
    if (!s.dark.empty())
        css += block(":root[data-theme=\"dark\"]", s.dark);
    css += "body { margin: 0; font-family: sans-serif; background: var(--bg-primary); color: var(--text-primary); }\n"
           ".site-header { display: flex; align-items: center; gap: 12px; padding: 12px 24px; "
           "background: var(--header-bg); color: var(--header-text); }\n"
           ".header-logo { height: 40px; }\n";
    return css;
}

// An empty path means no logo and yields no tag. The flag changes only the attribute order:
// uploadPage puts the class first, startPage the source.
std::string logoTag(const std::string& path, bool classFirst) {
    if (path.empty())
        return {};
    const std::string src = "src=\"" + escapeHtml(path) + "\"";
    return classFirst ? "<img class=\"header-logo\" alt=\"\" " + src + ">"
                      : "<img " + src + " alt=\"\" class=\"header-logo\">";
}

std::string uploadPage(const BrandingSettings& s, const std::string& host) {
    // A configured link takes precedence over the served path. Only the first "{origin}" is
    // replaced, and 8 is the length of that marker. The host is inserted before escapeHtml runs on
    // the link, so it is escaped along with the rest.
    std::string link = s.styleSheetLink.empty() ? s.styleSheetPath : s.styleSheetLink;
    if (auto at = link.find("{origin}"); at != std::string::npos)
        link.replace(at, 8, "https://" + host);
    return "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"light\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<title>" +
           escapeHtml(s.appName) +
           "</title>\n"
           "<link rel=\"icon\" href=\"/favicon.ico\">\n"
           "<link rel=\"stylesheet\" href=\"" +
           escapeHtml(link) +
           "\">\n</head>\n<body>\n"
           "<header class=\"site-header\">" +
           logoTag(s.logoFile.empty() ? std::string() : s.logoPath, true) + "<span>" + escapeHtml(s.appName) +
           "</span></header>\n"
           "<main><p>Drop files here to send them to us.</p></main>\n</body>\n</html>\n";
}

void notFound(httplib::Response& res) {
    sendError(res, 404, "Not found");
}

} // namespace

// Works through the input once, so the '&' of an entity it has just written is not escaped again.
// Both quote characters are replaced, which lets the result stand inside an attribute with either
// kind of quote.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#039;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A null object gives the defaults, while any other non-object throws. Relative logo files are
// resolved against baseDir.
BrandingSettings BrandingSettings::fromJson(const json& object, const std::filesystem::path& baseDir) {
    BrandingSettings s;
    if (object.is_null())
        return s;
    if (!object.is_object())
        throw std::invalid_argument("branding must be an object");
    readBool(object, "manifest", s.manifest);
    readBool(object, "upload_page", s.uploadPage);
    readBool(object, "login_page", s.loginPage);
    readBool(object, "style_sheet", s.styleSheet);
    readText(object, "app_name", s.appName);
    readText(object, "login_title", s.loginTitle);
    readText(object, "dashboard_title", s.dashboardTitle);
    readServedPath(object, "style_sheet_path", s.styleSheetPath);
    readText(object, "style_sheet_link", s.styleSheetLink);
    readServedPath(object, "logo_path", s.logoPath);
    readServedPath(object, "dashboard_logo_path", s.dashboardLogoPath);
    std::string logo, dashboardLogo;
    readText(object, "logo_file", logo);
    readText(object, "dashboard_logo_file", dashboardLogo);
    // Each pair links the configured text with the field it fills, and comparing the pointer with
    // &logo tells which key to name in the error.
    for (auto [text, target] : {std::pair{&logo, &s.logoFile}, std::pair{&dashboardLogo, &s.dashboardLogoFile}}) {
        if (text->empty())
            continue;
        *target = std::filesystem::path(*text).is_absolute() ? std::filesystem::path(*text) : baseDir / *text;
        // The file is read here only to report a bad path while the configuration is loaded. The
        // bytes are dropped, and serveBrandingAsset reads the file again for each request.
        if (!readFile(*target))
            bad(text == &logo ? "logo_file" : "dashboard_logo_file", "cannot be read: " + target->string());
    }
    s.light = readVariables(object, "light");
    s.dark = readVariables(object, "dark");
    return s;
}

// The handlers keep a plain pointer to the book, so the context behind it must outlive the routes.
// They call get() on each request instead of holding settings from registration time.
void addBrandingRoutes(Routes& routes) {
    BrandingBook* book = &routes.ctx().branding;
    routes.add("GET", "/api/branding.json", [book](Exchange& exchange) {
        const BrandingSettings s = book->get();
        if (!s.manifest)
            return notFound(exchange.res);
        nlohmann::ordered_json manifest{{"app_name", s.appName},
                                        {"login_title", s.loginTitle},
                                        {"dashboard_title", s.dashboardTitle},
                                        {"source", "portal"}};
        // logo_url is null when no logo file is set, so the client is not sent to a path without
        // an image.
        manifest["logo_url"] =
            s.logoFile.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.logoPath);
        for (const auto& [key, vars] : {std::pair{"light", &s.light}, std::pair{"dark", &s.dark}}) {
            nlohmann::ordered_json palette = nlohmann::ordered_json::object();
            // Translates variable names back to palette keys: a variable "button-primary" is sent
            // as "primary". Variables absent from the table are left out, and so are keys whose
            // variable is not configured. The table also sets the order of the keys.
            for (const auto& [paletteKey, variable] : kPaletteVariables) {
                for (const auto& [name, value] : *vars) {
                    if (name == variable)
                        palette[paletteKey] = value;
                }
            }
            manifest[key] = palette;
        }
        sendJson(exchange.res, 200, manifest);
    });
    routes.add("GET", "/orvuupload/", [book](Exchange& exchange) {
        const BrandingSettings s = book->get();
        if (!s.uploadPage)
            return notFound(exchange.res);
        exchange.res.status = 200;
        exchange.res.set_content(uploadPage(s, exchange.req.get_header_value("Host")), "text/html; charset=utf-8");
    });
}

// Returns true once the request has been answered, even with a 404, and false when the path is not
// a branding asset and the caller still has to deal with it.
bool serveBrandingAsset(BrandingBook& book, Exchange& exchange) {
    const BrandingSettings s = book.get();
    const std::string& path = exchange.req.path;
    httplib::Response& res = exchange.res;
    if (path == s.styleSheetPath) {
        // A disabled style sheet still claims its path, so the request ends here with a 404 and
        // does not fall through to the caller.
        if (!s.styleSheet)
            notFound(res);
        else
            res.set_content(styleSheetText(s), "text/css; charset=utf-8");
        return true;
    }
    // The dashboard logo falls back to the main logo for its path and its file separately. If both
    // share one path and both files are set, the first test below wins and logoFile is sent.
    const std::string dashboardPath = s.dashboardLogoPath.empty() ? s.logoPath : s.dashboardLogoPath;
    std::filesystem::path file;
    if (!s.logoFile.empty() && path == s.logoPath)
        file = s.logoFile;
    else if (path == dashboardPath && !(s.dashboardLogoFile.empty() && s.logoFile.empty()))
        file = s.dashboardLogoFile.empty() ? s.logoFile : s.dashboardLogoFile;
    else
        return false;
    auto bytes = readFile(file);
    // The file may have gone since fromJson checked it, in which case the answer is a 404.
    if (!bytes)
        notFound(res);
    else
        res.set_content(*bytes, "image/png");
    return true;
}

// Picks the logo path with the same fallback as serveBrandingAsset, so the two must change
// together or the tag would point at a path that is not served. Unlike uploadPage, it links the
// style sheet by its served path and ignores styleSheetLink.
std::string startPage(const BrandingSettings& s) {
    const std::string dashboardPath = s.dashboardLogoPath.empty() ? s.logoPath : s.dashboardLogoPath;
    const bool hasLogo = !s.dashboardLogoFile.empty() || !s.logoFile.empty();
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<title>" +
           escapeHtml(s.dashboardTitle) +
           "</title>\n"
           "<link rel=\"stylesheet\" href=\"" +
           escapeHtml(s.styleSheetPath) +
           "\">\n</head>\n<body>\n"
           "<header class=\"site-header\">" +
           logoTag(hasLogo ? dashboardPath : std::string(), false) + "<h1>" + escapeHtml(s.dashboardTitle) +
           "</h1></header>\n<main id=\"app\"></main>\n</body>\n</html>\n";
}

} // namespace loftbay::portal
