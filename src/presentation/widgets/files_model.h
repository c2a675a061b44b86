#pragma once

#include "domain/portal_api.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <optional>

namespace loftbay {

// The entries the files and folders card shows, folders first, as the rows of one list model, so that the
// grid and the list paint only what is visible however many entries a folder holds.
//
// Rows are keyed: "folder:" + path, and files by their key in the listing (fileKeys: "file:" + id, other keys
// for entries without an id or with an id another entry has). A refresh that brings the same keys in the same order
// changes rows in place (dataChanged for the rows whose entry changed, nothing at all when none did), so views
// keep their scroll position, selection and open editors; only another sequence of keys resets the model.
// Work that waits (a rename prompt, a confirmation) keeps the key and finds its entry again with folder() or
// file(), which answer none once the entry is gone.
class FilesModel : public QAbstractListModel {
    Q_OBJECT
public:
    // What the views show of a row. Texts are plain and on one line (names, paths and statuses come from the
    // portal, and a line break in them would split the line); a role of the other kind of entry gives nothing.
    enum Role {
        KindRole = Qt::UserRole + 1, // Kind as an int
        KeyRole,                     // the row's key
        NameRole,
        CreatedTextRole, // the creation date
        // Folders
        ItemCountTextRole, // "12 items"
        // Files
        StatusRole,         // the status as the portal wrote it ("in_progress")
        StatusTextRole,     // the same in words ("in progress")
        CompleteRole,       // bool: the upload is complete
        ArchivedTextRole,   // "Archived", or empty
        UploadPathRole,     // the path the upload went to
        SizeTextRole,       // the file's size
        ReceivedTextRole,   // the bytes the portal holds
        IpRole,             // the address it came from
        ChunkSizeTextRole,  // "64 MiB"
        ConcurrencyTextRole,
        UploadTimeTextRole, // how long the upload took
        RateTextRole,       // "12.34 Mb/s"
    };
    enum class Kind { folder, file };

    explicit FilesModel(QObject* parent = nullptr);

    // `fileKeys` are the files' keys in the whole listing (see visibleEntries); none: those of `files` alone.
    void setEntries(const QList<FolderEntry>& folders, const QList<FileEntry>& files, const QStringList& fileKeys = {});

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the name as the portal gave it; Qt::AccessibleTextRole: the name on one line; the roles above.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QHash<int, QByteArray> roleNames() const override;
    // A text role of a row, or an empty text.
    QString text(int row, Role role) const;

    int folderCount() const { return int(m_folders.size()); }
    int fileCount() const { return int(m_files.size()); }
    Kind kindAt(int row) const { return row < folderCount() ? Kind::folder : Kind::file; }
    // The entry of a row; null when the row is of the other kind or out of range.
    const FolderEntry* folderAt(int row) const;
    const FileEntry* fileAt(int row) const;

    static QString keyOf(const FolderEntry& folder);
    // The key of a file whose id no other entry of its listing has; fileKeys gives every entry's.
    static QString keyOf(const FileEntry& file);
    QString keyAt(int row) const;
    // The row of a key, or -1.
    int rowOf(const QString& key) const;
    std::optional<FolderEntry> folder(const QString& key) const;
    std::optional<FileEntry> file(const QString& key) const;

private:
    QList<FolderEntry> m_folders;
    QList<FileEntry> m_files;
    QStringList m_keys;
    QHash<QString, int> m_rows;
};

} // namespace loftbay
