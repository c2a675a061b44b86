#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace loftbay::portal {

class Db;
class Stmt;
struct PortalContext;
struct SessionInfo;

// The folder trees and files of the users: what listings show and uploads become. Functions taking a Db
// run inside the caller's Db::read() or Db::write(); refusals are thrown as ActionError.

struct RootRef {
    std::int64_t id = 0;
    std::int64_t tenantId = 0;
    std::string relativePath;
};

// One row of the files table: a complete file, an open upload, a legacy file or a deleted one.
struct FileRow {
    std::int64_t id = 0;
    std::string oid;
    std::int64_t userId = 0;
    std::int64_t rootId = 0;
    std::string folder;
    std::string originalName;
    std::string storedName;
    std::string uploadId;
    std::int64_t size = 0;
    std::int64_t covered = 0;
    std::string status;
    bool legacy = false;
    bool archived = false;
    std::optional<std::int64_t> deletedAt;
    std::string ip;
    std::int64_t chunkSizeBytes = 0;
    std::int64_t concurrency = 0;
    double durationSec = 0;
    double rateMbps = 0;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> lastHeartbeat;
    double speedMbps = 0;
    std::int64_t bytesReceived = 0;
    std::int64_t bytesDuplicate = 0;
    std::int64_t chunkRequests = 0;

    bool isOpenUpload() const { return !deletedAt && (status == "in_progress" || status == "paused"); }
};

inline constexpr const char* kStatusInProgress = "in_progress";
inline constexpr const char* kStatusPaused = "paused";
inline constexpr const char* kStatusComplete = "complete";

std::optional<RootRef> tenantRoot(Db& db, std::int64_t tenantId, const std::string& relativePath);
// The root the session works in: its selection, else the user's last one, else the tenant's first root.
RootRef selectedRoot(Db& db, const SessionInfo& session);

bool folderExists(Db& db, std::int64_t userId, std::int64_t rootId, const std::string& path);
// Creates the folder and any missing folders above it. The path must be checked already.
void ensureFolder(Db& db, std::int64_t userId, std::int64_t rootId, const std::string& path, std::int64_t nowMs);

// SELECT ... FROM files with this column list reads into FileRow.
extern const char* const kFileColumns;
FileRow readFileRow(const Stmt& row);
// A file of the user that is not deleted.
std::optional<FileRow> liveFileByOid(Db& db, std::int64_t userId, const std::string& oid);
// An upload of the user by its stored name; deleted ones are unknown.
std::optional<FileRow> uploadByStoredName(Db& db, std::int64_t userId, const std::string& storedName);
std::optional<FileRow> anyFileByStoredName(Db& db, const std::string& storedName);

// Ranges held, merged and in order.
std::vector<std::pair<std::int64_t, std::int64_t>> heldRanges(Db& db, std::int64_t fileId);

// Marks a file deleted; its blob is removed by the caller once the change is committed.
void markDeleted(Db& db, std::int64_t fileId, std::int64_t nowMs);

std::string rootUploadPath(Db& db, std::int64_t rootId);

// Changes whenever what a listing of the folder shows changes: its sub-folders, and its files with their
// names, states, stores and deletions. Progress of an open upload does not change it.
std::string folderFingerprint(Db& db, std::int64_t userId, std::int64_t rootId, const std::string& folder);

// <data>/uploads/<stored name>; only for stored names that passed isStoredName().
std::filesystem::path blobPath(const PortalContext& ctx, const std::string& storedName);
void removeBlob(const PortalContext& ctx, const std::string& storedName);

// How listings show a file: the current layout, or the older one for legacy files.
nlohmann::ordered_json fileJson(const FileRow& file, const std::string& uploadPath);
nlohmann::ordered_json deletedJson(const FileRow& file);

} // namespace loftbay::portal
