// The platform layer's behaviour that every system shares, run natively and, for Windows, under Wine.
#include "check.h"
#include "platform/files.h"
#include "platform/runner.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace loftbay::platform;
using namespace loftbay::platform::test;

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes, std::int64_t at = 0) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out.is_open())
        out.open(path, std::ios::binary | std::ios::out);
    out.seekp(std::streamoff(at));
    out.write(bytes.data(), std::streamsize(bytes.size()));
    CHECK(out.good());
}

FileHandle openOrFail(const fs::path& path) {
    const OpenedFile opened = openForReading(utf8(path));
    CHECK(opened.status == OpenedFile::Status::opened);
    CHECK(opened.file.valid());
    return opened.file;
}

// A file of 5 GiB and a bit whose only written bytes lie past 4 GiB: offsets that do not fit 32 bits must reach
// the system whole. Written as one block, so the file system keeps it sparse.
void readsPastFourGiBOfASparseFile() {
    TempDir dir;
    const fs::path path = dir.path() / "sparse.bin";
    const std::int64_t at = 5LL << 30;
    writeFile(path, "tail of a large file", at);
    CHECK(fs::file_size(path) == std::uintmax_t(at + 20));

    const FileHandle file = openOrFail(path);
    CHECK(readString(file, 7, at + 8) == "a large");
    CHECK(readString(file, 64, at) == "tail of a large file"); // a short read at the end
    CHECK(readString(file, 4, (4LL << 30) + 4) == std::string(4, '\0'));
    // At and past the end: no bytes and no error.
    CHECK(readString(file, 8, at + 20).empty());
    CHECK(readString(file, 8, at + (1LL << 32)).empty());
    closeFile(file);
}

// A file name outside ASCII travels as UTF-8 and reaches the file.
void opensAPathOutsideAscii() {
    TempDir dir;
    const fs::path path = dir.path() / fs::path(u8"r\u00e9sum\u00e9 \u6587\u4ef6.txt");
    writeFile(path, "hello");
    const FileHandle file = openOrFail(path);
    CHECK(readString(file, 5, 0) == "hello");
    closeFile(file);
}

void refusesWhatIsNotARegularFile() {
    TempDir dir;
    const OpenedFile missing = openForReading(utf8(dir.path() / "missing.bin"));
    CHECK(missing.status == OpenedFile::Status::failed);
    CHECK(!missing.error.empty());
    CHECK(!missing.file.valid());

    const OpenedFile folder = openForReading(utf8(dir.path()));
    CHECK(folder.status == OpenedFile::Status::notRegularFile);
    CHECK(!folder.file.valid());
}

void tellsFilesApart() {
    TempDir dir;
    const fs::path a = dir.path() / "a.txt";
    const fs::path b = dir.path() / "b.txt";
    writeFile(a, "a");
    writeFile(b, "b");

    const auto first = fileIdentityOf(utf8(a));
    CHECK(first);
    CHECK(fileIdentityOf(utf8(a)) == first);
    CHECK(fileIdentityOf(utf8(dir.path() / "." / "a.txt")) == first);
    CHECK(fileIdentityOf(utf8(b)) != first);
    CHECK(!fileIdentityOf(utf8(dir.path() / "missing.txt")));

    // Saved the way editors save: a new file renamed over the old one is another file under the same name.
    const fs::path saved = dir.path() / "a.txt.new";
    writeFile(saved, "a, edited");
    const auto newIdentity = fileIdentityOf(utf8(saved));
    fs::rename(saved, a);
    CHECK(fileIdentityOf(utf8(a)) != first);
    CHECK(fileIdentityOf(utf8(a)) == newIdentity);
}

// What is said of an open file is said of that file, whatever its path names by now.
void tellsTheStatusOfTheOpenFile() {
    TempDir dir;
    const fs::path a = dir.path() / "a.txt";
    writeFile(a, "first");
    const FileHandle file = openOrFail(a);
    const StatusResult opened = statusOf(file);
    CHECK(opened.status);
    CHECK(opened.status->size == 5);
    CHECK(opened.status->changedNs);
    CHECK(statusAt(utf8(a)) == opened.status);
    CHECK(fileIdentityOf(utf8(a)) == opened.status->identity);
    CHECK(!statusAt(utf8(dir.path() / "missing.txt")));

    // Moved away, and another file put at its path.
    fs::rename(a, dir.path() / "moved.txt");
    writeFile(a, "another file");
    const StatusResult moved = statusOf(file);
    CHECK(moved.status && moved.status->size == 5 && moved.status->identity == opened.status->identity);
    const auto atPath = statusAt(utf8(a));
    CHECK(atPath && atPath->size == 12 && !(atPath->identity == opened.status->identity));
    closeFile(file);
}

// An edit whose modification time is set back keeps size and modification time; the change time moves.
void theChangeTimeMovesWhenTheModificationTimeIsSetBack() {
    TempDir dir;
    const fs::path a = dir.path() / "a.txt";
    writeFile(a, "first");
    // Whole seconds: some systems set file times no finer.
    const auto modified = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(a));
    fs::last_write_time(a, modified);
    const auto before = statusAt(utf8(a));
    CHECK(before && before->changedNs);
    // The file system stamps change times with a coarse clock: the edit is repeated (it changes nothing more)
    // until the clock has moved on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<FileStatus> after;
    do {
        writeFile(a, "FIRST");
        fs::last_write_time(a, modified);
        after = statusAt(utf8(a));
        CHECK(after);
    } while (after->changedNs == before->changedNs && std::chrono::steady_clock::now() < deadline);
    CHECK(after->size == before->size);
    CHECK(after->modifiedNs == before->modifiedNs);
    CHECK(after->changedNs && *after->changedNs > *before->changedNs);
}

// An empty lock file nobody holds goes only while it is still the file that was seen empty.
void removesOnlyTheEmptyLockFileSeen() {
    using Status = LockFileRemoval::Status;
    TempDir dir;
    const fs::path lock = dir.path() / "jobs.json.lock";
    writeFile(lock, "");
    const auto seen = fileIdentityOf(utf8(lock));
    CHECK(seen);

    // Another file in its place since (made after it was removed and the name taken again).
    const FileIdentity other{seen->device, seen->file + 1};
    CHECK(removeUnheldEmptyFile(utf8(lock), other).status == Status::changed);
    // Its maker has written its id into it since.
    writeFile(lock, "4242\nloftbay\nhost\n");
    CHECK(removeUnheldEmptyFile(utf8(lock), *seen).status == Status::changed);
    CHECK(fs::exists(lock));

    fs::resize_file(lock, 0);
    CHECK(removeUnheldEmptyFile(utf8(lock), *seen).status == Status::removed);
    CHECK(!fs::exists(lock));
    CHECK(removeUnheldEmptyFile(utf8(lock), *seen).status == Status::changed);
}

void scalesTheInitialGeometry() {
    struct Row {
        unsigned dpi;
        Geometry expected;
    };
    const std::vector<Row> rows = {
        {96, {10, 10, 1280, 720}},   {144, {15, 15, 1920, 1080}}, {120, {13, 13, 1600, 900}}, // 12.5 rounds up
        {192, {20, 20, 2560, 1440}}, {72, {8, 8, 960, 540}},                                  // 7.5 rounds up
        {0, {10, 10, 1280, 720}},                                                             // unknown: as at 96
    };
    for (const Row& row : rows)
        CHECK(initialGeometry(row.dpi) == row.expected);
}

void startFailureNamesTheReason() {
    CHECK(startFailureMessage("no display") == "Loftbay could not open its window.\n\nno display");
    CHECK(startFailureMessage("") == "Loftbay could not open its window.");
}

} // namespace

int main() {
    return runCases({
        {"reads past 4 GiB of a sparse file", readsPastFourGiBOfASparseFile},
        {"opens a path outside ASCII", opensAPathOutsideAscii},
        {"refuses what is not a regular file", refusesWhatIsNotARegularFile},
        {"tells files apart", tellsFilesApart},
        {"tells the status of the open file", tellsTheStatusOfTheOpenFile},
        {"the change time moves when the modification time is set back",
         theChangeTimeMovesWhenTheModificationTimeIsSetBack},
        {"removes only the empty lock file seen", removesOnlyTheEmptyLockFileSeen},
        {"scales the initial geometry", scalesTheInitialGeometry},
        {"start failure names the reason", startFailureNamesTheReason},
    });
}
