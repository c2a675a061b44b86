#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loftbay::portal {

// Names of files and folders as clients send them. They never become paths on disk (blobs are stored under
// generated names), but they are checked as if they did, so that nothing a client sends can name a place
// outside its own folder tree.
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxFolderPathBytes = 1024;

// Non-empty UTF-8 of at most 255 bytes, without "/", "\", "..", control characters, and not ".".
bool isSafeName(std::string_view name);

// A folder path inside a root: "" for the root itself, else checked names joined by "/". None when any
// part is not a safe name (which also refuses leading, trailing and doubled slashes).
std::optional<std::vector<std::string>> splitFolderPath(std::string_view path);
bool isSafeFolderPath(std::string_view path);

// "a/b/c" -> "a/b"; "a" -> "".
std::string parentPath(std::string_view path);
// Joins a parent folder path and a child name; "" parent gives the name alone.
std::string childPath(std::string_view parent, std::string_view name);

// A stored name: 32 random hex digits, then the original name's extension when it is short and plain.
std::string makeStoredName(std::string_view originalName);
// Only names that makeStoredName can produce pass; anything else is an unknown upload.
bool isStoredName(std::string_view name);

bool isValidUtf8(std::string_view text);

} // namespace loftbay::portal
