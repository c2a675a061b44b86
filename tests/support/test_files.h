#pragma once

#include "infrastructure/engine/file_check.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

namespace loftbay::test {

// `size` bytes that do not compress and are the same for the same seed.
inline QByteArray randomBytes(qint64 size, quint32 seed = 42) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

// Writes `bytes` to `relative` under `dir`, making the folders on the way; aborts the test run when it cannot.
inline QString writeTestFile(const QString& dir, const QString& relative, const QByteArray& bytes) {
    const QString path = QDir(dir).filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Overwrites the file with `bytes` at `offset` and sets its modification time back, as `touch -d` would: size and
// modification time stay what they were, only the change time moves. The file system stamps change times with
// a coarse clock, so an edit in the same tick as the last change would keep it: the edit is repeated (it changes
// nothing more) until the change time has moved. False when the file cannot be written or the time never moves.
inline bool editKeepingModificationTime(const QString& path, qint64 offset, const QByteArray& bytes) {
    const auto before = loftbay::statFile(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    if (!before || !before->content.ctimeNs)
        return false;
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || !file.seek(offset) || file.write(bytes) != bytes.size() ||
            !file.flush() || !file.setFileTime(modified, QFileDevice::FileModificationTime))
            return false;
        file.close();
        const auto after = loftbay::statFile(path);
        if (!after || after->content.mtimeMs != before->content.mtimeMs)
            return false;
        if (after->content.ctimeNs != before->content.ctimeNs)
            return true;
    }
    return false;
}

} // namespace loftbay::test
