/*
 * Connects the program to Windows around its start and its theme: console output, command line,
 * COM, the system's dark setting, display DPI and the start failure message. The functions share
 * no state; only ComApartment remembers something, namely whether its destructor has to undo its
 * constructor. A failed system query turns into a fallback such as nullopt, false or 96 DPI.
 */
#include "platform/runner.h"

#include "platform/windows/win32_support.h"

// windows.h comes first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellscalingapi.h>
// clang-format on

#include <cstdio>
#include <cwchar>

namespace loftbay::platform {

namespace {

// Whether a standard handle already goes somewhere (a file, a pipe, a console): such a stream is left alone.
bool redirected(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

constexpr DWORD kUseImmersiveDarkMode = 20;   // DWMWA_USE_IMMERSIVE_DARK_MODE, Windows 10 20H1 and later
constexpr UINT kColorizationChanged = 0x0320; // WM_DWMCOLORIZATIONCOLORCHANGED

} // namespace

void attachConsole() {
    // Asked before a console is attached, because attaching can set the standard handles and a
    // stream would then look taken.
    const bool outTaken = redirected(STD_OUTPUT_HANDLE);
    const bool errTaken = redirected(STD_ERROR_HANDLE);
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && !(IsDebuggerPresent() && AllocConsole()))
        return;
    if (!outTaken)
        std::freopen("CONOUT$", "w", stdout);
    if (!errTaken)
        std::freopen("CONOUT$", "w", stderr);
}

// Both parameters go unused: argv comes in the ANSI code page and may have lost characters, while
// GetCommandLineW has the full UTF-16 text.
std::vector<std::string> commandLineArguments(int, char**) {
    return win32::argumentsFromCommandLine(GetCommandLineW());
}

ComApartment::ComApartment() : m_ready(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

// S_FALSE (COM already initialised on this thread) also counts as success and needs its own
// CoUninitialize; a failed call must not be paired with one.
ComApartment::~ComApartment() {
    if (m_ready)
        CoUninitialize();
}

std::optional<bool> systemPrefersDark() {
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return light == 0;
}

bool setDarkTitleBar(void* nativeWindow, bool dark) {
    // The attribute is read as a four-byte BOOL, so a C++ bool will not do.
    const BOOL value = dark ? TRUE : FALSE;
    return SUCCEEDED(
        DwmSetWindowAttribute(static_cast<HWND>(nativeWindow), kUseImmersiveDarkMode, &value, sizeof value));
}

bool isThemeChangeMessage(const void* nativeMessage) {
    const auto* message = static_cast<const MSG*>(nativeMessage);
    if (!message)
        return false;
    if (message->message == kColorizationChanged)
        return true;
    if (message->message != WM_SETTINGCHANGE || message->lParam == 0)
        return false;
    return std::wcscmp(reinterpret_cast<const wchar_t*>(message->lParam), L"ImmersiveColorSet") == 0;
}

unsigned primaryDisplayDpi() {
    const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT x = 0;
    UINT y = 0;
    if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0)
        return x;
    // 96 DPI is 100% scaling, so a failed query is treated as an unscaled display; 150% would be
    // 144.
    return 96;
}

int reportStartFailure(const std::string& reason) {
    const std::string text = startFailureMessage(reason);
    std::fprintf(stderr, "%s\n", text.c_str());
    const std::wstring wide = win32::utf16FromUtf8(text).value_or(L"Loftbay could not open its window.");
    MessageBoxW(nullptr, wide.c_str(), L"Loftbay", MB_OK | MB_ICONERROR);
    return 1;
}

} // namespace loftbay::platform
