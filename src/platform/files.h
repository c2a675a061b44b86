#pragma once

// Reading files for request bodies and telling files apart, over the operating system's own calls.
// Plain C++: paths are UTF-8, errors are the system's message text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace loftbay::platform {

// An open file: a descriptor on POSIX systems, a HANDLE on Windows (where -1 is INVALID_HANDLE_VALUE).
// Whoever opened it owns it until closeFile().
struct FileHandle {
    std::intptr_t native = -1;
    bool valid() const { return native != -1; }
};

struct OpenedFile {
    enum class Status { opened, failed, notRegularFile };
    Status status = Status::failed;
    FileHandle file;   // valid only when opened
    std::string error; // the system's reason when failed
};

// Opens a regular file for reading, never waiting in the open itself (a FIFO would wait for a writer).
// Other programs may keep the file open, write to it, rename or delete it meanwhile.
OpenedFile openForReading(const std::string& path);

struct ReadResult {
    std::size_t count = 0;            // bytes read; 0 without an error: the file ends at the offset
    std::optional<std::string> error; // the system's message when the read failed
};

// Reads up to into.size() bytes at `offset` with one call of the system (interrupted calls are repeated);
// may return fewer bytes than asked for. Safe to call from several threads on the same handle.
ReadResult readAt(FileHandle file, std::span<char> into, std::int64_t offset);

// The same read, but only from what the system already has in memory, never waiting for the disk. None when
// the bytes are not there yet or the system cannot read that way: the caller then reads with readAt on a
// thread where waiting does no harm.
std::optional<ReadResult> tryReadCached(FileHandle file, std::span<char> into, std::int64_t offset);

void closeFile(FileHandle file);

// Which file on which disk a path names: device and inode on POSIX systems, volume serial number and file index
// on Windows. Two paths with equal identities name the same file; a file saved by writing a new one and
// renaming it over the old one gets a new identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// None when the file cannot be reached or the system does not tell.
std::optional<FileIdentity> fileIdentityOf(const std::string& path);

// What the system says about a file, all from one call on one file. Times are nanoseconds since 1970 (UTC).
// The change time moves whenever the file's content or its record on disk changes (a write, a new modification
// time, permissions, links, a rename of the file); unlike the modification time, no ordinary program can set it
// on POSIX systems. Windows lets a program set it as it sets the other times.
struct FileStatus {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::optional<std::int64_t> changedNs; // none on a file system that does not keep it
    FileIdentity identity;
    bool operator==(const FileStatus&) const = default;
};

struct StatusResult {
    std::optional<FileStatus> status;
    std::string error; // the system's reason when there is no status
};

// The status of an open file: the very file that reads through `file` see, whatever its path names by now.
StatusResult statusOf(FileHandle file);

// The status of the file `path` names now; none when it cannot be reached.
std::optional<FileStatus> statusAt(const std::string& path);

struct LockFileRemoval {
    enum class Status {
        removed, // it was the file seen, empty and held by nobody: it is gone
        held,    // a process holds it (on Windows: has it open): left alone
        changed, // gone already, another file in its place, or no longer empty: left alone
        failed,  // the system refused; error says why: left alone
    };
    Status status = Status::failed;
    std::string error;
};

// Removes the lock file at `path` when it is still the file `seen`, is empty, and no process holds it, in the
// way QLockFile holds its lock files. On POSIX systems that is the file's flock, which QLockFile holds for as
// long as it holds the lock: the file is removed while this call holds the flock itself, so a live holder's
// file is never removed, and two callers never remove each other's freshly made file. On Windows QLockFile
// keeps its file open without sharing deletion: the file is opened sharing nothing, which fails while anyone
// has it open, and marked for deletion through that open.
LockFileRemoval removeUnheldEmptyFile(const std::string& path, const FileIdentity& seen);

// Whether a process holds the lock file at `path` as above (its flock; on Windows, has it open). Changes
// nothing; false when the file cannot be opened.
bool lockFileHeld(const std::string& path);

// Writes what the system holds of an open file to the disk. `descriptor` is a C runtime file descriptor, as
// QFile::handle() gives. The system's reason when that failed.
std::optional<std::string> syncDescriptor(int descriptor);

// Puts the file `from` in the place of `to` in one step, replacing it, and makes that durable: after a power
// loss `to` is either the old file or the new one, whole. On Windows a program that has `to` open without
// sharing its deletion (a virus scanner, an indexer, another process of ours reading it) makes the replace
// fail for a moment: it is tried again for about two seconds before the failure counts. The system's reason
// when it failed; `from` is then left as it was.
std::optional<std::string> replaceFileDurably(const std::string& from, const std::string& to);

} // namespace loftbay::platform
