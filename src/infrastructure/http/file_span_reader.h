#pragma once

#include "platform/files.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>

class QThreadPool;

namespace loftbay {

// Reads a span of an open file for a request body without ever waiting for the disk on the event loop.
// Bytes already in the page cache are copied straight out (a read that refuses to wait); bytes that are not
// (a file not read lately, a slow or network drive) are read on a reader thread, one block ahead while the
// file stays cold. The loop takes the bytes with take(); when none are ready yet, take() says so and onReady is
// called on the loop once they are. Everything but the threaded read happens on the thread that made the
// reader.
class FileSpanReader {
public:
    // Takes ownership of `file`; it is closed once neither the reader nor a read in flight needs it.
    // `fromCacheFirst` false sends every read through the reader thread.
    FileSpanReader(platform::FileHandle file, QThreadPool& pool, std::size_t blockBytes, bool fromCacheFirst = true);
    ~FileSpanReader();
    FileSpanReader(const FileSpanReader&) = delete;
    FileSpanReader& operator=(const FileSpanReader&) = delete;

    // The next bytes come from `offset`, `length` of them. Drops what was read for another place and starts
    // over.
    void seek(qint64 offset, qint64 length);

    struct Take {
        enum class Kind { bytes, pending, ended, failed };
        Kind kind = Kind::bytes;
        std::size_t count = 0; // bytes copied (0 at the end of the span)
        QString error;         // why no bytes came (ended, failed)
    };
    // Copies up to `max` bytes of the span into `out`. `pending` when the next bytes are still being read:
    // onReady follows. `ended` when the file ends before the span does; `failed` when the file could not be
    // read at the current place (the error is the system's reason).
    Take take(char* out, std::size_t max);

    // Called on the reader's thread after a take() that answered `pending`, once it can be answered.
    void setOnReady(std::function<void()> onReady);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace loftbay
