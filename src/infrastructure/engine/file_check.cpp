#include "infrastructure/engine/file_check.h"

#include "domain/local_file_error.h"
#include "platform/files.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <span>
#include <vector>

namespace loftbay {

namespace {

constexpr qint64 kEdgeBytes = 1024 * 1024;
constexpr qint64 kBlockBytes = 64 * 1024;
constexpr int kSpreadBlocks = 8;

struct Span {
    qint64 start;
    qint64 length;
};

// The first and last MiB and the spread blocks, in file order and without overlaps.
std::vector<Span> samplesOf(qint64 size) {
    if (size <= 2 * kEdgeBytes + kSpreadBlocks * kBlockBytes)
        return {{0, size}};
    std::vector<Span> spans{{0, kEdgeBytes}};
    const qint64 middle = size - 2 * kEdgeBytes;
    for (int i = 1; i <= kSpreadBlocks; ++i) {
        const qint64 offset = kEdgeBytes + middle * i / (kSpreadBlocks + 1) - kBlockBytes / 2;
        spans.push_back({offset, kBlockBytes});
    }
    spans.push_back({size - kEdgeBytes, kEdgeBytes});
    return spans;
}

// What the system says about the file, in the form the job records. The modification time is cut to whole
// milliseconds downwards, as jobs have always recorded it.
FileSnapshot snapshotFrom(const QString& path, const platform::FileStatus& status) {
    FileSnapshot snapshot;
    snapshot.size = status.size;
    snapshot.content.path = path;
    snapshot.content.mtimeMs = status.modifiedNs / 1'000'000 - (status.modifiedNs % 1'000'000 < 0 ? 1 : 0);
    snapshot.content.device = status.identity.device;
    snapshot.content.file = status.identity.file;
    snapshot.content.ctimeNs = status.changedNs;
    return snapshot;
}

// Closes the file however the snapshot ends.
struct OpenFile {
    platform::FileHandle handle;
    ~OpenFile() { platform::closeFile(handle); }
};

} // namespace

FileSnapshot takeFileSnapshot(const QString& path) {
    const auto cannotRead = [&](const QString& reason) {
        return LocalFileError(QStringLiteral("Cannot read %1: %2").arg(path, reason));
    };
    const platform::OpenedFile opened = platform::openForReading(path.toStdString());
    if (opened.status == platform::OpenedFile::Status::failed)
        throw cannotRead(QString::fromStdString(opened.error));
    if (opened.status == platform::OpenedFile::Status::notRegularFile)
        throw cannotRead(QStringLiteral("not a regular file"));
    const OpenFile file{opened.file};
    // Size, times and identity of the file the samples are read from: looked up by path, they could be another
    // file's, renamed over this one in between.
    const platform::StatusResult status = platform::statusOf(file.handle);
    if (!status.status)
        throw cannotRead(QString::fromStdString(status.error));
    FileSnapshot snapshot = snapshotFrom(path, *status.status);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    const quint64 sizeLe = qToLittleEndian(quint64(snapshot.size));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&sizeLe), sizeof sizeLe));
    QByteArray buffer(kEdgeBytes, Qt::Uninitialized);
    for (const Span& span : samplesOf(snapshot.size)) {
        for (qint64 at = span.start, end = span.start + span.length; at < end;) {
            const std::span<char> into(buffer.data(), std::size_t(std::min<qint64>(end - at, buffer.size())));
            const platform::ReadResult read = platform::readAt(file.handle, into, at);
            if (read.error)
                throw cannotRead(QString::fromStdString(*read.error));
            // Shorter than it said: it is changing under us.
            if (read.count == 0)
                throw cannotRead(QStringLiteral("the file got shorter"));
            hash.addData(QByteArrayView(buffer.constData(), qsizetype(read.count)));
            at += qint64(read.count);
        }
    }
    snapshot.content.sampleSha256 = QString::fromLatin1(hash.result().toHex());
    return snapshot;
}

std::optional<FileSnapshot> statFile(const QString& path) {
    const auto status = platform::statusAt(path.toStdString());
    if (!status)
        return std::nullopt;
    return snapshotFrom(path, *status);
}

bool sameContent(const ContentIdentity& recorded, qint64 recordedSize, const FileSnapshot& now) {
    if (now.size != recordedSize || now.content.mtimeMs != recorded.mtimeMs ||
        now.content.sampleSha256 != recorded.sampleSha256)
        return false;
    if (now.content.path != recorded.path)
        return true;
    // At the same path it must be the same file, and nothing may have changed it: an edit between the samples
    // with its modification time set back shows only in the change time.
    if (recorded.device && now.content.device &&
        (recorded.device != now.content.device || recorded.file != now.content.file))
        return false;
    return !recorded.ctimeNs || !now.content.ctimeNs || *recorded.ctimeNs == *now.content.ctimeNs;
}

bool unchangedSince(const FileSnapshot& before, const FileSnapshot& now) {
    const auto bothKnownAndDiffer = [](const auto& a, const auto& b) { return a && b && *a != *b; };
    return now.size == before.size && now.content.mtimeMs == before.content.mtimeMs &&
           !bothKnownAndDiffer(before.content.device, now.content.device) &&
           !bothKnownAndDiffer(before.content.file, now.content.file) &&
           !bothKnownAndDiffer(before.content.ctimeNs, now.content.ctimeNs);
}

QString changedSinceUploadBegan(const QString& name) {
    return QStringLiteral("%1 has changed since its upload began").arg(name);
}

} // namespace loftbay
