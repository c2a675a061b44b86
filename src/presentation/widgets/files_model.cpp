/*
 * Holds one listing as a flat list of rows, folders first and then files, and turns each entry
 * into the texts the views show. New data comes in through setEntries, which decides whether the
 * views see a full reset or changes in place. m_keys (row to key) and m_rows (key to row) mirror
 * the two entry lists and have to change together with them. Code that waits keeps a key, and
 * rowOf leads it back to the entry's present row.
 */
#include "presentation/widgets/files_model.h"

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/entry_texts.h"
#include "util/format.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace loftbay {

FilesModel::FilesModel(QObject* parent) : QAbstractListModel(parent) {}

// The prefix keeps a folder whose path equals some file's id from sharing its key.
QString FilesModel::keyOf(const FolderEntry& folder) {
    return QStringLiteral("folder:") + folder.path;
}

QString FilesModel::keyOf(const FileEntry& file) {
    return QStringLiteral("file:") + file.id;
}

// Compares the sequence of keys first, then the entries. Comparing entries by position is sound
// only because equal key lists mean equal numbers of folders and files, which in turn needs folder
// keys and file keys never to be equal.
void FilesModel::setEntries(const QList<FolderEntry>& folders, const QList<FileEntry>& files,
                            const QStringList& fileKeys) {
    QStringList keys;
    keys.reserve(folders.size() + files.size());
    for (const FolderEntry& folder : folders)
        keys.append(keyOf(folder));
    // A list of another length cannot be matched to the files, so the keys are then worked out
    // from the files alone. The namespace is spelled out because the parameter hides the function
    // of the same name.
    keys.append(fileKeys.size() == files.size() ? fileKeys : loftbay::fileKeys(files));
    if (keys != m_keys) {
        beginResetModel();
        m_folders = folders;
        m_files = files;
        m_keys = std::move(keys);
        m_rows.clear();
        m_rows.reserve(m_keys.size());
        // Should a key occur twice, insert replaces the earlier row and the key leads to the last
        // one.
        for (int row = 0; row < m_keys.size(); ++row)
            m_rows.insert(m_keys[row], row);
        endResetModel();
        return;
    }
    // The same rows: only entries that changed are announced, in runs of neighbouring rows.
    QList<int> changed;
    for (int row = 0; row < folders.size(); ++row)
        if (!(folders[row] == m_folders[row]))
            changed.append(row);
    for (int i = 0; i < files.size(); ++i)
        if (!(files[i] == m_files[i]))
            changed.append(int(folders.size()) + i);
    if (changed.isEmpty())
        return;
    // Stored after the comparison, which needs the old entries, and before the signals, since a
    // view may read the new data while handling dataChanged. The keys are the same, so m_keys and
    // m_rows stay as they are.
    m_folders = folders;
    m_files = files;
    int first = changed.first();
    int last = first;
    // Runs one step past the end so that the last run is sent too. For changed rows 1, 2 and 5 it
    // announces 1 to 2 when it meets 5, and 5 to 5 on the extra step.
    for (int k = 1; k <= changed.size(); ++k) {
        if (k < changed.size() && changed[k] == last + 1) {
            last = changed[k];
            continue;
        }
        Q_EMIT dataChanged(index(first), index(last));
        if (k < changed.size())
            first = last = changed[k];
    }
}

// A row has no children, so a valid parent has to give 0 in a flat list.
int FilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_keys.size());
}

QVariant FilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_keys.size())
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return kindAt(row) == Kind::folder ? folderAt(row)->name : fileAt(row)->name;
    case Qt::AccessibleTextRole:
        return data(index, NameRole);
    case KindRole:
        return int(kindAt(row));
    case KeyRole:
        return m_keys[row];
    default:
        break;
    }
    if (const FolderEntry* folder = folderAt(row)) {
        switch (role) {
        case NameRole:
            return oneLine(folder->name);
        case CreatedTextRole:
            return fmtDate(folder->createdAt);
        case ItemCountTextRole:
            return itemCountText(folder->itemCount);
        default:
            return {};
        }
    }
    // Not null here: the row is within m_keys, which has one key for each folder and file, and it
    // is not a folder.
    const FileEntry& file = *fileAt(row);
    switch (role) {
    case NameRole:
        return oneLine(file.name);
    case CreatedTextRole:
        return fmtDate(file.createdAt);
    case StatusRole:
        return oneLine(file.status);
    case StatusTextRole:
        // Works on a copy, because replace changes the string it is called on.
        return oneLine(QString(file.status).replace(QLatin1Char('_'), QLatin1Char(' ')));
    case CompleteRole:
        return file.status == QLatin1String("complete");
    case ArchivedTextRole:
        return file.archived ? tr("Archived") : QString();
    case UploadPathRole:
        return oneLine(file.uploadPath);
    case SizeTextRole:
        return fmtBytes(file.size);
    case ReceivedTextRole:
        return fmtBytes(file.bytesReceived);
    case IpRole:
        return oneLine(file.ip);
    case ChunkSizeTextRole:
        return fmtMiB(file.chunkSizeBytes);
    case ConcurrencyTextRole:
        return QString::number(file.concurrency);
    case UploadTimeTextRole:
        // Clamped before rounding: a negative duration shows as 0, and the upper bound keeps the
        // result within a 64-bit integer. 12.6 becomes 13 seconds.
        return fmtElapsed(std::chrono::seconds(std::llround(std::clamp(file.durationSec, 0.0, 1e12))));
    case RateTextRole:
        return tr("%1 Mb/s").arg(QString::number(file.rateMbps, 'f', 2));
    default:
        return {};
    }
}

QHash<int, QByteArray> FilesModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(QHash<int, QByteArray>{{KindRole, "kind"},
                  {KeyRole, "key"},
                  {NameRole, "name"},
                  {CreatedTextRole, "createdText"},
                  {ItemCountTextRole, "itemCountText"},
                  {StatusRole, "status"},
                  {StatusTextRole, "statusText"},
                  {CompleteRole, "complete"},
                  {ArchivedTextRole, "archivedText"},
                  {UploadPathRole, "uploadPath"},
                  {SizeTextRole, "sizeText"},
                  {ReceivedTextRole, "receivedText"},
                  {IpRole, "ip"},
                  {ChunkSizeTextRole, "chunkSizeText"},
                  {ConcurrencyTextRole, "concurrencyText"},
                  {UploadTimeTextRole, "uploadTimeText"},
                  {RateTextRole, "rateText"}});
    return names;
}

// A row out of range gives an invalid index, and a role of the other kind an invalid value; both
// turn into an empty string.
QString FilesModel::text(int row, Role role) const {
    return data(index(row), role).toString();
}

// The pointer leads into m_folders and must not be kept across a setEntries call; folder() and
// file() hand out copies for that.
const FolderEntry* FilesModel::folderAt(int row) const {
    return row >= 0 && row < folderCount() ? &m_folders[row] : nullptr;
}

const FileEntry* FilesModel::fileAt(int row) const {
    // File positions start after the folders: with 3 folders, row 4 is file 1.
    const int i = row - folderCount();
    return row >= 0 && i >= 0 && i < fileCount() ? &m_files[i] : nullptr;
}

QString FilesModel::keyAt(int row) const {
    return row >= 0 && row < m_keys.size() ? m_keys[row] : QString();
}

int FilesModel::rowOf(const QString& key) const {
    return m_rows.value(key, -1);
}

std::optional<FolderEntry> FilesModel::folder(const QString& key) const {
    if (const FolderEntry* entry = folderAt(rowOf(key)))
        return *entry;
    return std::nullopt;
}

std::optional<FileEntry> FilesModel::file(const QString& key) const {
    if (const FileEntry* entry = fileAt(rowOf(key)))
        return *entry;
    return std::nullopt;
}

} // namespace loftbay
