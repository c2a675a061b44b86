#include "infrastructure/engine/file_check.h"

#include "domain/local_file_error.h"
#include "platform/file_identity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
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

} // namespace

FileSnapshot takeFileSnapshot(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LocalFileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QFileInfo info(path);
    FileSnapshot snapshot;
    snapshot.size = file.size();
    snapshot.content.path = path;
    snapshot.content.mtimeMs = info.lastModified().toMSecsSinceEpoch();
    if (const auto disk = diskIdentityOf(path)) {
        snapshot.content.device = disk->device;
        snapshot.content.file = disk->file;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const quint64 sizeLe = qToLittleEndian(quint64(snapshot.size));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&sizeLe), sizeof sizeLe));
    QByteArray buffer;
    for (const Span& span : samplesOf(snapshot.size)) {
        if (!file.seek(span.start))
            throw LocalFileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        for (qint64 left = span.length; left > 0;) {
            buffer = file.read(std::min<qint64>(left, kEdgeBytes));
            if (buffer.isEmpty()) {
                // Shorter than it said: it is changing under us, or the disk failed.
                const QString reason =
                    file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the file got shorter");
                throw LocalFileError(QStringLiteral("Cannot read %1: %2").arg(path, reason));
            }
            hash.addData(buffer);
            left -= buffer.size();
        }
    }
    snapshot.content.sampleSha256 = QString::fromLatin1(hash.result().toHex());
    return snapshot;
}

bool sameContent(const ContentIdentity& recorded, qint64 recordedSize, const FileSnapshot& now) {
    if (now.size != recordedSize || now.content.mtimeMs != recorded.mtimeMs ||
        now.content.sampleSha256 != recorded.sampleSha256)
        return false;
    if (now.content.path == recorded.path && recorded.device && now.content.device)
        return recorded.device == now.content.device && recorded.file == now.content.file;
    return true;
}

QString changedSinceUploadBegan(const QString& name) {
    return QStringLiteral("%1 has changed since its upload began").arg(name);
}

} // namespace loftbay
