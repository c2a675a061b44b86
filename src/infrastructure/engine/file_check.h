#pragma once

#include "domain/upload_job.h"

#include <QString>
#include <optional>

namespace loftbay {

// What a local file is at one moment: its size and what identifies its content.
struct FileSnapshot {
    qint64 size = 0;
    ContentIdentity content;
};

// Reads the file at `path`: size, modification and change time, identity on disk and a SHA-256 over the size and
// samples of the content (the first and the last MiB and eight blocks of 64 KiB spread evenly between them; the
// whole file when it is smaller than that), so about 2.5 MiB are read whatever the file's size. Everything comes
// from the one open file, so a file renamed over the path meanwhile cannot lend it its times. Blocks on the disk:
// run it off the event loop. Throws LocalFileError with the system's reason when the file cannot be read.
FileSnapshot takeFileSnapshot(const QString& path);

// What the file at `path` is now, from its metadata alone (no samples: sampleSha256 stays empty). None when
// nothing can be reached there.
std::optional<FileSnapshot> statFile(const QString& path);

// Whether `now` still has the content `recorded` was taken of (for a job of `recordedSize` bytes): same size,
// modification time and samples. Taken at the same path, it must also be the same file on disk with the same
// change time: the samples cannot see an edit between them whose modification time was set back, the change
// time can. A file found again elsewhere (moved, which moves its change time, or copied with its modification
// time) is held to its size, modification time and samples only. A record without a change time (older jobs,
// file systems without one) is not held to it.
bool sameContent(const ContentIdentity& recorded, qint64 recordedSize, const FileSnapshot& now);

// Whether the file at the path `before` was taken at (`now`, from statFile) is still that file, untouched: same
// size, modification time, identity on disk and change time, where both tell them.
bool unchangedSince(const FileSnapshot& before, const FileSnapshot& now);

// The one sentence for a file whose content is no longer what its upload began with.
QString changedSinceUploadBegan(const QString& name);

} // namespace loftbay
