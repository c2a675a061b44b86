// Browsing and managing what the portal holds: listings of one folder in the active store or the archive,
// files (delete, rename, archive), folders (create, rename, delete with all inside), and the tenant switch.

#include "action_args.h"
#include "db.h"
#include "ejson.h"
#include "http_util.h"
#include "library.h"
#include "names.h"
#include "routes.h"

namespace loftbay::portal {

namespace {

using nlohmann::ordered_json;

// How many recently deleted files a listing shows.
constexpr int kDeletedShown = 50;

// The store a request names in its query: "archive=1" is the archive, anything else the active store.
bool archiveParam(const ActionCall& call) {
    const std::string value = call.req.get_param_value("archive");
    // "true" selects the archive as well; the match is exact, so "TRUE" means the active store.
    return value == "1" || value == "true";
}

bool canDeleteFiles(Db& db, std::int64_t userId) {
    auto row = db.query("SELECT can_delete_files FROM users WHERE id = ?", userId);
    // A user id without a row may not delete: step() is false then and the column is not read.
    return row.step() && row.boolean(0);
}

// A folder path as a request names it: the full path inside the root, or a name inside the parent folder.
std::string resolveFolder(const std::string& folderPath, const std::string& parent) {
    // The slash in the prefix keeps sibling names apart. With parent "a", "a/b" is already a full
    // path and stays, "b" becomes "a/b", and "ab/c" becomes "a/ab/c". A folder_path equal to the
    // parent, "a", is taken as a name and becomes "a/a".
    if (parent.empty() || folderPath.starts_with(parent + "/"))
        return folderPath;
    return parent + "/" + folderPath;
}

// The file a request names by id, in the store and folder it says; else a JSON 404.
FileRow requireFile(Db& db, const ActionCall& call, bool archive) {
    // The id alone finds the file; store and folder are cross-checks against what the client
    // believes. A file that has moved since the client's listing therefore gives a 404 instead of
    // being changed. The folder is compared only when it was sent, and "" then stands for the
    // root.
    const std::string id = textArg(call.body, "id");
    auto folder = optionalTextArg(call.body, "folder");
    if (folder)
        checkedFolder(*folder, "folder");
    auto file = liveFileByOid(db, call.session.userId, id);
    if (!file)
        throw ActionError(404, "File not found");
    if (file->archived != archive)
        throw ActionError(404, archive ? "File not found in the archive" : "File not found among the active files");
    if (folder && *folder != file->folder)
        throw ActionError(404, "File not found in this folder");
    return *file;
}

void list(ActionCall& call) {
    const std::string folder = checkedFolder(call.req.get_param_value("folder"), "folder");
    const bool archive = archiveParam(call);
    ordered_json answer = call.ctx.db.read([&](Db& db) {
        const RootRef root = selectedRoot(db, call.session);
        const std::int64_t user = call.session.userId;
        if (!folderExists(db, user, root.id, folder))
            throw ActionError(404, "Folder not found");

        ordered_json active = ordered_json::array();
        ordered_json legacy = ordered_json::array();
        auto files = db.query(std::string("SELECT ") + kFileColumns +
                                  " FROM files WHERE user_id = ? AND root_id = ? AND folder = ? AND archived = ? "
                                  "AND deleted_at IS NULL ORDER BY created_at DESC, id DESC",
                              user, root.id, folder, archive);
        while (files.step()) {
            // A file goes into one of the two arrays, never both, so a client has to read "active"
            // and "legacy" to see the whole folder.
            FileRow f = readFileRow(files);
            (f.legacy ? legacy : active).push_back(fileJson(f, root.relativePath));
        }

        ordered_json folders = ordered_json::array();
        // item_count adds direct subfolders and direct live files, so 2 folders and 3 files give
        // 5, whatever lies deeper. Neither the count nor the folder list looks at the archived
        // flag: both stores show the same folders with the same numbers.
        auto rows = db.query("SELECT path, name, created_at, "
                             "(SELECT COUNT(*) FROM folders c WHERE c.user_id = f.user_id AND c.root_id = f.root_id "
                             "AND c.parent = f.path) + "
                             "(SELECT COUNT(*) FROM files x WHERE x.user_id = f.user_id AND x.root_id = f.root_id "
                             "AND x.folder = f.path AND x.deleted_at IS NULL) "
                             "FROM folders f WHERE f.user_id = ? AND f.root_id = ? AND f.parent = ? ORDER BY f.name",
                             user, root.id, folder);
        while (rows.step()) {
            // The column numbers follow the SELECT above: path 0, name 1, created_at 2, the count
            // 3. Reordering that list means changing them here.
            folders.push_back({{"name", rows.text(1)},
                               {"path", rows.text(0)},
                               {"item_count", rows.integer(3)},
                               {"created_at", dateIsoJson(rows.integer(2))}});
        }

        ordered_json deleted = ordered_json::array();
        auto gone = db.query(std::string("SELECT ") + kFileColumns +
                                 " FROM files WHERE user_id = ? AND root_id = ? AND folder = ? AND archived = ? "
                                 "AND deleted_at IS NOT NULL ORDER BY deleted_at DESC, id DESC LIMIT ?",
                             user, root.id, folder, archive, kDeletedShown);
        while (gone.step())
            deleted.push_back(deletedJson(readFileRow(gone)));

        return ordered_json{{"ok", true},         {"folder", folder},   {"archive", archive}, {"active", active},
                            {"folders", folders}, {"deleted", deleted}, {"legacy", legacy}};
    });
    sendJson(call.res, 200, answer);
}

void deleteFile(ActionCall& call) {
    const bool archive = archiveParam(call);
    // The lambda returns the stored name so that the blob is removed only after the database write
    // went through. A refusal throws out of write() and leaves the blob in place.
    std::string storedName = call.ctx.db.write([&](Db& db) {
        FileRow file = requireFile(db, call, archive);
        // This comes after requireFile(), so an unknown id is a 404 even for a user who may not
        // delete.
        if (!canDeleteFiles(db, call.session.userId))
            throw ActionError(400, "You are not allowed to delete files");
        markDeleted(db, file.id, nowMs());
        return file.storedName;
    });
    removeBlob(call.ctx, storedName);
    sendJson(call.res, 200, {{"ok", true}});
}

void renameFile(ActionCall& call) {
    const bool archive = archiveParam(call);
    const std::string newName = checkedName(textArg(call.body, "new_name"), "new_name");
    std::string oid = call.ctx.db.write([&](Db& db) {
        FileRow file = requireFile(db, call, archive);
        // Only the shown name changes. The blob is found by stored_name, which stays as it is, so
        // nothing moves on disk. Two files of a folder may end up with the same shown name, as no
        // check for that is made here.
        db.run("UPDATE files SET original_name = ? WHERE id = ?", newName, file.id);
        return file.oid;
    });
    // new_id is the oid the file had before: renaming does not give it a new one.
    sendJson(call.res, 200, {{"ok", true}, {"new_id", oidJson(oid)}});
}

// The archive parameter says where the file is now, and the move goes to the other side. With
// archive=1 the file must be archived, the flag is written as false and the answer is "archived":
// 0. Sending the same request twice gives a 404 the second time, because the file has left the
// store it names.
void archiveMove(ActionCall& call) {
    const bool archive = archiveParam(call);
    if (!call.ctx.settings.archiveEnabled)
        throw ActionError(400, "Archiving is not enabled on this portal");
    bool archived = call.ctx.db.write([&](Db& db) {
        FileRow file = requireFile(db, call, archive);
        if (file.status != kStatusComplete)
            throw ActionError(409, "Only complete files can be archived");
        // Only the flag is flipped; folder, root and blob stay the same.
        db.run("UPDATE files SET archived = ? WHERE id = ?", !file.archived, file.id);
        return !file.archived;
    });
    // A number where a boolean would do: the store keeps flags as integers.
    sendJson(call.res, 200, {{"ok", true}, {"archived", archived ? 1 : 0}});
}

void createFolder(ActionCall& call) {
    const std::string name = checkedName(textArg(call.body, "folder_name"), "folder_name");
    const std::string parent = checkedFolder(optionalTextArg(call.body, "parent_folder").value_or(""), "parent_folder");
    const std::string rootPath = optionalTextArg(call.body, "path").value_or("");
    const std::string path = childPath(parent, name);
    // Parent and name were each checked alone, so the joined path can still pass the limit.
    if (path.size() > kMaxFolderPathBytes)
        throw ActionError(400, "The folder path is too long");
    bool existed = call.ctx.db.write([&](Db& db) {
        RootRef root;
        // Without "path" the folder goes into the session's selected root. With it, the root is
        // looked up by its relative path within the session's tenant, and the session's selection
        // is left alone. A session without a tenant gets the same 400 as an unknown path.
        if (rootPath.empty()) {
            root = selectedRoot(db, call.session);
        } else {
            auto named = call.session.tenantId ? tenantRoot(db, *call.session.tenantId, rootPath) : std::nullopt;
            if (!named)
                throw ActionError(400, "Unknown upload root");
            root = *named;
        }
        // The parent has to exist beforehand, so a mistyped parent is reported rather than created
        // along the way.
        if (!folderExists(db, call.session.userId, root.id, parent))
            throw ActionError(404, "Parent folder not found");
        if (folderExists(db, call.session.userId, root.id, path))
            return true;
        ensureFolder(db, call.session.userId, root.id, path, nowMs());
        return false;
    });
    // Asking for a folder that exists is how clients make sure of a path: not an error.
    sendJson(call.res, 200, {{"ok", true}, {"path", path}, {"existed", existed}});
}

void renameFolder(ActionCall& call) {
    const std::string parent = checkedFolder(optionalTextArg(call.body, "parent_folder").value_or(""), "parent_folder");
    const std::string given = checkedFolder(textArg(call.body, "folder_path"), "folder_path");
    // checkedFolder() lets "" through as the root, and the root itself cannot be renamed.
    if (given.empty())
        throw ActionError(400, "folder_path is required");
    const std::string newName = checkedName(textArg(call.body, "new_name"), "new_name");
    // With parent "a", folder_path "b" and new_name "c", from is "a/b" and to is "a/c". The new
    // name replaces the last part only, so a rename never moves a folder under another parent.
    const std::string from = resolveFolder(given, parent);
    const std::string to = childPath(parentPath(from), newName);
    if (!isSafeFolderPath(from) || to.size() > kMaxFolderPathBytes)
        throw ActionError(400, "The folder path is too long");
    call.ctx.db.write([&](Db& db) {
        const RootRef root = selectedRoot(db, call.session);
        const std::int64_t user = call.session.userId;
        if (!folderExists(db, user, root.id, from))
            throw ActionError(404, "Folder not found");
        // This has to come before the conflict test, which would otherwise find the folder itself
        // and answer 409 to a rename that changes nothing.
        if (from == to)
            return;
        // Without this stop, the updates below would mix the contents of two folders under one
        // path.
        if (folderExists(db, user, root.id, to))
            throw ActionError(409, "A folder with that name exists already");
        // Everything below moves with it; substr() keeps the part after the old prefix.
        db.run("UPDATE folders SET path = ?1 || substr(path, length(?2) + 1), "
               "parent = CASE WHEN path = ?2 THEN parent ELSE ?1 || substr(parent, length(?2) + 1) END "
               "WHERE user_id = ?3 AND root_id = ?4 AND (path = ?2 OR substr(path, 1, length(?2) + 1) = ?2 || '/')",
               to, from, user, root.id);
        // The row is looked up by its new path, so this must run after the update above. Folders
        // further down keep their names; only their paths changed.
        db.run("UPDATE folders SET name = ? WHERE user_id = ? AND root_id = ? AND path = ?", newName, user, root.id,
               to);
        // Renaming "a/b" to "a/c" turns "a/b/x" into "a/c" plus substr("a/b/x", 4), which is "/x".
        // "a/bc" stays, since its first four characters are not "a/b/". Comparing with substr()
        // rather than LIKE keeps % and _ in names from acting as wildcards. Deleted rows are not
        // left out, so they follow the folder to its new path.
        db.run("UPDATE files SET folder = ?1 || substr(folder, length(?2) + 1) "
               "WHERE user_id = ?3 AND root_id = ?4 AND (folder = ?2 OR substr(folder, 1, length(?2) + 1) = ?2 || '/')",
               to, from, user, root.id);
    });
    sendJson(call.res, 200, {{"ok", true}, {"path", to}});
}

void deleteFolder(ActionCall& call) {
    const std::string parent = checkedFolder(optionalTextArg(call.body, "parent_folder").value_or(""), "parent_folder");
    const std::string given = checkedFolder(textArg(call.body, "folder_path"), "folder_path");
    if (given.empty())
        throw ActionError(400, "folder_path is required");
    const std::string path = resolveFolder(given, parent);
    // Resolving against the parent may have lengthened the path, so it is checked again.
    if (!isSafeFolderPath(path))
        throw ActionError(400, "The folder path is too long");
    std::vector<std::string> blobs = call.ctx.db.write([&](Db& db) {
        const RootRef root = selectedRoot(db, call.session);
        const std::int64_t user = call.session.userId;
        if (!folderExists(db, user, root.id, path))
            throw ActionError(404, "Folder not found");
        // The rows are gathered first and changed afterwards, so the query is not still being read
        // while its table is updated. It takes in live files of every depth, active and archived
        // alike.
        std::vector<std::pair<std::int64_t, std::string>> inside;
        auto rows =
            db.query("SELECT id, stored_name FROM files WHERE user_id = ?1 AND root_id = ?2 "
                     "AND deleted_at IS NULL AND (folder = ?3 OR substr(folder, 1, length(?3) + 1) = ?3 || '/')",
                     user, root.id, path);
        while (rows.step())
            inside.emplace_back(rows.integer(0), rows.text(1));
        // The permission matters only if live files would go; a tree of empty folders can be
        // deleted without it. The test stands before the first change.
        if (!inside.empty() && !canDeleteFiles(db, user))
            throw ActionError(400, "You are not allowed to delete files");
        const std::int64_t now = nowMs();
        std::vector<std::string> names;
        for (const auto& [id, storedName] : inside) {
            markDeleted(db, id, now);
            names.push_back(storedName);
        }
        // Only folder rows are removed; the file rows stay behind, marked as deleted.
        db.run("DELETE FROM folders WHERE user_id = ?1 AND root_id = ?2 "
               "AND (path = ?3 OR substr(path, 1, length(?3) + 1) = ?3 || '/')",
               user, root.id, path);
        return names;
    });
    // Blobs go last, once the database no longer counts their files as live.
    for (const auto& storedName : blobs)
        removeBlob(call.ctx, storedName);
    sendJson(call.res, 200, {{"ok", true}, {"deleted_files", blobs.size()}});
}

void selectTenant(ActionCall& call) {
    std::int64_t tenantId = 0;
    auto it = call.body.find("tenant_id");
    // The id may come as a JSON number or as a string of digits.
    if (it != call.body.end() && it->is_number_integer()) {
        tenantId = it->get<std::int64_t>();
    } else if (it != call.body.end() && it->is_string()) {
        const std::string text = it->get<std::string>();
        // At most 18 digits always fit in 64 bits, so std::stoll cannot overflow. A sign or a
        // blank is refused, while leading zeros pass: "007" is 7.
        if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
            throw ActionError(400, "tenant_id must be a tenant's id");
        tenantId = std::stoll(text);
    } else {
        throw ActionError(400, "tenant_id is required");
    }
    call.ctx.db.write([&](Db& db) {
        // Membership is checked before the session changes, and an id that does not exist gets the
        // same 404 as one the user does not belong to.
        if (!db.query("SELECT 1 FROM user_tenants WHERE user_id = ? AND tenant_id = ?", call.session.userId, tenantId)
                 .step())
            throw ActionError(404, "Unknown tenant");
        // The root chosen in the old tenant means nothing in the new one; "" also hides the user's last choice
        // from the bootstrap until a root of this tenant is selected.
        db.run("UPDATE sessions SET tenant_id = ?, selected_path = '' WHERE id = ?", tenantId, call.session.id);
    });
    sendJson(call.res, 200, {{"ok", true}, {"tenant_id", tenantId}});
}

} // namespace

void addFileActions(ActionTable& actions) {
    // The first flag is true for exactly those handlers here that read call.body; list takes its
    // arguments from the query.
    actions["list"] = Action{"GET", false, false, list};
    actions["delete"] = Action{"POST", true, true, deleteFile};
    actions["rename"] = Action{"POST", true, true, renameFile};
    actions["archive_move"] = Action{"POST", true, true, archiveMove};
    actions["create_folder"] = Action{"POST", true, true, createFolder};
    actions["rename_folder"] = Action{"POST", true, true, renameFolder};
    actions["delete_folder"] = Action{"POST", true, true, deleteFolder};
    actions["select_tenant"] = Action{"POST", true, true, selectTenant};
}

} // namespace loftbay::portal
