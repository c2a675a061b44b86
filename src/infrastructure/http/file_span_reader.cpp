#include "infrastructure/http/file_span_reader.h"

#include "platform/files.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cstring>
#include <optional>

namespace loftbay {

// The reader thread touches only `file` and `block`, and `block` only while `reading` is set; every other
// member belongs to the owning thread. A read's result travels back by value in a queued call.
struct FileSpanReader::Shared : std::enable_shared_from_this<FileSpanReader::Shared> {
    platform::FileHandle file;
    std::unique_ptr<char[]> block;
    std::size_t blockBytes = 0;
    QThreadPool* pool = nullptr;

    bool detached = false;      // the reader is gone: results are dropped
    bool reading = false;       // a read into `block` is in flight
    quint64 generation = 0;     // bumped by seek(): results of older reads are stale
    bool waiting = false;       // take() answered pending
    bool fromCacheFirst = true; // try a read that does not wait before going to the thread
    bool cold = false;          // the last read had to wait for the disk: keep reading ahead on the thread
    std::function<void()> onReady;

    qint64 pos = 0;  // file offset of the next byte handed out
    qint64 left = 0; // bytes of the span not handed out yet

    // What `block` holds: `valid` bytes read at `blockOffset`, of which `used` were handed out.
    qint64 blockOffset = 0;
    std::size_t valid = 0;
    std::size_t used = 0;
    // The file could not be read from `failureAt` on: it ends there (`ended`), or reading failed.
    std::optional<QString> failure;
    bool ended = false;
    qint64 failureAt = 0;

    ~Shared() { platform::closeFile(file); }

    void startRead();
    void finished(quint64 readGeneration, qint64 offset, std::size_t got, std::optional<QString> error, bool atEnd);
};

namespace {

const QString kEndOfFile = QStringLiteral("end of file");

// Reads until `want` bytes are in or the file gives no more; `error` says why it gave less, `atEnd` that the
// file ended.
std::size_t readFully(platform::FileHandle file, char* into, std::size_t want, qint64 offset,
                      std::optional<QString>& error, bool& atEnd) {
    std::size_t got = 0;
    while (got < want) {
        const platform::ReadResult read = platform::readAt(file, {into + got, want - got}, offset + qint64(got));
        if (read.error) {
            error = QString::fromStdString(*read.error);
            break;
        }
        if (read.count == 0) {
            error = kEndOfFile;
            atEnd = true;
            break;
        }
        got += read.count;
    }
    return got;
}

} // namespace

void FileSpanReader::Shared::startRead() {
    if (reading || left <= 0 || failure)
        return;
    reading = true;
    valid = used = 0;
    const qint64 offset = pos;
    const std::size_t want = std::size_t(std::min<qint64>(qint64(blockBytes), left));
    const quint64 readGeneration = generation;
    QObject* home = QCoreApplication::instance();
    // The task keeps the file and the block alive; its answer finds the reader only if it still exists.
    pool->start([self = shared_from_this(), home, offset, want, readGeneration] {
        std::optional<QString> error;
        bool atEnd = false;
        const std::size_t got = readFully(self->file, self->block.get(), want, offset, error, atEnd);
        std::weak_ptr<Shared> weak = self;
        QMetaObject::invokeMethod(
            home,
            [weak, readGeneration, offset, got, error, atEnd] {
                if (auto shared = weak.lock())
                    shared->finished(readGeneration, offset, got, error, atEnd);
            },
            Qt::QueuedConnection);
    });
}

void FileSpanReader::Shared::finished(quint64 readGeneration, qint64 offset, std::size_t got,
                                      std::optional<QString> error, bool atEnd) {
    reading = false;
    if (detached)
        return;
    if (readGeneration != generation) {
        // Read for a place the body has since moved away from: read the right place if it is wanted.
        if (waiting || cold)
            startRead();
        return;
    }
    blockOffset = offset;
    valid = got;
    used = 0;
    if (error) {
        failure = std::move(error);
        ended = atEnd;
        failureAt = offset + qint64(got);
    }
    if (waiting) {
        waiting = false;
        if (onReady)
            onReady();
    }
}

FileSpanReader::FileSpanReader(platform::FileHandle file, QThreadPool& pool, std::size_t blockBytes,
                               bool fromCacheFirst)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->file = file;
    m_shared->fromCacheFirst = fromCacheFirst;
    m_shared->pool = &pool;
    m_shared->blockBytes = std::max<std::size_t>(blockBytes, 1);
    m_shared->block = std::make_unique<char[]>(m_shared->blockBytes);
}

FileSpanReader::~FileSpanReader() {
    // A read in flight ends on its own and finds the reader detached; what onReady holds goes here, on the
    // owning thread.
    m_shared->detached = true;
    m_shared->onReady = nullptr;
}

void FileSpanReader::setOnReady(std::function<void()> onReady) {
    m_shared->onReady = std::move(onReady);
}

void FileSpanReader::seek(qint64 offset, qint64 length) {
    Shared& s = *m_shared;
    ++s.generation;
    s.pos = offset;
    s.left = std::max<qint64>(length, 0);
    s.valid = s.used = 0;
    s.failure.reset();
    s.waiting = false;
    s.cold = !s.fromCacheFirst;
    // A read still in flight for the old place is dropped when it answers.
    if (s.cold)
        s.startRead();
}

FileSpanReader::Take FileSpanReader::take(char* out, std::size_t max) {
    Shared& s = *m_shared;
    if (s.left <= 0 || max == 0)
        return {};
    if (!s.reading && s.used < s.valid && s.blockOffset + qint64(s.used) == s.pos) {
        const std::size_t n = std::min<std::size_t>({max, s.valid - s.used, std::size_t(s.left)});
        std::memcpy(out, s.block.get() + s.used, n);
        s.used += n;
        s.pos += qint64(n);
        s.left -= qint64(n);
        if (s.used == s.valid && s.cold)
            s.startRead(); // the next block, while curl sends this one
        return {.kind = Take::Kind::bytes, .count = n, .error = {}};
    }
    if (!s.reading && s.failure && s.failureAt == s.pos)
        return {.kind = s.ended ? Take::Kind::ended : Take::Kind::failed, .count = 0, .error = *s.failure};
    if (!s.reading && s.fromCacheFirst) {
        const std::size_t want = std::min<std::size_t>(max, std::size_t(s.left));
        if (const auto read = platform::tryReadCached(s.file, {out, want}, s.pos)) {
            if (read->error)
                return {.kind = Take::Kind::failed, .count = 0, .error = QString::fromStdString(*read->error)};
            if (read->count == 0)
                return {.kind = Take::Kind::ended, .count = 0, .error = kEndOfFile};
            s.cold = false;
            s.pos += qint64(read->count);
            s.left -= qint64(read->count);
            return {.kind = Take::Kind::bytes, .count = read->count, .error = {}};
        }
        s.cold = true; // not in the cache (or no way to tell): the reader thread reads it
    }
    s.startRead();
    s.waiting = true;
    return {.kind = Take::Kind::pending, .count = 0, .error = {}};
}

} // namespace loftbay
