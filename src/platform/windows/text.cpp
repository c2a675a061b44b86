/*
 * Converts between the program's UTF-8 strings and the UTF-16 of Windows calls, and builds paths,
 * error texts and argument lists on top of that. Both directions call the system twice, once to
 * measure and once to write. Towards UTF-8 a failure comes back as an empty string, towards UTF-16
 * as nullopt, so only the latter can be told from empty input.
 */
#include "platform/windows/win32_support.h"

// windows.h comes first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>

namespace loftbay::platform::win32 {

std::string utf8FromUtf16Strict(std::u16string_view text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    if (text.empty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = int(text.size());
    // With an explicit length no terminator is counted: a single U+00E9 is one unit and measures 2
    // bytes. The second call must write exactly as many.
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(std::size_t(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, length, out.data(), bytes, nullptr, nullptr) != bytes)
        return {};
    return out;
}

std::string utf8FromUtf16Strict(const wchar_t* text) {
    if (!text)
        return {};
    return utf8FromUtf16Strict(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
}

std::optional<std::wstring> utf16FromUtf8(std::string_view text) {
    // The system call fails on a length of 0, so empty text, which is valid, is answered here.
    if (text.empty())
        return std::wstring();
    const int length = int(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (units <= 0)
        return std::nullopt;
    std::wstring out(std::size_t(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), units) != units)
        return std::nullopt;
    return out;
}

std::optional<std::wstring> systemPath(std::string_view path) {
    auto wide = utf16FromUtf8(path);
    if (!wide)
        return std::nullopt;
    std::replace(wide->begin(), wide->end(), L'/', L'\\');
    // Room for what the system adds to a folder's path (a file name of 8.3 characters) under the plain limit.
    constexpr std::size_t kPlainLimit = MAX_PATH - 12;
    // The limit is 260 - 12 = 248: a path of 247 units is returned as it is, one of 248 goes on to
    // be made absolute, since the prefix switches off the system's resolving of relative parts.
    if (wide->size() < kPlainLimit || wide->starts_with(LR"(\\?\)"))
        return wide;
    const DWORD needed = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
    // The measuring call counts the terminator and the writing call does not, so success is below
    // `needed`; a larger value means the buffer was too small.
    if (length == 0 || length >= needed)
        return wide;
    full.resize(length);
    if (full.starts_with(LR"(\\?\)"))
        return full;
    if (full.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::string systemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer through this parameter,
    // hence the cast; LocalFree must release it.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer)
        text = utf8FromUtf16Strict(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        text = "system error " + std::to_string(code);
    return text;
}

std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** split = CommandLineToArgvW(commandLine, &count);
    if (!split)
        return arguments;
    // Index 0 is the program's name. An argument that cannot be converted stays as an empty
    // string, so the ones after it keep their places.
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8FromUtf16Strict(split[i]));
    LocalFree(split);
    return arguments;
}

} // namespace loftbay::platform::win32
