/*
 * Reads and changes the stored roots, folders and file rows, and shapes file rows as JSON. The
 * file lookups share kFileColumns and readFileRow, so each yields the same complete FileRow.
 * selectedRoot settles which root a session works in, and the folder functions work within one
 * user and one root. Deletion is split: markDeleted keeps the row and stamps it, while removeBlob
 * separately unlinks the stored bytes.
 */
#include "library.h"

#include "auth.h"
#include "db.h"
#include "ejson.h"
#include "names.h"
#include "portal.h"
#include "routes.h"

#include <unistd.h>

namespace loftbay::portal {

// readFileRow reads these by position, so a column added, removed or moved here needs the same
// change there. deleted_at, for example, is column 13, counting from 0.
const char* const kFileColumns =
    "id, oid, user_id, root_id, folder, original_name, stored_name, upload_id, size, covered, status, legacy, "
    "archived, deleted_at, ip, chunk_size_bytes, concurrency, duration_sec, rate_mbps, created_at, "
    "last_heartbeat, speed_mbps, bytes_received, bytes_duplicate, chunk_requests";

FileRow readFileRow(const Stmt& row) {
    FileRow f;
    f.id = row.integer(0);
    f.oid = row.text(1);
    f.userId = row.integer(2);
    f.rootId = row.integer(3);
    f.folder = row.text(4);
    f.originalName = row.text(5);
    f.storedName = row.text(6);
    f.uploadId = row.text(7);
    f.size = row.integer(8);
    f.covered = row.integer(9);
    f.status = row.text(10);
    f.legacy = row.boolean(11);
    f.archived = row.boolean(12);
    f.deletedAt = row.optionalInteger(13);
    f.ip = row.text(14);
    f.chunkSizeBytes = row.integer(15);
    f.concurrency = row.integer(16);
    f.durationSec = row.real(17);
    f.rateMbps = row.real(18);
    f.createdAt = row.integer(19);
    f.lastHeartbeat = row.optionalInteger(20);
    f.speedMbps = row.real(21);
    f.bytesReceived = row.integer(22);
    f.bytesDuplicate = row.integer(23);
    f.chunkRequests = row.integer(24);
    return f;
}

std::optional<RootRef> tenantRoot(Db& db, std::int64_t tenantId, const std::string& relativePath) {
    auto row = db.query("SELECT id, tenant_id, relative_path FROM roots WHERE tenant_id = ? AND relative_path = ?",
                        tenantId, relativePath);
    if (!row.step())
        return std::nullopt;
    return RootRef{row.integer(0), row.integer(1), row.text(2)};
}

// Tries the session's own choice, then the one saved for the user, then the tenant's first root by
// position. Throws ActionError 400 when the session has no tenant or the tenant has no root.
RootRef selectedRoot(Db& db, const SessionInfo& session) {
    if (!session.tenantId)
        throw ActionError(400, "No upload root is available");
    auto choice = db.query("SELECT s.selected_path, u.selected_path FROM sessions s JOIN users u ON u.id = s.user_id "
                           "WHERE s.id = ?",
                           session.id);
    if (choice.step()) {
        for (int column : {0, 1}) {
            if (auto path = choice.optionalText(column); path && !path->empty()) {
                // The saved path is looked up again each time: one that no longer names a root of
                // this tenant is passed over, not reported.
                if (auto root = tenantRoot(db, *session.tenantId, *path))
                    return *root;
            }
        }
    }
    auto first =
        db.query("SELECT id, tenant_id, relative_path FROM roots WHERE tenant_id = ? ORDER BY position LIMIT 1",
                 *session.tenantId);
    if (!first.step())
        throw ActionError(400, "No upload root is available");
    return RootRef{first.integer(0), first.integer(1), first.text(2)};
}

bool folderExists(Db& db, std::int64_t userId, std::int64_t rootId, const std::string& path) {
    // The empty path is the root itself, which needs no row in folders.
    if (path.empty())
        return true;
    return db.query("SELECT 1 FROM folders WHERE user_id = ? AND root_id = ? AND path = ?", userId, rootId, path)
        .step();
}

// Creates missing parents first, by recursion that ends at the empty path or at a folder already
// there. An existing folder is left unchanged, its created_at included.
void ensureFolder(Db& db, std::int64_t userId, std::int64_t rootId, const std::string& path, std::int64_t nowMs) {
    if (path.empty() || folderExists(db, userId, rootId, path))
        return;
    std::string parent = parentPath(path);
    ensureFolder(db, userId, rootId, parent, nowMs);
    // The extra 1 skips the separator: for "a/b/c" with parent "a/b", substr(4) gives "c".
    std::string name = parent.empty() ? path : path.substr(parent.size() + 1);
    db.run("INSERT INTO folders (user_id, root_id, path, parent, name, created_at) VALUES (?, ?, ?, ?, ?, ?)", userId,
           rootId, path, parent, name, nowMs);
}

// Returns none alike for an unknown oid, another user's file and a deleted one, so callers cannot
// tell these apart.
std::optional<FileRow> liveFileByOid(Db& db, std::int64_t userId, const std::string& oid) {
    auto row = db.query(std::string("SELECT ") + kFileColumns +
                            " FROM files WHERE oid = ? AND user_id = ? AND deleted_at IS NULL",
                        oid, userId);
    if (!row.step())
        return std::nullopt;
    return readFileRow(row);
}

// Legacy rows are excluded here, unlike in liveFileByOid.
std::optional<FileRow> uploadByStoredName(Db& db, std::int64_t userId, const std::string& storedName) {
    auto row = db.query(std::string("SELECT ") + kFileColumns +
                            " FROM files WHERE stored_name = ? AND user_id = ? AND deleted_at IS NULL AND legacy = 0",
                        storedName, userId);
    if (!row.step())
        return std::nullopt;
    return readFileRow(row);
}

// No filter on owner, deletion or legacy: the row may belong to any user, so a caller that needs
// those limits must check the fields itself.
std::optional<FileRow> anyFileByStoredName(Db& db, const std::string& storedName) {
    auto row = db.query(std::string("SELECT ") + kFileColumns + " FROM files WHERE stored_name = ?", storedName);
    if (!row.step())
        return std::nullopt;
    return readFileRow(row);
}

std::vector<std::pair<std::int64_t, std::int64_t>> heldRanges(Db& db, std::int64_t fileId) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    auto rows =
        db.query("SELECT first_byte, last_byte FROM upload_ranges WHERE file_id = ? ORDER BY first_byte", fileId);
    while (rows.step())
        ranges.emplace_back(rows.integer(0), rows.integer(1));
    return ranges;
}

// The row stays, so anyFileByStoredName still finds it, while the lookups that require deleted_at
// to be NULL skip it. The held ranges are removed outright.
void markDeleted(Db& db, std::int64_t fileId, std::int64_t nowMs) {
    db.run("UPDATE files SET deleted_at = ? WHERE id = ?", nowMs, fileId);
    db.run("DELETE FROM upload_ranges WHERE file_id = ?", fileId);
}

std::string rootUploadPath(Db& db, std::int64_t rootId) {
    auto row = db.query("SELECT relative_path FROM roots WHERE id = ?", rootId);
    return row.step() ? row.text(0) : std::string();
}

// Spells out the folder's state as text and hashes it. The first line tells a missing folder from
// an empty one. Both queries are sorted because a change of row order alone would change the hash.
// Only direct subfolders and files count.
std::string folderFingerprint(Db& db, std::int64_t userId, std::int64_t rootId, const std::string& folder) {
    std::string state = folderExists(db, userId, rootId, folder) ? "folder\n" : "missing\n";
    auto folders = db.query("SELECT path FROM folders WHERE user_id = ? AND root_id = ? AND parent = ? ORDER BY path",
                            userId, rootId, folder);
    while (folders.step())
        state += "d " + folders.text(0) + "\n";
    // Deleted files stay in the text with their deletion time, live ones with 0, so a deletion
    // changes the result. Sizes and covered bytes are absent: upload progress alone does not alter
    // it.
    auto files = db.query("SELECT oid, original_name, status, archived, legacy, COALESCE(deleted_at, 0) FROM files "
                          "WHERE user_id = ? AND root_id = ? AND folder = ? ORDER BY id",
                          userId, rootId, folder);
    while (files.step()) {
        state += "f " + files.text(0) + "|" + files.text(1) + "|" + files.text(2) + "|" + files.text(3) + "|" +
                 files.text(4) + "|" + files.text(5) + "\n";
    }
    return sha256Hex(state).substr(0, 32);
}

std::filesystem::path blobPath(const PortalContext& ctx, const std::string& storedName) {
    return ctx.dataDir / "uploads" / storedName;
}

void removeBlob(const PortalContext& ctx, const std::string& storedName) {
    // operator/ lets an absolute name replace the whole directory, so the name is checked before
    // anything is unlinked. The result is ignored; a blob already gone is no error.
    if (isStoredName(storedName))
        ::unlink(blobPath(ctx, storedName).c_str());
}

nlohmann::ordered_json fileJson(const FileRow& f, const std::string& uploadPath) {
    // A complete file reports its full size whatever covered says; an unfinished one of 100 bytes
    // with 40 covered reports 40.
    const std::int64_t received = f.status == kStatusComplete ? f.size : f.covered;
    if (f.legacy) {
        // The older layout: the name was the stored name, numbers were texts, dates plain ISO texts, and only
        // archived files said so.
        nlohmann::ordered_json file{{"_id", f.oid},
                                    {"stored_name", f.originalName},
                                    {"size", std::to_string(f.size)},
                                    {"upload_path", uploadPath},
                                    {"created_at", isoText(f.createdAt)}};
        if (f.archived)
            file["archived"] = "1";
        return file;
    }
    // size goes through longJson and bytes_received does not, so for a complete file of 3000000000
    // bytes the first is {"$numberLong": "3000000000"} and the second a plain number.
    return nlohmann::ordered_json{{"_id", oidJson(f.oid)},
                                  {"original_name", f.originalName},
                                  {"stored_name", f.storedName},
                                  {"size", longJson(f.size)},
                                  {"bytes_received", received},
                                  {"ip", f.ip},
                                  {"upload_path", uploadPath},
                                  {"status", f.status},
                                  {"chunk_size_bytes", f.chunkSizeBytes},
                                  {"concurrency", f.concurrency},
                                  {"duration_sec", f.durationSec},
                                  {"rate_mbps", f.rateMbps},
                                  {"created_at", dateLongJson(f.createdAt)},
                                  {"archived", f.archived},
                                  {"folder", f.folder}};
}

// Here size and deleted_at are plain numbers, without the wrappers fileJson uses; a row that is
// not deleted would show 0.
nlohmann::ordered_json deletedJson(const FileRow& f) {
    return nlohmann::ordered_json{{"_id", oidJson(f.oid)},
                                  {"original_name", f.originalName},
                                  {"size", f.size},
                                  {"folder", f.folder},
                                  {"deleted_at", f.deletedAt.value_or(0)}};
}

} // namespace loftbay::portal
