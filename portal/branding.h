#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace loftbay::portal {

class Routes;
class Exchange;

// How the portal presents itself to anonymous visitors: the branding manifest, the public upload page with
// its style sheet and logo, the sign-in page, and the signed-in start page. Each page can be switched off
// (it then answers 404), so that tests can offer a client every combination.
struct BrandingSettings {
    bool manifest = false;  // "/api/branding.json"
    bool uploadPage = true; // "/orvuupload/"
    bool loginPage = true;  // "/login.php"
    bool styleSheet = true; // the sheet at styleSheetPath
    std::string appName = "Upload Portal";
    std::string loginTitle = "Sign in";
    std::string dashboardTitle = "File Upload Dashboard";
    std::string styleSheetPath = "/css/public_upload.css"; // where the sheet is served
    // The href the upload page writes; empty: styleSheetPath. "{origin}" becomes https://<Host header>.
    std::string styleSheetLink;
    // Header logo of the public pages, and of the signed-in start page (empty: the same). Empty: no logo.
    std::string logoPath = "/images/logo.png";
    std::string dashboardLogoPath;
    std::filesystem::path logoFile;          // bytes served at logoPath; a built-in image when empty
    std::filesystem::path dashboardLogoFile; // at dashboardLogoPath; empty: logoFile
    // CSS custom properties (name without "--" -> value) of the light and dark ":root" blocks.
    std::vector<std::pair<std::string, std::string>> light;
    std::vector<std::pair<std::string, std::string>> dark;

    // Reads a seed's or control call's "branding" object; missing keys keep the defaults above, relative
    // logo files are taken from `baseDir`. Throws std::invalid_argument naming the offending key.
    static BrandingSettings fromJson(const nlohmann::json& object, const std::filesystem::path& baseDir);
};

// The settings in force, shared by every server thread; the control endpoint replaces them.
class BrandingBook {
public:
    // Relative logo files of later settings are taken from `baseDir` (the seed's folder).
    BrandingBook(BrandingSettings settings, std::filesystem::path baseDir)
        : m_baseDir(std::move(baseDir)), m_settings(std::move(settings)) {}
    const std::filesystem::path& baseDir() const { return m_baseDir; }
    BrandingSettings get() const {
        std::lock_guard lock(m_mutex);
        return m_settings;
    }
    void set(BrandingSettings settings) {
        std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
    }

private:
    const std::filesystem::path m_baseDir;
    mutable std::mutex m_mutex;
    BrandingSettings m_settings;
};

// "&", "<", ">", '"' and "'" as character references.
std::string escapeHtml(const std::string& text);

// Registers the fixed pages: the manifest, the upload page, the sign-in page.
void addBrandingRoutes(Routes& routes);
// Serves the style sheet and logos at their configured paths; false when the path is none of them.
bool serveBrandingAsset(BrandingBook& book, Exchange& exchange);
// The signed-in start page (GET /user_main.php without an action).
std::string startPage(const BrandingSettings& settings);

} // namespace loftbay::portal
