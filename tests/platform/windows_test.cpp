// The Windows implementation's own parts: text conversion, the command line, sharing a file with other
// programs, lock files, the registry, theme messages and the program's resources. Runs under Wine here.
#include "check.h"
#include "loftbay_version.h"
#include "platform/console.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "platform/runner.h"
#include "platform/windows/win32_support.h"

// windows.h comes first: the other system headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#define LOFTBAY_WIDE_(text) L##text
#define LOFTBAY_WIDE(text) LOFTBAY_WIDE_(text)

using namespace loftbay::platform;
using namespace loftbay::platform::test;

namespace {

void convertsOnlyValidUtf16() {
    struct Row {
        std::u16string in;
        std::string out;
    };
    const std::vector<Row> rows = {
        {u"", ""},
        {u"plain", "plain"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\U0001F600!", "\xf0\x9f\x98\x80!"},      // a surrogate pair
        {{u'a', char16_t(0xD83D)}, ""},             // lone high surrogate at the end
        {{char16_t(0xD83D), u'b'}, ""},             // high surrogate not followed by a low one
        {{u'a', char16_t(0xDE00), u'b'}, ""},       // lone low surrogate
        {{char16_t(0xDE00), char16_t(0xD83D)}, ""}, // a pair the wrong way round
    };
    for (const Row& row : rows)
        CHECK(win32::utf8FromUtf16Strict(row.in) == row.out);
    CHECK(win32::utf8FromUtf16Strict(static_cast<const wchar_t*>(nullptr)).empty());
    CHECK(win32::utf8FromUtf16Strict(L"caf\u00e9") == "caf\xc3\xa9");
}

void splitsTheCommandLine() {
    using Args = std::vector<std::string>;
    CHECK(win32::argumentsFromCommandLine(L"Loftbay.exe").empty());
    CHECK(win32::argumentsFromCommandLine(L"\"C:\\Program Files\\Loftbay\\Loftbay.exe\" --json upload") ==
          (Args{"--json", "upload"}));
    CHECK(win32::argumentsFromCommandLine(L"x \"two words\" C:\\dir\\ \"a\\\"b\" \"\"") ==
          (Args{"two words", "C:\\dir\\", "a\"b", ""}));
    CHECK(win32::argumentsFromCommandLine(L"x r\u00e9sum\u00e9.pdf") == (Args{"r\xc3\xa9sum\xc3\xa9.pdf"}));
    // An argument that is not valid UTF-16 comes out empty; its neighbours are untouched.
    std::wstring broken = L"x before bad";
    broken += wchar_t(0xDC00);
    broken += L" after";
    CHECK(win32::argumentsFromCommandLine(broken.c_str()) == (Args{"before", "", "after"}));
}

HANDLE openWriter(const std::wstring& path, DWORD share) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void appendThrough(HANDLE writer, const std::string& bytes) {
    LARGE_INTEGER none{};
    CHECK(SetFilePointerEx(writer, none, nullptr, FILE_END));
    DWORD written = 0;
    CHECK(WriteFile(writer, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    CHECK(written == bytes.size());
}

// Another program keeps the file open and writes to it, or renames it, while it is being sent.
void sharesTheFileWithOtherPrograms() {
    TempDir dir;
    const std::wstring path = (dir.path() / "growing.log").wstring();
    const HANDLE create =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(create != INVALID_HANDLE_VALUE);
    appendThrough(create, "first ");

    // The writer came first and lets others read.
    const OpenedFile opened = openForReading(utf8(dir.path() / "growing.log"));
    CHECK(opened.status == OpenedFile::Status::opened);
    appendThrough(create, "second ");
    CHECK(readString(opened.file, 64, 0) == "first second ");
    CHECK(CloseHandle(create));

    // A writer that comes later and lets others only read still gets in.
    const HANDLE later = openWriter(path, FILE_SHARE_READ);
    CHECK(later != INVALID_HANDLE_VALUE);
    appendThrough(later, "third");
    CHECK(readString(opened.file, 5, 13) == "third");
    CHECK(CloseHandle(later));

    // Renamed while open, and still read.
    const std::wstring moved = (dir.path() / "rotated.log").wstring();
    CHECK(MoveFileExW(path.c_str(), moved.c_str(), 0));
    CHECK(readString(opened.file, 5, 0) == "first");
    closeFile(opened.file);
}

// Deep folders: a path past the 260 characters of the plain form is given to the system with the "\\?\" prefix,
// absolute, and with backslashes only (the prefix turns off the system's own clean-up of the path).
void reachesFilesPastThePlainLengthLimit() {
    CHECK(win32::systemPath("C:/short/name.txt") == std::wstring(LR"(C:\short\name.txt)"));
    CHECK(win32::systemPath(std::string("a\xff")) == std::nullopt);
    const std::string segment(60, 'd');
    const std::string unc = "//server/share/" + segment + "/" + segment + "/" + segment + "/" + segment + "/" + segment;
    CHECK(win32::systemPath(unc) == LR"(\\?\UNC\server\share\)" + std::wstring(segment.begin(), segment.end()) +
                                        L"\\" + std::wstring(segment.begin(), segment.end()) + L"\\" +
                                        std::wstring(segment.begin(), segment.end()) + L"\\" +
                                        std::wstring(segment.begin(), segment.end()) + L"\\" +
                                        std::wstring(segment.begin(), segment.end()));

    TempDir dir;
    std::filesystem::path deep = dir.path();
    while (deep.wstring().size() < 300)
        deep /= L"\u00e9tage-" + std::wstring(40, L'x');
    CHECK(CreateDirectoryW((L"\\\\?\\" + dir.path().wstring()).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::wstring built = L"\\\\?\\" + dir.path().wstring();
    for (const auto& part : std::filesystem::relative(deep, dir.path())) {
        built += L"\\" + part.wstring();
        CHECK(CreateDirectoryW(built.c_str(), nullptr));
    }
    const std::wstring file = built + L"\\deep.bin";
    const HANDLE create = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(create != INVALID_HANDLE_VALUE);
    appendThrough(create, "deep bytes");
    CHECK(CloseHandle(create));

    const std::string path = utf8(deep / "deep.bin");
    CHECK(path.size() > 300);
    const OpenedFile opened = openForReading(path);
    CHECK(opened.status == OpenedFile::Status::opened);
    CHECK(readString(opened.file, 64, 0) == "deep bytes");
    closeFile(opened.file);
    const auto status = statusAt(path);
    CHECK(status && status->size == 10);
}

// The job file is replaced while another program reads it: the replace waits for it rather than failing.
void replacesAFileAnotherProgramHasOpen() {
    TempDir dir;
    const std::wstring target = (dir.path() / "jobs.json").wstring();
    const std::wstring fresh = (dir.path() / "jobs.json.tmp").wstring();
    for (const auto& [path, text] : {std::pair{target, std::string("old")}, std::pair{fresh, std::string("new")}}) {
        const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        CHECK(h != INVALID_HANDLE_VALUE);
        appendThrough(h, text);
        CHECK(CloseHandle(h));
    }
    // A reader that does not share deletion, as most programs open a file.
    const HANDLE reader =
        CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(reader != INVALID_HANDLE_VALUE);
    std::thread closer([reader] {
        Sleep(300);
        CloseHandle(reader);
    });
    const auto failed = replaceFileDurably(utf8(dir.path() / "jobs.json.tmp"), utf8(dir.path() / "jobs.json"));
    closer.join();
    CHECK(!failed);
    const OpenedFile opened = openForReading(utf8(dir.path() / "jobs.json"));
    CHECK(opened.status == OpenedFile::Status::opened);
    CHECK(readString(opened.file, 16, 0) == "new");
    closeFile(opened.file);
    CHECK(!std::filesystem::exists(dir.path() / "jobs.json.tmp"));

    // One that never lets go: the replace gives up with the system's reason, and the new file stays.
    const HANDLE holder =
        CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(holder != INVALID_HANDLE_VALUE);
    const HANDLE again = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(again != INVALID_HANDLE_VALUE);
    CHECK(CloseHandle(again));
    const auto refused = replaceFileDurably(utf8(dir.path() / "jobs.json.tmp"), utf8(dir.path() / "jobs.json"));
    CHECK(refused && !refused->empty());
    CHECK(std::filesystem::exists(dir.path() / "jobs.json.tmp"));
    CHECK(CloseHandle(holder));
}

// Secrets in the system's credential store: written, read back byte for byte (UTF-8), replaced, deleted.
void keepsSecretsInTheCredentialStore() {
    const std::string target = "Loftbay-test/profile-\xc3\xa9/token";
    deleteSecret(target);
    CHECK(readSecret(target).status == SecretResult::Status::notFound);
    const std::string secret = "t\xc3\xb6ken \xe2\x82\xac \xf0\x9f\x98\x80";
    CHECK(writeSecret(target, secret).status == SecretResult::Status::done);
    const SecretResult read = readSecret(target);
    CHECK(read.status == SecretResult::Status::done);
    CHECK(read.value == secret);
    CHECK(writeSecret(target, "second").status == SecretResult::Status::done);
    CHECK(readSecret(target).value == "second");
    CHECK(writeSecret(target, std::string(kMaxSecretBytes + 1, 'x')).status == SecretResult::Status::refused);
    CHECK(readSecret(target).value == "second");
    CHECK(deleteSecret(target).status == SecretResult::Status::done);
    CHECK(readSecret(target).status == SecretResult::Status::notFound);
    CHECK(deleteSecret(target).status == SecretResult::Status::notFound);
}

// A path given on the command line keeps characters outside the ANSI code page on its way through the
// environment to the stores.
void keepsEveryCharacterInTheEnvironment() {
    const std::string value = "C:\\Users\\\xe6\x97\xa5\xe6\x9c\xac\\\xd0\xb6";
    CHECK(setEnvironment("LOFTBAY_TEST_DIR", value));
    const wchar_t* fromRuntime = _wgetenv(L"LOFTBAY_TEST_DIR");
    CHECK(fromRuntime);
    CHECK(win32::utf8FromUtf16Strict(fromRuntime) == value);
    wchar_t fromSystem[64] = {};
    CHECK(GetEnvironmentVariableW(L"LOFTBAY_TEST_DIR", fromSystem, 64) > 0);
    CHECK(win32::utf8FromUtf16Strict(fromSystem) == value);
}

const wchar_t* const kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// An empty lock file is never removed while a lock holder has it open: QLockFile keeps its file open, sharing
// reading only, from the moment it creates it until it lets go.
void leavesALockFileItsHolderHasOpen() {
    using Status = LockFileRemoval::Status;
    TempDir dir;
    const std::string lock = utf8(dir.path() / "jobs.json.lock");
    const HANDLE holder = CreateFileW((dir.path() / "jobs.json.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(holder != INVALID_HANDLE_VALUE);
    const auto seen = fileIdentityOf(lock);
    CHECK(seen);
    CHECK(removeUnheldEmptyFile(lock, *seen).status == Status::held);
    CHECK(std::filesystem::exists(dir.path() / "jobs.json.lock"));

    CloseHandle(holder);
    CHECK(removeUnheldEmptyFile(lock, *seen).status == Status::removed);
    CHECK(!std::filesystem::exists(dir.path() / "jobs.json.lock"));
}

void setLightTheme(DWORD value) {
    CHECK(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &value, sizeof value) ==
          ERROR_SUCCESS);
}

void readsTheLightDarkChoice() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    CHECK(!systemPrefersDark()); // not chosen: nothing to follow
    setLightTheme(0);
    CHECK(systemPrefersDark() == true);
    setLightTheme(1);
    CHECK(systemPrefersDark() == false);
    // A value of the wrong type says nothing.
    const wchar_t text[] = L"0";
    CHECK(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_SZ, text, sizeof text) ==
          ERROR_SUCCESS);
    CHECK(!systemPrefersDark());
    CHECK(RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme") == ERROR_SUCCESS);
}

void recognisesThemeChanges() {
    struct Row {
        UINT message;
        const wchar_t* area;
        bool themeChange;
    };
    const std::vector<Row> rows = {
        {WM_SETTINGCHANGE, L"ImmersiveColorSet", true},
        {WM_SETTINGCHANGE, L"intl", false},
        {WM_SETTINGCHANGE, nullptr, false},
        {0x0320 /* WM_DWMCOLORIZATIONCOLORCHANGED */, nullptr, true},
        {WM_PAINT, nullptr, false},
    };
    for (const Row& row : rows) {
        MSG message{};
        message.message = row.message;
        message.lParam = reinterpret_cast<LPARAM>(row.area);
        CHECK(isThemeChangeMessage(&message) == row.themeChange);
    }
    CHECK(!isThemeChangeMessage(nullptr));
}

void initialisesCom() {
    ComApartment outer;
    CHECK(outer.ready());
    ComApartment inner; // the same apartment again is fine
    CHECK(inner.ready());
}

std::wstring versionString(const std::vector<char>& block, const wchar_t* name) {
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT size = 0;
    CHECK(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &size));
    CHECK(size >= sizeof(Translation));
    wchar_t query[96];
    swprintf(query, 96, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language, translations[0].codePage, name);
    wchar_t* value = nullptr;
    CHECK(VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &size));
    return value;
}

// This program carries the application's resources: the icon, the version block and the manifest.
void carriesTheResources() {
    CHECK(FindResourceW(nullptr, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */));

    const HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    CHECK(manifest);
    const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, manifest)));
    const std::string body(text, SizeofResource(nullptr, manifest));
    CHECK(body.find("PerMonitorV2") != std::string::npos);
    CHECK(body.find("asInvoker") != std::string::npos);
    CHECK(body.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<") !=
          std::string::npos);

    wchar_t self[MAX_PATH];
    CHECK(GetModuleFileNameW(nullptr, self, MAX_PATH) > 0);
    const DWORD size = GetFileVersionInfoSizeW(self, nullptr);
    CHECK(size > 0);
    std::vector<char> block(size);
    CHECK(GetFileVersionInfoW(self, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    CHECK(fixed->dwFileVersionMS == MAKELONG(LOFTBAY_VERSION_MINOR, LOFTBAY_VERSION_MAJOR));
    CHECK(fixed->dwFileVersionLS == MAKELONG(0, LOFTBAY_VERSION_PATCH));
    CHECK(versionString(block, L"ProductName") == L"Loftbay");
    CHECK(versionString(block, L"CompanyName") == L"Loftbay");
    // Each program's block names its own file.
    CHECK(versionString(block, L"OriginalFilename") == L"platform_windows_test.exe");
    CHECK(versionString(block, L"FileVersion") == LOFTBAY_WIDE(LOFTBAY_VERSION));
    CHECK(versionString(block, L"ProductVersion") == LOFTBAY_WIDE(LOFTBAY_VERSION));
}

} // namespace

int main() {
    return runCases({
        {"converts only valid UTF-16", convertsOnlyValidUtf16},
        {"splits the command line", splitsTheCommandLine},
        {"shares the file with other programs", sharesTheFileWithOtherPrograms},
        {"leaves a lock file its holder has open", leavesALockFileItsHolderHasOpen},
        {"reads the light/dark choice", readsTheLightDarkChoice},
        {"recognises theme changes", recognisesThemeChanges},
        {"initialises COM", initialisesCom},
        {"carries the resources", carriesTheResources},
        {"reaches files past the plain length limit", reachesFilesPastThePlainLengthLimit},
        {"replaces a file another program has open", replacesAFileAnotherProgramHasOpen},
        {"keeps secrets in the credential store", keepsSecretsInTheCredentialStore},
        {"keeps every character in the environment", keepsEveryCharacterInTheEnvironment},
    });
}
