#pragma once

#include <QByteArray>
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

} // namespace loftbay::test
