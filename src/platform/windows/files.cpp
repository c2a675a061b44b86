#include "platform/files.h"

#include "platform/windows/win32_support.h"

// windows.h comes first: the other system headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <io.h>
#include <limits>

namespace loftbay::platform {

namespace {

HANDLE handleOf(FileHandle file) {
    return reinterpret_cast<HANDLE>(file.native);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Backup semantics lets a folder open too, so that it is told apart rather than refused.
HANDLE openShared(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// File times count 100 ns from 1601. One past what 64 bits of nanoseconds since 1970 hold (before 1678 or
// after 2262) is kept at the limit rather than wrapped.
std::int64_t nanosecondsSince1970(std::int64_t ticks) {
    constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
    const std::int64_t since = ticks < std::numeric_limits<std::int64_t>::min() + kTicksFrom1601To1970
                                   ? std::numeric_limits<std::int64_t>::min()
                                   : ticks - kTicksFrom1601To1970;
    return std::clamp(since, -kLimit, kLimit) * 100;
}

std::uint64_t joined(DWORD high, DWORD low) {
    return (std::uint64_t(high) << 32) | std::uint64_t(low);
}

StatusResult statusOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return {.status = {}, .error = win32::systemMessage(GetLastError())};
    FileStatus status{.size = std::int64_t(joined(info.nFileSizeHigh, info.nFileSizeLow)),
                      .modifiedNs = nanosecondsSince1970(std::int64_t(
                          joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))),
                      .changedNs = {},
                      .identity = {info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow)}};
    // A file system without a change time (FAT) reports none, or zero.
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0)
        status.changedNs = nanosecondsSince1970(basic.ChangeTime.QuadPart);
    return {.status = status, .error = {}};
}

} // namespace

OpenedFile openForReading(const std::string& path) {
    const auto wide = win32::systemPath(path);
    if (!wide)
        return {.status = OpenedFile::Status::failed,
                .file = {},
                .error = win32::systemMessage(ERROR_NO_UNICODE_TRANSLATION)};
    const HANDLE handle = openShared(*wide, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE)
        return {.status = OpenedFile::Status::failed, .file = {}, .error = win32::systemMessage(GetLastError())};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        return {.status = OpenedFile::Status::notRegularFile, .file = {}, .error = {}};
    }
    return {.status = OpenedFile::Status::opened, .file = {reinterpret_cast<std::intptr_t>(handle)}, .error = {}};
}

ReadResult readAt(FileHandle file, std::span<char> into, std::int64_t offset) {
    // The offset travels with the read, so reads on other threads do not move it.
    OVERLAPPED at{};
    at.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    const DWORD want = DWORD(std::min<std::size_t>(into.size(), 0x40000000u));
    DWORD got = 0;
    if (!ReadFile(handleOf(file), into.data(), want, &got, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF)
            return {.count = 0, .error = {}};
        return {.count = 0, .error = win32::systemMessage(code)};
    }
    return {.count = std::size_t(got), .error = {}};
}

std::optional<ReadResult> tryReadCached(FileHandle, std::span<char>, std::int64_t) {
    // No read here can refuse to wait for the disk: every read goes to the reader thread.
    return std::nullopt;
}

void closeFile(FileHandle file) {
    if (file.valid())
        CloseHandle(handleOf(file));
}

std::optional<FileIdentity> fileIdentityOf(const std::string& path) {
    const auto status = statusAt(path);
    if (!status)
        return std::nullopt;
    return status->identity;
}

StatusResult statusOf(FileHandle file) {
    return statusOfHandle(handleOf(file));
}

std::optional<FileStatus> statusAt(const std::string& path) {
    const auto wide = win32::systemPath(path);
    if (!wide)
        return std::nullopt;
    const HANDLE handle = openShared(*wide, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const StatusResult result = statusOfHandle(handle);
    CloseHandle(handle);
    return result.status;
}

LockFileRemoval removeUnheldEmptyFile(const std::string& path, const FileIdentity& seen) {
    using Status = LockFileRemoval::Status;
    const auto wide = win32::systemPath(path);
    if (!wide)
        return {Status::failed, win32::systemMessage(ERROR_NO_UNICODE_TRANSLATION)};
    // Sharing nothing: fails while any process has the file open to read, write or delete it, as QLockFile
    // keeps its lock file open for as long as it holds the lock (it does so from the moment it makes it).
    const HANDLE handle = CreateFileW(wide->c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
            return {Status::held, {}};
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return {Status::changed, {}};
        return {Status::failed, win32::systemMessage(code)};
    }
    LockFileRemoval result;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!GetFileInformationByHandle(handle, &info)) {
        result = {Status::failed, win32::systemMessage(GetLastError())};
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || info.nFileSizeHigh != 0 ||
               info.nFileSizeLow != 0 ||
               FileIdentity{info.dwVolumeSerialNumber,
                            (std::uint64_t(info.nFileIndexHigh) << 32) | std::uint64_t(info.nFileIndexLow)} != seen) {
        result = {Status::changed, {}};
    } else if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
        result = {Status::failed, win32::systemMessage(GetLastError())};
    } else {
        result = {Status::removed, {}};
    }
    // The file goes as this handle closes; nobody could open it meanwhile.
    CloseHandle(handle);
    return result;
}

bool lockFileHeld(const std::string& path) {
    const auto wide = win32::systemPath(path);
    if (!wide)
        return false;
    // Asking for deletion, so that the system weighs this open against the others' sharing; closed unmarked.
    const HANDLE handle = CreateFileW(wide->c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(handle);
    return false;
}

std::optional<std::string> syncDescriptor(int descriptor) {
    if (::_commit(descriptor) != 0)
        return std::string("the system could not write the file to the disk");
    return std::nullopt;
}

std::optional<std::string> replaceFileDurably(const std::string& from, const std::string& to) {
    const auto source = win32::systemPath(from);
    const auto target = win32::systemPath(to);
    if (!source || !target)
        return std::string("the path is not valid text");
    // A sharing violation lasts as long as the other program keeps the file open: reading a job file takes
    // milliseconds, a scanner's look a little longer.
    constexpr int kTries = 40;
    constexpr DWORD kPauseMs = 50;
    DWORD code = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
        if (MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return std::nullopt;
        code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION)
            break;
        Sleep(kPauseMs);
    }
    return win32::systemMessage(code);
}

} // namespace loftbay::platform
