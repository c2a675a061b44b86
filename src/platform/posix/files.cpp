#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace loftbay::platform {

namespace {

std::string systemMessage(int code) {
    return std::strerror(code);
}

int fdOf(FileHandle file) {
    return int(file.native);
}

std::int64_t nanosecondsOf(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + std::int64_t(time.tv_nsec);
}

FileStatus statusFrom(const struct stat& info) {
#ifdef __APPLE__
    const timespec& modified = info.st_mtimespec;
    const timespec& changed = info.st_ctimespec;
#else
    const timespec& modified = info.st_mtim;
    const timespec& changed = info.st_ctim;
#endif
    return {.size = std::int64_t(info.st_size),
            .modifiedNs = nanosecondsOf(modified),
            .changedNs = nanosecondsOf(changed),
            .identity = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)}};
}

} // namespace

OpenedFile openForReading(const std::string& path) {
    // Opened without waiting, then taken only when it is a regular file: a FIFO or a device would block the
    // reads, or never end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {.status = OpenedFile::Status::failed, .file = {}, .error = systemMessage(errno)};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {.status = OpenedFile::Status::notRegularFile, .file = {}, .error = {}};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {.status = OpenedFile::Status::opened, .file = {fd}, .error = {}};
}

ReadResult readAt(FileHandle file, std::span<char> into, std::int64_t offset) {
    ssize_t n;
    do {
        n = ::pread(fdOf(file), into.data(), into.size(), off_t(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return {.count = 0, .error = systemMessage(errno)};
    return {.count = std::size_t(n), .error = {}};
}

std::optional<ReadResult> tryReadCached(FileHandle file, std::span<char> into, std::int64_t offset) {
#ifdef RWF_NOWAIT
    iovec part{into.data(), into.size()};
    ssize_t n;
    do {
        n = ::preadv2(fdOf(file), &part, 1, off_t(offset), RWF_NOWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return ReadResult{.count = std::size_t(n), .error = {}};
    // Not in the page cache, or no way to tell (an older kernel or a file system without it).
    if (errno == EAGAIN || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
        return std::nullopt;
    return ReadResult{.count = 0, .error = systemMessage(errno)};
#else
    return std::nullopt;
#endif
}

void closeFile(FileHandle file) {
    if (file.valid())
        ::close(fdOf(file));
}

std::optional<FileIdentity> fileIdentityOf(const std::string& path) {
    const auto status = statusAt(path);
    if (!status)
        return std::nullopt;
    return status->identity;
}

StatusResult statusOf(FileHandle file) {
    struct stat info {};
    if (::fstat(fdOf(file), &info) != 0)
        return {.status = {}, .error = systemMessage(errno)};
    return {.status = statusFrom(info), .error = {}};
}

std::optional<FileStatus> statusAt(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return statusFrom(info);
}

LockFileRemoval removeUnheldEmptyFile(const std::string& path, const FileIdentity& seen) {
    using Status = LockFileRemoval::Status;
    // Without waiting: a FIFO put in its place must not block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? LockFileRemoval{Status::changed, {}}
                               : LockFileRemoval{Status::failed, systemMessage(errno)};
    LockFileRemoval result;
    struct stat opened {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = errno == EWOULDBLOCK ? LockFileRemoval{Status::held, {}}
                                      : LockFileRemoval{Status::failed, systemMessage(errno)};
    } else if (::fstat(fd, &opened) != 0) {
        result = {Status::failed, systemMessage(errno)};
    } else if (!S_ISREG(opened.st_mode) || opened.st_size != 0 ||
               FileIdentity{std::uint64_t(opened.st_dev), std::uint64_t(opened.st_ino)} != seen ||
               ::stat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        // Whoever removes a lock file holds its flock, as this call does now: while the path still names the
        // file opened here, nobody else can take it away or put another one there before the unlink below.
        result = {Status::changed, {}};
    } else if (::unlink(path.c_str()) != 0) {
        result = {Status::failed, systemMessage(errno)};
    } else {
        result = {Status::removed, {}};
    }
    // Lets go of the flock only now, after the unlink.
    ::close(fd);
    return result;
}

bool lockFileHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // lets go of the flock if it was taken here
    return held;
}

std::optional<std::string> syncDescriptor(int descriptor) {
    if (::fsync(descriptor) != 0)
        return systemMessage(errno);
    return std::nullopt;
}

std::optional<std::string> replaceFileDurably(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return systemMessage(errno);
    // The rename lives in the folder's entry list; without syncing it a power loss can bring back the old file.
    const auto slash = to.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                                            : to.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return "folder sync failed: " + systemMessage(errno);
    const bool synced = ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    if (!synced)
        return "folder sync failed: " + systemMessage(code);
    return std::nullopt;
}

} // namespace loftbay::platform
