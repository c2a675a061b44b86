/*
 * Reads the JSON seed file, checks it, and loads it once into a new database. readSeed() returns
 * only a seed that passed checkSeed(), whose messages name the offending member. seedIfNew() then
 * writes settings, tenants, roots, users and their libraries in one transaction and ends with a
 * marker row that stops later calls from loading again. The loading code reads required members
 * without checking them, so a seed must have gone through readSeed() first, and a new required
 * member needs a check as well.
 */
#include "seed.h"

#include "auth.h"
#include "db.h"
#include "ejson.h"
#include "library.h"
#include "names.h"
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace loftbay::portal {

namespace {

using nlohmann::json;

// Builds messages such as "tenants[0].id must be a positive integer". It never returns, so code
// after a call may rely on the condition that was tested.
[[noreturn]] void bad(const std::string& where, const std::string& what) {
    throw std::invalid_argument(where + " " + what);
}

// Makes an absent key and an explicit null look alike. The reference points into `object` or to
// the static null, so it must not outlive the object.
const json& member(const json& object, const char* key) {
    static const json null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// Returns the text so that callers can go on to check it; a text of blanks alone passes.
std::string requiredText(const json& object, const char* key, const std::string& where) {
    const json& value = member(object, key);
    if (!value.is_string() || value.get<std::string>().empty())
        bad(where + "." + key, "must be a non-empty string");
    return value.get<std::string>();
}

std::string textOrEmpty(const json& object, const char* key) {
    const json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string textOr(const json& object, const char* key, const std::string& fallback) {
    const json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : fallback;
}

// This and the similar checks below let an absent or null member pass and refuse a wrong type, so
// a mistyped value is reported instead of being replaced by a default.
void optionalText(const json& object, const char* key, const std::string& where) {
    const json& value = member(object, key);
    if (!value.is_null() && !value.is_string())
        bad(where + "." + key, "must be a string");
}

void optionalBool(const json& object, const char* key, const std::string& where) {
    const json& value = member(object, key);
    if (!value.is_null() && !value.is_boolean())
        bad(where + "." + key, "must be a boolean");
}

// Returns a reference in both cases, to the member or to a shared empty array, so callers can loop
// without testing for absence.
const json& optionalArray(const json& object, const char* key, const std::string& where) {
    static const json empty = json::array();
    const json& value = member(object, key);
    if (value.is_null())
        return empty;
    if (!value.is_array())
        bad(where + "." + key, "must be an array");
    return value;
}

std::string lowered(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 0x7f would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A number written with a fraction, such as 4.0, is not an integer to the JSON library and gives
// the fallback.
std::int64_t integerOr(const json& object, const char* key, std::int64_t fallback) {
    const json& value = member(object, key);
    return value.is_number_integer() ? value.get<std::int64_t>() : fallback;
}

// Accepts integers too: 12 is read as 12.0.
double realOr(const json& object, const char* key, double fallback) {
    const json& value = member(object, key);
    return value.is_number() ? value.get<double>() : fallback;
}

void optionalCount(const json& object, const char* key, const std::string& where) {
    const json& value = member(object, key);
    if (!value.is_null() && (!value.is_number_integer() || value.get<std::int64_t>() < 0))
        bad(where + "." + key, "must be a non-negative integer");
}

void optionalReal(const json& object, const char* key, const std::string& where) {
    const json& value = member(object, key);
    if (!value.is_null() && (!value.is_number() || value.get<double>() < 0))
        bad(where + "." + key, "must be a non-negative number");
}

// loadLibrary() dereferences the result of parseIsoText() without testing it, so a text that
// cannot be parsed has to be stopped here.
void optionalDate(const json& object, const char* key, const std::string& where) {
    const json& value = member(object, key);
    if (!value.is_null() && (!value.is_string() || !parseIsoText(value.get<std::string>())))
        bad(where + "." + key, "must be a date-time text like 2024-05-01T10:00:00Z");
}

// One user's folders and files under one root of one of their tenants.
void checkLibrary(const json& library, const std::string& where, const std::set<std::int64_t>& memberOf,
                  const std::set<std::pair<std::int64_t, std::string>>& tenantRoots) {
    if (!library.is_object())
        bad(where, "must be an object");
    // The tenant is checked before the root because the pair lookup below needs it to be an
    // integer.
    const json& tenant = member(library, "tenant");
    if (!tenant.is_number_integer() || !memberOf.count(tenant.get<std::int64_t>()))
        bad(where + ".tenant", "must be the id of one of the user's tenants");
    auto root = requiredText(library, "root", where);
    // Looks up tenant and path together. If tenant 1 has "docs" and tenant 2 has "media", a
    // library with tenant 1 and root "media" is refused although both exist.
    if (!tenantRoots.count({tenant.get<std::int64_t>(), root}))
        bad(where + ".root", "must be the relative_path of a root of that tenant");
    const json& folders = optionalArray(library, "folders", where);
    for (size_t f = 0; f < folders.size(); ++f) {
        // isSafeFolderPath() is reached only for a non-empty string; the order of the tests also
        // keeps get() from throwing on another type.
        if (!folders[f].is_string() || folders[f].get<std::string>().empty() ||
            !isSafeFolderPath(folders[f].get<std::string>()))
            bad(where + ".folders[" + std::to_string(f) + "]", "must be a folder path of plain names");
    }
    const json& files = optionalArray(library, "files", where);
    for (size_t f = 0; f < files.size(); ++f) {
        std::string fileWhere = where + ".files[" + std::to_string(f) + "]";
        const json& file = files[f];
        if (!file.is_object())
            bad(fileWhere, "must be an object");
        if (!isSafeName(requiredText(file, "name", fileWhere)))
            bad(fileWhere + ".name", "must be a plain file name");
        // Size has no default: loadLibrary() reads it directly and stores it as both the size and
        // the covered bytes.
        const json& size = member(file, "size");
        if (!size.is_number_integer() || size.get<std::int64_t>() < 0)
            bad(fileWhere + ".size", "must be a non-negative integer");
        optionalText(file, "folder", fileWhere);
        // An empty folder is accepted and means the same as leaving it out.
        if (textOrEmpty(file, "folder") != "" && !isSafeFolderPath(textOrEmpty(file, "folder")))
            bad(fileWhere + ".folder", "must be a folder path of plain names");
        optionalText(file, "ip", fileWhere);
        for (const char* flag : {"archived", "legacy", "deleted"})
            optionalBool(file, flag, fileWhere);
        for (const char* count : {"chunk_size_bytes", "concurrency"})
            optionalCount(file, count, fileWhere);
        for (const char* number : {"duration_sec", "rate_mbps"})
            optionalReal(file, number, fileWhere);
        optionalDate(file, "created_at", fileWhere);
        optionalDate(file, "deleted_at", fileWhere);
    }
}

// Stops at the first problem. Tenants are checked before users because the users' links and
// libraries are compared with the ids and roots collected from them.
void checkSeed(const json& seed) {
    if (!seed.is_object())
        bad("seed", "must be a JSON object");
    // Called only for what it may throw; the settings are dropped here and parsed again in
    // seedIfNew().
    ServerSettings::fromJson(member(seed, "server"));

    std::set<std::int64_t> tenantIds;
    std::set<std::pair<std::int64_t, std::string>> tenantRoots;
    const json& tenants = optionalArray(seed, "tenants", "seed");
    for (size_t i = 0; i < tenants.size(); ++i) {
        std::string where = "tenants[" + std::to_string(i) + "]";
        const json& tenant = tenants[i];
        if (!tenant.is_object())
            bad(where, "must be an object");
        const json& id = member(tenant, "id");
        if (!id.is_number_integer() || id.get<std::int64_t>() <= 0)
            bad(where + ".id", "must be a positive integer");
        // The ids are inserted as given and users refer to them, so each must be unique. insert()
        // reports false in `second` when the id is already there.
        if (!tenantIds.insert(id.get<std::int64_t>()).second)
            bad(where + ".id", "is used twice");
        requiredText(tenant, "name", where);
        std::set<std::string> paths;
        const json& roots = optionalArray(tenant, "roots", where);
        for (size_t r = 0; r < roots.size(); ++r) {
            std::string rootWhere = where + ".roots[" + std::to_string(r) + "]";
            if (!roots[r].is_object())
                bad(rootWhere, "must be an object");
            auto path = requiredText(roots[r], "relative_path", rootWhere);
            if (!isSafeRelativePath(path))
                bad(rootWhere + ".relative_path", "must be a relative path without '.' or '..' parts");
            // `paths` starts empty for each tenant, so two tenants may use the same path but one
            // tenant may not list it twice.
            if (!paths.insert(path).second)
                bad(rootWhere + ".relative_path", "is used twice");
            tenantRoots.emplace(id.get<std::int64_t>(), path);
            optionalText(roots[r], "display_name", rootWhere);
            optionalText(roots[r], "company_id", rootWhere);
        }
    }

    std::set<std::string> emails;
    const json& users = optionalArray(seed, "users", "seed");
    for (size_t i = 0; i < users.size(); ++i) {
        std::string where = "users[" + std::to_string(i) + "]";
        const json& user = users[i];
        if (!user.is_object())
            bad(where, "must be an object");
        if (!emails.insert(lowered(requiredText(user, "email", where))).second)
            bad(where + ".email", "is used twice");
        requiredText(user, "password", where);
        optionalText(user, "full_name", where);
        optionalBool(user, "can_delete_files", where);
        optionalBool(user, "dark_mode", where);
        std::set<std::int64_t> memberOf;
        const json& links = optionalArray(user, "tenants", where);
        for (size_t t = 0; t < links.size(); ++t) {
            std::string linkWhere = where + ".tenants[" + std::to_string(t) + "]";
            if (!links[t].is_object())
                bad(linkWhere, "must be an object");
            const json& id = member(links[t], "id");
            if (!id.is_number_integer() || !tenantIds.count(id.get<std::int64_t>()))
                bad(linkWhere + ".id", "must be the id of a tenant");
            // Also fills memberOf, which the library checks below need complete; that is why the
            // links come first.
            if (!memberOf.insert(id.get<std::int64_t>()).second)
                bad(linkWhere + ".id", "is used twice");
            optionalBool(links[t], "admin", linkWhere);
        }
        const json& library = optionalArray(user, "library", where);
        for (size_t l = 0; l < library.size(); ++l)
            checkLibrary(library[l], where + ".library[" + std::to_string(l) + "]", memberOf, tenantRoots);
    }
}

// Keeps an absent text apart from an empty one, which textOrEmpty() does not.
std::optional<std::string> textOrNone(const json& object, const char* key) {
    const json& value = member(object, key);
    if (value.is_string())
        return value.get<std::string>();
    return std::nullopt;
}

bool boolOr(const json& object, const char* key, bool fallback) {
    const json& value = member(object, key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

// Seeded files are finished files; their bytes are not on disk, only their records.
void loadLibrary(Db& db, std::int64_t userId, const json& library, std::int64_t now) {
    // Looks the root up in the database, so the tenants and roots must already be inserted, which
    // seedIfNew() does earlier in the same transaction.
    auto root = tenantRoot(db, library["tenant"].get<std::int64_t>(), library["root"].get<std::string>());
    // Thrown inside Db::write(), so the whole load is rolled back.
    if (!root)
        throw std::runtime_error("seed library names an unknown root");
    for (const auto& folder : optionalArray(library, "folders", "library"))
        ensureFolder(db, userId, root->id, folder.get<std::string>(), now);
    // Counts only the files without a date. With three files of which the second is dated, the
    // first is placed one hour before `now` and the third two hours before. Each library starts
    // again from zero.
    std::int64_t age = 0;
    for (const auto& file : optionalArray(library, "files", "library")) {
        const std::string name = file["name"].get<std::string>();
        const std::string folder = textOr(file, "folder", "");
        ensureFolder(db, userId, root->id, folder, now);
        // Without a date, files are an hour apart, the first listed the newest.
        const std::int64_t created = file.contains("created_at") ? *parseIsoText(file["created_at"].get<std::string>())
                                                                 : now - (++age) * 3600000;
        // Stays empty for a file that is not deleted, even if it has a deleted_at. A deleted file
        // without a date counts as deleted one minute (60000 ms) before `now`, which is later than
        // the default creation times.
        std::optional<std::int64_t> deleted;
        if (boolOr(file, "deleted", false))
            deleted = file.contains("deleted_at") ? *parseIsoText(file["deleted_at"].get<std::string>()) : now - 60000;
        const std::int64_t size = file["size"].get<std::int64_t>();
        // The values are bound by position and must keep the order of the column list. `size` is
        // passed twice so that the file counts as fully covered, and `created` twice so that it
        // was completed at the moment it was created.
        db.run("INSERT INTO files (oid, user_id, root_id, folder, original_name, stored_name, upload_id, size, "
               "covered, status, legacy, archived, deleted_at, ip, chunk_size_bytes, concurrency, duration_sec, "
               "rate_mbps, created_at, completed_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               randomHex(12), userId, root->id, folder, name, makeStoredName(name), randomHex(16), size, size,
               kStatusComplete, boolOr(file, "legacy", false), boolOr(file, "archived", false), deleted,
               textOr(file, "ip", "203.0.113.10"), integerOr(file, "chunk_size_bytes", 134217728),
               integerOr(file, "concurrency", 4), realOr(file, "duration_sec", 0.0), realOr(file, "rate_mbps", 0.0),
               created, created);
    }
}

} // namespace

// Accepts names joined by single slashes, such as "a/b", up to 1024 bytes in all. Leading and
// trailing slashes, empty parts, "." and "..", backslashes and control characters are refused.
bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.size() > 1024 || path.front() == '/')
        return false;
    // As unsigned char, the bytes of non-ASCII UTF-8 names are 0x80 or more and pass; as signed
    // values they would fall below 0x20 and be refused.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f || c == '\\')
            return false;
    }
    std::stringstream parts(path);
    std::string part;
    size_t count = 0;
    // "a//b" yields an empty part and is refused here. "a/" yields only "a", since getline reports
    // no empty part after the last slash, so the return line tests for that slash itself.
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..")
            return false;
        ++count;
    }
    return count > 0 && path.back() != '/';
}

json readSeed(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read seed file " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("cannot read seed file " + file.string());
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception. An empty file also ends up there.
    json seed = json::parse(text.str(), nullptr, false);
    if (seed.is_discarded())
        throw std::runtime_error("seed file " + file.string() + " is not valid JSON");
    // Adds the file name to the message of a failed check.
    try {
        checkSeed(seed);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error("seed file " + file.string() + ": " + e.what());
    }
    return seed;
}

// Returns true only if this call loaded the seed. A database that already has the marker is left
// as it is, even if the seed has changed since.
bool seedIfNew(Db& db, const json& seed) {
    auto seeded = [](Db& db) { return db.query("SELECT 1 FROM meta WHERE key = 'seeded'").step(); };
    if (db.read(seeded))
        return false;
    // Hash the passwords before taking the database lock: PBKDF2 is slow on purpose.
    const json& users = optionalArray(seed, "users", "seed");
    // hashes[i] belongs to users[i], so both must keep the same order and length.
    std::vector<std::string> hashes;
    for (const auto& user : users)
        hashes.push_back(hashPassword(user["password"].get<std::string>()));

    return db.write([&](Db& db) {
        // Asked again under the write, because another caller may have seeded the database after
        // the first test while the passwords were being hashed.
        if (seeded(db))
            return false;
        ServerSettings::fromJson(member(seed, "server")).save(db);
        for (const auto& tenant : optionalArray(seed, "tenants", "seed")) {
            auto tenantId = tenant["id"].get<std::int64_t>();
            db.run("INSERT INTO tenants (id, name) VALUES (?, ?)", tenantId, tenant["name"].get<std::string>());
            // Numbers the roots from 0 in the order of the file, so that order can be restored
            // when they are read.
            int position = 0;
            for (const auto& root : optionalArray(tenant, "roots", "tenant")) {
                db.run("INSERT INTO roots (tenant_id, relative_path, display_name, company_id, position) "
                       "VALUES (?, ?, ?, ?, ?)",
                       tenantId, root["relative_path"].get<std::string>(), textOrNone(root, "display_name"),
                       textOrNone(root, "company_id"), position++);
            }
        }
        // Users come after all tenants, since their links and libraries refer to tenants and roots
        // inserted above.
        for (size_t i = 0; i < users.size(); ++i) {
            const json& user = users[i];
            db.run("INSERT INTO users (email, password_hash, full_name, can_delete_files, dark_mode) "
                   "VALUES (?, ?, ?, ?, ?)",
                   user["email"].get<std::string>(), hashes[i], textOrNone(user, "full_name").value_or(""),
                   boolOr(user, "can_delete_files", true), boolOr(user, "dark_mode", false));
            // Must be read right after the user's insert; the inserts into user_tenants below
            // would change the last id.
            auto userId = db.lastInsertId();
            int position = 0;
            for (const auto& link : optionalArray(user, "tenants", "user")) {
                db.run("INSERT INTO user_tenants (user_id, tenant_id, admin, position) VALUES (?, ?, ?, ?)", userId,
                       link["id"].get<std::int64_t>(), boolOr(link, "admin", false), position++);
            }
            // Taken once per user, so the default dates in all of that user's libraries count back
            // from the same moment.
            const std::int64_t now = nowMs();
            for (const auto& library : optionalArray(user, "library", "user"))
                loadLibrary(db, userId, library, now);
        }
        // Written in the same transaction as the data: if any step fails, the marker is rolled
        // back too and a later call can load the seed from the start.
        db.run("INSERT INTO meta (key, value) VALUES ('seeded', '1')");
        return true;
    });
}

} // namespace loftbay::portal
