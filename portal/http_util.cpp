/*
 * Small helpers for reading requests and writing JSON answers. Both error senders go through
 * sendJson, which serializes with jsonText, so an error message holding invalid UTF-8 cannot make
 * an answer throw.
 */
#include "http_util.h"

#include <httplib.h>

namespace loftbay::portal {

std::string jsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void sendJson(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
    res.status = status;
    res.set_content(jsonText(body), kJsonType);
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, status, {{"error", message}});
}

void sendActionError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, status, {{"ok", false}, {"error", message}});
}

std::optional<nlohmann::json> parseJsonObject(const std::string& body) {
    // With exceptions turned off, malformed text yields a discarded value, tested below together
    // with valid JSON that is not an object.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// The first match across all Cookie headers wins, and names compare case-sensitively. An absent
// cookie and one with an empty value both return an empty string.
std::string cookieValue(const httplib::Request& req, std::string_view name) {
    auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    };
    size_t headers = req.get_header_value_count("Cookie");
    for (size_t h = 0; h < headers; ++h) {
        std::string line = req.get_header_value("Cookie", h);
        std::string_view rest(line);
        while (!rest.empty()) {
            size_t end = rest.find(';');
            std::string_view pair = trim(rest.substr(0, end));
            // npos + 1 would wrap to 0 and repeat the same text forever, so the last pair empties
            // rest explicitly.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            size_t eq = pair.find('=');
            if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name)
                continue;
            std::string_view value = trim(pair.substr(eq + 1));
            // The size test keeps a lone quote from counting as both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return {};
}

} // namespace loftbay::portal
