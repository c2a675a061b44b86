#pragma once

#include "domain/byte_range.h"
#include "domain/message_error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

namespace loftbay {

// Where a job stands. The names are written to the job file as they are spelled here, so never rename one.
enum class JobStatus { queued, running, paused, authRequired, complete, failed };

QString jobStatusName(JobStatus status);
// The status with that exact name; any other text (or none) reads as queued, so a job written by a newer
// version with a status this one does not know is simply offered again.
JobStatus jobStatusFromName(const QString& name);

// A stored job that cannot be read (a required key missing or of the wrong type). One line, for the log.
class JobFormatError : public MessageError {
public:
    using MessageError::MessageError;
};

// What identified a file's content when its upload began, so that a resume never completes an upload with old
// and new bytes mixed. Written once, when the first byte is about to be sent.
struct ContentIdentity {
    QString path; // where the file was when this was taken
    qint64 mtimeMs = 0;
    // The file's identity on disk (device and inode; on Windows the volume serial and file index), when the
    // system tells it. A file saved by writing a new one and renaming it over the old one gets a new identity.
    std::optional<quint64> device;
    std::optional<quint64> file;
    QString sampleSha256; // hex SHA-256 over samples of the content (see the engine's file check)
    // The file's change time in nanoseconds since 1970, which moves with every write and every change of its
    // times, even when the modification time is set back. None where the system keeps none, and in jobs
    // written by older versions, which are held to the rest.
    std::optional<qint64> ctimeNs;

    bool operator==(const ContentIdentity&) const = default;
};

// The portal a job was made for: its server (as the profile holds it), the saved profile and the tenant that
// were signed in. A job is only ever listed, resumed or discarded under the same three, so a resume can never
// send a file to another portal, account or tenant that happens to have a root of the same name.
struct JobOwner {
    QString server;
    std::optional<QString> profileId;
    std::optional<QString> tenantId;

    bool operator==(const JobOwner&) const = default;
};

// One file to upload: what is sent, where, how, and how far it got. Immutable: changes go through copyWith,
// which also stamps updatedAt.
struct UploadJob {
    QString id;
    QString root;
    std::optional<QString> companyId;
    QString folder;
    QString localPath;
    QString originalName;
    qint64 size = 0;
    qint64 mtimeMs = 0;
    qint64 chunkSize = 0;
    int concurrency = 0;
    JobStatus status = JobStatus::queued;
    // Never left invalid: an invalid date would be written as an empty text that no later run could read back.
    QDateTime createdAt = QDateTime::currentDateTime();
    QDateTime updatedAt = createdAt;
    std::optional<QString> storedName;
    std::optional<QString> uploadId;
    std::optional<QString> dbId;
    QList<ByteRange> ackedRanges;
    std::optional<QString> error;
    std::optional<double> durationSec;
    std::optional<double> rateMbps;
    // None until the upload's first byte is about to be sent, and in jobs written by older versions.
    std::optional<ContentIdentity> content;
    // None in jobs written by older versions; they stay listed under every portal, as before.
    std::optional<JobOwner> owner;

    // True when the job may be listed and resumed by a session signed in as `current`.
    bool belongsTo(const JobOwner& current) const { return !owner || *owner == current; }

    // What copyWith may change. An absent field keeps the old value, so a field cannot be cleared this way;
    // the error, which must be cleared on re-queue and on success, has its own flag.
    struct Changes {
        std::optional<JobStatus> status{};
        std::optional<QString> storedName{};
        std::optional<QString> uploadId{};
        std::optional<QString> dbId{};
        std::optional<QList<ByteRange>> ackedRanges{};
        std::optional<QString> error{};
        bool clearError = false; // wins over error
        std::optional<double> durationSec{};
        std::optional<double> rateMbps{};
        std::optional<ContentIdentity> content{};
    };

    // A new version with the changes applied and updatedAt set to now. Identity fields and createdAt never change.
    UploadJob copyWith(const Changes& changes) const;

    // Bytes the server acknowledged: the lengths of ackedRanges as stored (overlaps are not merged away).
    qint64 ackedBytes() const;

    // The stored form: twenty keys in a fixed order, absent values as null, then "content" and "portal" when
    // there are (older versions ignore them; their jobs have none).
    nlohmann::ordered_json toJson() const;
    // Reads a stored job; throws JobFormatError when a required key is missing or of the wrong type.
    static UploadJob fromJson(const nlohmann::ordered_json& value);

    bool operator==(const UploadJob&) const = default;
};

} // namespace loftbay
