/*
 * Checks names that come from clients and builds the names blobs are stored under. Folder paths
 * are split at slashes and each part goes through the same name check, which ends in UTF-8
 * validation. Stored names are built and recognised by a pair of functions sharing the two length
 * constants, so a change to one must be matched in the other. The functions keep no state, and
 * refusals are plain return values.
 */
#include "names.h"

#include "auth.h"

#include <cctype>

namespace loftbay::portal {

namespace {

constexpr size_t kStoredHexDigits = 32;
constexpr size_t kMaxExtension = 10;

// Lower case only, so "AB" in place of "ab" is refused and a stored name has a single accepted
// spelling.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // text is refused before the loop reads past it.
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
            // 0xE9.
            code = code << 6 | (next & 0x3f);
        }
        // Overlong forms, surrogates and values past Unicode's end.
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
            (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return false;
        i += extra + 1;
    }
    return true;
}

bool isSafeName(std::string_view name) {
    // ".." is refused anywhere, so "a..b" fails as well.
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name.find("..") != std::string_view::npos)
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }
    return isValidUtf8(name);
}

std::optional<std::vector<std::string>> splitFolderPath(std::string_view path) {
    std::vector<std::string> parts;
    // The root gives an empty list, which is a success and differs from nullopt.
    if (path.empty())
        return parts;
    if (path.size() > kMaxFolderPathBytes)
        return std::nullopt;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty part fails here, which is how "/a", "a/" and "a//b" are refused.
        if (!isSafeName(part))
            return std::nullopt;
        parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

bool isSafeFolderPath(std::string_view path) {
    return splitFolderPath(path).has_value();
}

std::string parentPath(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string childPath(std::string_view parent, std::string_view name) {
    return parent.empty() ? std::string(name) : std::string(parent) + "/" + std::string(name);
}

std::string makeStoredName(std::string_view originalName) {
    std::string name = randomHex(kStoredHexDigits / 2);
    size_t dot = originalName.rfind('.');
    // ".profile", "name." and "name" get no extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == originalName.size())
        return name;
    std::string_view extension = originalName.substr(dot + 1);
    if (extension.size() > kMaxExtension)
        return name;
    std::string lowered;
    for (unsigned char c : extension) {
        // One unsuitable character drops the whole extension: "a.JPG" ends in ".jpg", but "a.j-g"
        // gets none.
        if (!std::isalnum(c) || c >= 0x80)
            return name;
        lowered.push_back(static_cast<char>(std::tolower(c)));
    }
    return name + "." + lowered;
}

bool isStoredName(std::string_view name) {
    if (name.size() < kStoredHexDigits)
        return false;
    for (size_t i = 0; i < kStoredHexDigits; ++i) {
        if (!isHexDigit(name[i]))
            return false;
    }
    // The length check above keeps substr() from throwing.
    std::string_view rest = name.substr(kStoredHexDigits);
    if (rest.empty())
        return true;
    // The extra one counts the dot.
    if (rest.front() != '.' || rest.size() < 2 || rest.size() > kMaxExtension + 1)
        return false;
    for (unsigned char c : rest.substr(1)) {
        if (!(std::isdigit(c) || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

} // namespace loftbay::portal
