#pragma once

#include "domain/upload_job.h"

#include <QString>

namespace loftbay {

// What a local file is at one moment: its size and what identifies its content.
struct FileSnapshot {
    qint64 size = 0;
    ContentIdentity content;
};

// Reads the file at `path`: size, modification time, identity on disk and a SHA-256 over the size and samples of
// the content (the first and the last MiB and eight blocks of 64 KiB spread evenly between them; the whole file
// when it is smaller than that), so about 2.5 MiB are read whatever the file's size. Blocks on the disk: run it
// off the event loop. Throws LocalFileError with the system's reason when the file cannot be read.
FileSnapshot takeFileSnapshot(const QString& path);

// Whether `now` still has the content `recorded` was taken of (for a job of `recordedSize` bytes): same size,
// modification time and samples, and the same file on disk when taken at the same path. A file found again
// elsewhere (moved, or copied with its time) may have another identity on disk.
bool sameContent(const ContentIdentity& recorded, qint64 recordedSize, const FileSnapshot& now);

// The one sentence for a file whose content is no longer what its upload began with.
QString changedSinceUploadBegan(const QString& name);

} // namespace loftbay
