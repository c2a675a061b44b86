/*
 * Keeps one UTF-8 text file per session key, holding the selected root's relative path. Writing
 * creates the folder, sweeps out stale records on the object's first write, then replaces the
 * key's file whole.
 */
#include "infrastructure/api/path_selections.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace loftbay {

namespace {
// A root's relative path is short; anything longer is not a record of ours.
constexpr qint64 kMaxRecord = 4096;
// Sessions end without telling us (expiry, sign-out elsewhere); their records go after this long.
constexpr qint64 kStaleDays = 30;
} // namespace

PathSelections::PathSelections(QString folder) : m_folder(std::move(folder)) {}

// Keeps 32 hex digits, the first 16 bytes of the digest, so any cookie gives a valid file name.
QByteArray PathSelections::keyOf(const QString& sessionCookie) {
    return QCryptographicHash::hash(sessionCookie.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
}

QString PathSelections::_file(const QByteArray& key) const {
    return m_folder + QLatin1Char('/') + QString::fromLatin1(key) + QStringLiteral(".root");
}

std::optional<QString> PathSelections::selected(const QByteArray& key) const {
    QFile file(_file(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the limit tells a full 4096-byte record, accepted, from a longer one, refused.
    const QByteArray bytes = file.read(kMaxRecord + 1);
    if (bytes.isEmpty() || bytes.size() > kMaxRecord)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

void PathSelections::record(const QByteArray& key, const QString& relativePath) {
    if (!QDir().mkpath(m_folder))
        return;
    _pruneOld();
    // Readers in other processes see the old record or the new one, never half, because commit()
    // renames a finished temporary file.
    QSaveFile file(_file(key));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(relativePath.toUtf8());
    file.commit();
}

void PathSelections::forget(const QByteArray& key) {
    QFile::remove(_file(key));
}

void PathSelections::_pruneOld() {
    // Set before the sweep, so later writes skip it even if a removal failed.
    if (std::exchange(m_pruned, true))
        return;
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-kStaleDays);
    const QFileInfoList records = QDir(m_folder).entryInfoList({QStringLiteral("*.root")}, QDir::Files);
    for (const QFileInfo& old : records)
        if (old.lastModified().toUTC() < before)
            QFile::remove(old.filePath());
}

} // namespace loftbay
