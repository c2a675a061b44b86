#include "platform/console.h"

#include "platform/windows/win32_support.h"

// windows.h comes first: the other system headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

namespace loftbay::platform {

namespace {

HANDLE standardHandle(Stream stream) {
    return GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// UTF-8 to UTF-16 that never fails: what is not valid UTF-8 becomes replacement characters, since this is text
// for the eye only.
std::wstring shownText(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), units);
    return out;
}

std::mutex interruptMutex;
std::function<void()> interruptHandler;

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    std::function<void()> handler;
    {
        const std::lock_guard lock(interruptMutex);
        handler = interruptHandler;
    }
    if (!handler)
        return FALSE;
    handler();
    return TRUE;
}

// The console's input mode as it was before a password was read, for the control handler below.
HANDLE passwordInput = nullptr;
DWORD modeBeforePassword = 0;

// Ctrl+C while a password is typed gives the console its echo back before the program goes on to whatever
// else Ctrl+C does (it stops the program, or the upload).
BOOL WINAPI restoreEcho(DWORD) {
    SetConsoleMode(passwordInput, modeBeforePassword);
    return FALSE;
}

} // namespace

bool isTerminal(Stream stream) {
    return isConsole(standardHandle(stream));
}

void writeText(Stream stream, std::string_view utf8) {
    std::FILE* file = stream == Stream::output ? stdout : stderr;
    const HANDLE handle = standardHandle(stream);
    if (isConsole(handle)) {
        std::fflush(file);
        // The progress line rewrites itself with terminal sequences, which a console of Windows 10 and later
        // understands once asked to.
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        const std::wstring wide = shownText(utf8);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

std::optional<std::string> readHiddenLine(std::string_view prompt) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!input || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        // A file or a pipe: its bytes are taken as UTF-8.
        return readLine();
    }
    if (!prompt.empty())
        writeText(Stream::error, prompt);
    passwordInput = input;
    modeBeforePassword = mode;
    SetConsoleCtrlHandler(restoreEcho, TRUE);
    SetConsoleMode(input, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    std::wstring line;
    bool any = false;
    bool ended = false;
    while (!ended) {
        wchar_t buffer[256];
        DWORD read = 0;
        if (!ReadConsoleW(input, buffer, DWORD(std::size(buffer)), &read, nullptr) || read == 0)
            break;
        any = true;
        for (DWORD i = 0; i < read && !ended; ++i) {
            if (buffer[i] == L'\n')
                ended = true;
            else if (buffer[i] != L'\r')
                line.push_back(buffer[i]);
        }
    }
    SetConsoleMode(input, mode);
    SetConsoleCtrlHandler(restoreEcho, FALSE);
    writeText(Stream::error, "\n"); // the Enter typed was not shown either
    if (!any)
        return std::nullopt;
    return win32::utf8FromUtf16Strict(std::u16string_view(reinterpret_cast<const char16_t*>(line.data()), line.size()));
}

void onInterrupt(std::function<void()> handler) {
    {
        const std::lock_guard lock(interruptMutex);
        interruptHandler = std::move(handler);
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool setEnvironment(const char* name, std::string_view value) {
    const auto wideName = win32::utf16FromUtf8(name);
    const auto wideValue = win32::utf16FromUtf8(value);
    if (!wideName || !wideValue)
        return false;
    // The C runtime keeps a copy of its own (read by _wgetenv, and so by Qt); the system's is inherited by
    // the programs this one starts.
    const std::wstring assignment = *wideName + L'=' + *wideValue;
    return _wputenv(assignment.c_str()) == 0 && SetEnvironmentVariableW(wideName->c_str(), wideValue->c_str());
}

} // namespace loftbay::platform
