#pragma once

// Helpers the Windows implementation shares; declared here so that tests can reach them with crafted input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loftbay::platform::win32 {

// UTF-16 to UTF-8, refusing anything that is not valid UTF-16 (a lone surrogate, say): such text comes back
// empty rather than with replacement characters.
std::string utf8FromUtf16Strict(std::u16string_view text);
std::string utf8FromUtf16Strict(const wchar_t* text); // up to the terminating zero; null is empty

// UTF-8 to UTF-16; none when `text` is not valid UTF-8.
std::optional<std::wstring> utf16FromUtf8(std::string_view text);

// A UTF-8 path as the system's file calls take it: UTF-16 with backslashes, and, when it is too long for the
// 260 characters of the plain form, absolute and with the "\\?\" prefix (for "\\server\share\...",
// "\\?\UNC\server\share\..."), which lifts the limit. None when `path` is not valid UTF-8.
std::optional<std::wstring> systemPath(std::string_view path);

// The system's text for an error code (GetLastError()), without the line break it ends with.
std::string systemMessage(unsigned long code);

// The arguments of a command line as the system splits it, without the program's name, each strictly
// converted to UTF-8.
std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine);

} // namespace loftbay::platform::win32
