#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace loftbay::portal {

// Readers of action arguments (JSON body members and query parameters) that refuse bad input with an
// ActionError of status 400 naming the argument.

std::string textArg(const nlohmann::json& body, const char* key);
std::optional<std::string> optionalTextArg(const nlohmann::json& body, const char* key);
std::int64_t intArg(const nlohmann::json& body, const char* key, std::int64_t low, std::int64_t high);
std::optional<std::int64_t> optionalIntArg(const nlohmann::json& body, const char* key, std::int64_t low,
                                           std::int64_t high);

// A file or folder name that isSafeName() accepts.
std::string checkedName(const std::string& name, const char* what);
// A folder path that isSafeFolderPath() accepts ("" is the root).
std::string checkedFolder(const std::string& path, const char* what);

} // namespace loftbay::portal
