#pragma once

#include "domain/byte_range.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace loftbay {

class Gate;

// ---- Upload protocol records ----

// Where an upload goes: an upload root of the signed-in account, in its tenant (empty when the portal has none).
struct UploadTarget {
    QString root;
    QString tenantId;
    bool operator==(const UploadTarget&) const = default;
};

// The answer to opening an upload: the portal's handles for it.
struct InitResult {
    QString uploadId{};
    QString storedName{};
    QString dbId{};
    bool operator==(const InitResult&) const = default;
};

// The portal took one chunk; `received` is what it reports having of the whole upload.
struct ChunkAck {
    qint64 received = 0;
    bool operator==(const ChunkAck&) const = default;
};

struct UploadStatus {
    QString status = QStringLiteral("unknown");
    bool complete = false;
    std::optional<qint64> covered{};
    std::optional<QString> dbId{};
    bool operator==(const UploadStatus&) const = default;
};

// What the portal holds of an interrupted upload and what it still needs, both as inclusive ranges.
struct ResumeInfo {
    QString uploadId{};
    qint64 size = 0;
    QList<ByteRange> rangesComplete{};
    QList<ByteRange> rangesNeeded{};
    bool operator==(const ResumeInfo&) const = default;
};

// An upload the portal holds open for the signed-in user.
struct ServerResumable {
    QString storedName{};
    QString originalName{};
    qint64 size = 0;
    double progressPercent = 0;
    QString status = QStringLiteral("in_progress");
    QString folder{};
    QString uploadPath{};
    bool operator==(const ServerResumable&) const = default;
};

// Sent with every heartbeat so that other devices can show this upload's progress.
struct HeartbeatMetrics {
    qint64 uploadedBytes = 0; // acknowledged plus in flight
    double speed = 0;         // Mbit/s
    int activeWorkers = 0;
    bool operator==(const HeartbeatMetrics&) const = default;
};

// ---- File-management records ----

struct FileEntry {
    QString id{};
    QString name{};
    qint64 size = 0;
    qint64 bytesReceived = 0;
    QString ip{};
    QString uploadPath{};
    QString status = QStringLiteral("complete");
    qint64 chunkSizeBytes = 0;
    qint64 concurrency = 0;
    double durationSec = 0;
    double rateMbps = 0;
    QDateTime createdAt = QDateTime::fromMSecsSinceEpoch(0);
    bool archived = false;
    QString folder{};
    bool operator==(const FileEntry&) const = default;
};

struct FolderEntry {
    QString name{};
    QString path{};
    qint64 itemCount = 0;
    QDateTime createdAt = QDateTime::fromMSecsSinceEpoch(0);
    bool operator==(const FolderEntry&) const = default;
};

struct DeletedFile {
    QString originalName{};
    qint64 size = 0;
    QDateTime deletedAt = QDateTime::fromMSecsSinceEpoch(0);
    bool operator==(const DeletedFile&) const = default;
};

// One folder's content in one scope (active store or archive), in the server's order.
struct Listing {
    QList<FileEntry> files{};
    QList<FolderEntry> folders{};
    QList<DeletedFile> deleted{};
    QList<FileEntry> legacy{};
    bool operator==(const Listing&) const = default;
};

// An upload of the user that the portal sees running, from this or another device.
struct RemoteUpload {
    // Past this long without a heartbeat an upload counts as stalled.
    static constexpr std::chrono::milliseconds staleAfter{20000};

    QString storedName{};
    QString originalName{};
    qint64 size = 0;
    qint64 bytesReceived = 0;
    QString status = QStringLiteral("in_progress");
    QString folder{};
    QString userEmail{};
    double speedMbps = 0;
    std::optional<QDateTime> lastHeartbeat{};

    // Share received, in [0, 1]; an empty upload counts as fully received.
    double fraction() const;
    // True without a heartbeat, or when the last one lies more than 20 s before `now` (the server's clock
    // of the same answer, so that a skewed local clock does not matter).
    bool isStale(const QDateTime& now) const;

    bool operator==(const RemoteUpload&) const = default;
};

struct Activity {
    QString fingerprint{};
    QList<RemoteUpload> active{};
    QDateTime now{};
    bool operator==(const Activity&) const = default;
};

inline double RemoteUpload::fraction() const {
    if (size == 0)
        return 1.0;
    const double f = double(bytesReceived) / double(size);
    return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

inline bool RemoteUpload::isStale(const QDateTime& now) const {
    if (!lastHeartbeat || !lastHeartbeat->isValid() || !now.isValid())
        return true;
    return lastHeartbeat->msecsTo(now) > staleAfter.count();
}

// ---- The portal, as everything after sign-in sees it ----

// Every operation may fail with the portal error kinds (AuthError, TransientError, FatalError, and for
// sendChunk also ChunkRejected and CancelledError); an answer that cannot be read as the expected document
// fails with FormatError.
class PortalApi {
public:
    virtual ~PortalApi() = default;

    // Files and folders. `archive` tells which store (active or archive) holds the file.
    virtual QCoro::Task<Listing> list(QString folder, bool archive = false) = 0;
    virtual QCoro::Task<> deleteFile(QString id, QString folder, bool archive = false) = 0;
    // The file's new id when the portal gives one.
    virtual QCoro::Task<std::optional<QString>> rename(QString id, QString newName, bool archive, QString folder) = 0;
    // Moves a file between the stores; yields whether it is in the archive afterwards.
    virtual QCoro::Task<bool> archiveMove(QString id, QString folder, bool archive) = 0;
    virtual QCoro::Task<> createFolder(QString folderName, QString parentFolder, QString rootPath) = 0;
    virtual QCoro::Task<> renameFolder(QString folderPath, QString newName, QString parentFolder) = 0;
    virtual QCoro::Task<> deleteFolder(QString folderPath, QString parentFolder) = 0;

    // Account and session.
    virtual QCoro::Task<Activity> activity(QString folder) = 0;
    virtual QCoro::Task<> selectTenant(QString tenantId) = 0;
    virtual QCoro::Task<> saveDarkMode(bool darkMode) = 0;
    virtual QCoro::Task<> updateProfile(std::optional<QString> newPassword, std::optional<QString> phone) = 0;
    virtual QCoro::Task<> deleteAccount(QString password) = 0;

    // Uploads.
    virtual QCoro::Task<InitResult> init(QString name, qint64 size, qint64 chunkSize, int concurrency,
                                         std::optional<QString> companyId, QString folder) = 0;
    // Sends the bytes range.start..range.end (inclusive) of the file at filePath as one chunk, streamed from
    // the file. onSent gets the running total of body bytes handed to the connection (back to 0 when the
    // transport sends the body once more); firing `cancel` aborts the send with CancelledError; `timeout`
    // bounds the wait for the answer once the body is out. A file that cannot be opened or read fails with
    // LocalFileError, with the system's reason.
    virtual QCoro::Task<ChunkAck> sendChunk(QString storedName, ByteRange range, qint64 totalSize, int workerId,
                                            QString filePath, std::function<void(qint64 cumulative)> onSent,
                                            Gate* cancel, std::chrono::milliseconds timeout) = 0;
    virtual QCoro::Task<UploadStatus> status(QString storedName) = 0;
    virtual QCoro::Task<ResumeInfo> resumeUpload(QString storedName) = 0;
    virtual QCoro::Task<QList<ServerResumable>> getResumable() = 0;
    // Pauses an upload; yields the bytes the portal has.
    virtual QCoro::Task<qint64> stop(QString storedName) = 0;
    virtual QCoro::Task<> heartbeat(QString storedName, QString uploadId, HeartbeatMetrics metrics) = 0;
    // Selects the upload root for the calls that follow.
    virtual QCoro::Task<> selectPath(QString relativePath) = 0;
    // Opens a new upload in `target`: the portal opens it in the session's selected root, so the root is
    // selected right before, and the selection held until the portal has answered (see SessionSelections).
    virtual QCoro::Task<InitResult> initAt(UploadTarget target, QString name, qint64 size, qint64 chunkSize,
                                           int concurrency, std::optional<QString> companyId, QString folder) {
        co_await selectPath(target.root);
        InitResult opened = co_await init(std::move(name), size, chunkSize, concurrency, std::move(companyId),
                                          std::move(folder));
        co_return opened;
    }
    // Reopens an interrupted upload of `target` in the same way.
    virtual QCoro::Task<ResumeInfo> resumeAt(UploadTarget target, QString storedName) {
        co_await selectPath(target.root);
        ResumeInfo resumed = co_await resumeUpload(std::move(storedName));
        co_return resumed;
    }
    // Fetches a fresh bootstrap, and with it a fresh CSRF token.
    virtual QCoro::Task<> refreshAuth() = 0;
};

} // namespace loftbay
