/*
 * Reads single members of a JSON body and checks names and folder paths, throwing ActionError with
 * status 400 on bad input. Lookups go through member(), which treats a missing key, a null and a
 * body that is no object alike as no value. The optional readers hand that back as nullopt; the
 * required ones call them and turn nullopt into an error.
 */
#include "action_args.h"

#include "names.h"
#include "routes.h"

namespace loftbay::portal {

namespace {

const nlohmann::json* member(const nlohmann::json& body, const char* key) {
    if (!body.is_object())
        return nullptr;
    auto it = body.find(key);
    // The pointer leads into body, so it holds only while body lives unchanged.
    return it == body.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

std::optional<std::string> optionalTextArg(const nlohmann::json& body, const char* key) {
    const nlohmann::json* value = member(body, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw ActionError(400, std::string(key) + " must be a string");
    return value->get<std::string>();
}

std::string textArg(const nlohmann::json& body, const char* key) {
    auto value = optionalTextArg(body, key);
    // An empty string counts as given; callers that need text test for it themselves.
    if (!value)
        throw ActionError(400, std::string(key) + " is required");
    return *value;
}

std::optional<std::int64_t> optionalIntArg(const nlohmann::json& body, const char* key, std::int64_t low,
                                           std::int64_t high) {
    const nlohmann::json* value = member(body, key);
    if (!value)
        return std::nullopt;
    // The unsigned test has to come before get<std::int64_t>(): 9223372036854775808 would turn
    // negative there. A 5.0 is a float to the parser and is refused.
    if (!value->is_number_integer() || (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX) ||
        value->get<std::int64_t>() < low || value->get<std::int64_t>() > high)
        throw ActionError(400, std::string(key) + " must be an integer from " + std::to_string(low) + " to " +
                                   std::to_string(high));
    return value->get<std::int64_t>();
}

std::int64_t intArg(const nlohmann::json& body, const char* key, std::int64_t low, std::int64_t high) {
    auto value = optionalIntArg(body, key, low, high);
    if (!value)
        throw ActionError(400, std::string(key) + " is required");
    return *value;
}

std::string checkedName(const std::string& name, const char* what) {
    if (!isSafeName(name))
        throw ActionError(400, std::string(what) +
                                   " is not a valid name (empty, too long, or has /, \\, .. or control characters)");
    return name;
}

std::string checkedFolder(const std::string& path, const char* what) {
    if (!isSafeFolderPath(path))
        throw ActionError(400, std::string(what) + " is not a valid folder path (names joined by /; no empty, "
                                                   "\\, .. or control-character parts)");
    return path;
}

} // namespace loftbay::portal
