#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace loftbay::portal {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kSessionCookie = "upload_auth";

// JSON text that never throws: bytes that are not UTF-8 are replaced.
std::string jsonText(const nlohmann::ordered_json& value);

void sendJson(httplib::Response& res, int status, const nlohmann::ordered_json& body);
// {"error": message}
void sendError(httplib::Response& res, int status, const std::string& message);
// {"ok": false, "error": message}, the refusal of a portal action.
void sendActionError(httplib::Response& res, int status, const std::string& message);

// The request body as a JSON object, or none when it is not one.
std::optional<nlohmann::json> parseJsonObject(const std::string& body);

// Value of one cookie of the request's "Cookie" headers; empty when absent.
std::string cookieValue(const httplib::Request& req, std::string_view name);

} // namespace loftbay::portal
