#pragma once

#include "domain/models.h"
#include "domain/portal_api.h"
#include "infrastructure/engine/progress.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

namespace loftbay {

// Chunk size and worker count for new jobs; a job keeps the values it was made with.
struct UploadSettings {
    int concurrency = 4;
    int chunkMiB = 128;
    bool operator==(const UploadSettings&) const = default;
};

enum class QueueStatus { queued, uploading, complete, error, stopped };

// One row of this session's upload queue.
struct QueueItem {
    QString id{}; // the job's id
    QString name{};
    qint64 size = 0;
    QueueStatus status = QueueStatus::queued;
    double progress = 0; // 0 to 1
    QString localPath{};
    bool operator==(const QueueItem&) const = default;
};

// An unfinished upload that can be resumed: one the portal holds open, or a local job that never finished.
struct ResumableUpload {
    QString storedName{}; // for a local job that never got one, the job's id
    QString originalName{};
    qint64 size = 0;
    double percent = 0; // 0 to 100
    QString status{};   // the portal's status text, or "failed" / "queued" for a local job
    QString folder{};
    QString uploadPath{};
    std::optional<QString> jobId{};
    std::optional<QString> localPath{}; // only when the file exists at the moment the list is built
    std::optional<QString> error{};
    // The local file is no longer what the upload began with: it cannot be resumed, only started over.
    bool contentChanged = false;
    bool operator==(const ResumableUpload&) const = default;
};

// The status text of a resumable upload, as the resumable list and the command line show it: "Paused at 25%",
// "Not started", "Failed at 40%: <reason>", with the folder in brackets when there is one.
QString resumableStatusLabel(const ResumableUpload& upload);

enum class ListScope { active, archive, both };
enum class ViewMode { grid, list };
enum class SortField { dateCreated, dateUpdated, name };

// The labels of the files and folders card's drop-downs.
QString listScopeLabel(ListScope scope);
QString viewModeLabel(ViewMode mode);
QString sortFieldLabel(SortField field);

// Everything the dashboard shows. Immutable: every change is a copyWith.
struct DashboardState {
    QList<UploadRoot> roots;
    UploadRoot selectedRoot{QString(), QStringLiteral("\u2014"), std::nullopt};
    QString currentFolder;
    QList<FolderEntry> folders;
    QList<FileEntry> files;
    QList<DeletedFile> deleted;
    QList<ResumableUpload> resumables;
    QList<QueueItem> queue;
    QList<WorkerStats> workers;
    std::optional<OverallStats> overall;
    UploadSettings settings;
    QList<int> chunkChoices{64, 128, 256};
    QList<int> concurrencyChoices{2, 4, 6, 8};
    ListScope scope = ListScope::active;
    ViewMode view = ViewMode::grid;
    SortField sortField = SortField::dateCreated;
    bool sortDescending = true;
    int perPage = 10; // 0: all
    QString search;
    bool deletedExpanded = false;
    bool uploading = false;
    bool loading = false;
    QList<RemoteUpload> remoteUploads;
    std::optional<QDateTime> serverNow;
    std::optional<QString> engineMessage;
    std::optional<QString> error;

    // What copyWith may change: everything but roots and the two choice lists, which are fixed for the life
    // of a state built from one session. The clear flags win over a value for the same field.
    struct Changes {
        std::optional<UploadRoot> selectedRoot{};
        std::optional<QString> currentFolder{};
        std::optional<QList<FolderEntry>> folders{};
        std::optional<QList<FileEntry>> files{};
        std::optional<QList<DeletedFile>> deleted{};
        std::optional<QList<ResumableUpload>> resumables{};
        std::optional<QList<QueueItem>> queue{};
        std::optional<QList<WorkerStats>> workers{};
        std::optional<OverallStats> overall{};
        std::optional<UploadSettings> settings{};
        std::optional<ListScope> scope{};
        std::optional<ViewMode> view{};
        std::optional<SortField> sortField{};
        std::optional<bool> sortDescending{};
        std::optional<int> perPage{};
        std::optional<QString> search{};
        std::optional<bool> deletedExpanded{};
        std::optional<bool> uploading{};
        std::optional<bool> loading{};
        std::optional<QList<RemoteUpload>> remoteUploads{};
        std::optional<QDateTime> serverNow{};
        std::optional<QString> engineMessage{};
        std::optional<QString> error{};
        bool clearOverall = false;
        bool clearEngineMessage = false;
        bool clearError = false;
    };
    DashboardState copyWith(const Changes& changes) const;

    // The segments of currentFolder; empty for the root itself. Empty segments stay.
    QStringList breadcrumb() const;

    bool operator==(const DashboardState&) const = default;
};

// The key of each file of a listing, in its order: "file:" + id. The portal may leave an entry's id out: such
// an entry is keyed by its folder and name ("file~" + folder + "/" + name). A key an earlier entry has already
// is numbered ("#2", "#3", ...), so no two entries of a listing share a key, and a refresh that brings the
// same entries gives them the same keys.
QStringList fileKeys(const QList<FileEntry>& files);

// What the files and folders card shows of a state: filtered by the search text (and the scope for files),
// sorted by the chosen key and direction, files capped at perPage. `fileKeys` holds each shown file's key
// within the whole listing (see fileKeys), in the order of `files`.
struct VisibleEntries {
    QList<FolderEntry> folders;
    QList<FileEntry> files;
    QStringList fileKeys;
};
VisibleEntries visibleEntries(const DashboardState& state);

} // namespace loftbay

Q_DECLARE_METATYPE(loftbay::DashboardState)
