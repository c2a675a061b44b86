#include "seed.h"

#include "auth.h"
#include "db.h"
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

[[noreturn]] void bad(const std::string& where, const std::string& what) {
    throw std::invalid_argument(where + " " + what);
}

const json& member(const json& object, const char* key) {
    static const json null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::string requiredText(const json& object, const char* key, const std::string& where) {
    const json& value = member(object, key);
    if (!value.is_string() || value.get<std::string>().empty())
        bad(where + "." + key, "must be a non-empty string");
    return value.get<std::string>();
}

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
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void checkSeed(const json& seed) {
    if (!seed.is_object())
        bad("seed", "must be a JSON object");
    ServerSettings::fromJson(member(seed, "server"));

    std::set<std::int64_t> tenantIds;
    const json& tenants = optionalArray(seed, "tenants", "seed");
    for (size_t i = 0; i < tenants.size(); ++i) {
        std::string where = "tenants[" + std::to_string(i) + "]";
        const json& tenant = tenants[i];
        if (!tenant.is_object())
            bad(where, "must be an object");
        const json& id = member(tenant, "id");
        if (!id.is_number_integer() || id.get<std::int64_t>() <= 0)
            bad(where + ".id", "must be a positive integer");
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
            if (!paths.insert(path).second)
                bad(rootWhere + ".relative_path", "is used twice");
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
            if (!memberOf.insert(id.get<std::int64_t>()).second)
                bad(linkWhere + ".id", "is used twice");
            optionalBool(links[t], "admin", linkWhere);
        }
    }
}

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

} // namespace

bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.size() > 1024 || path.front() == '/')
        return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f || c == '\\')
            return false;
    }
    std::stringstream parts(path);
    std::string part;
    size_t count = 0;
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
    json seed = json::parse(text.str(), nullptr, false);
    if (seed.is_discarded())
        throw std::runtime_error("seed file " + file.string() + " is not valid JSON");
    try {
        checkSeed(seed);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error("seed file " + file.string() + ": " + e.what());
    }
    return seed;
}

bool seedIfNew(Db& db, const json& seed) {
    auto seeded = [](Db& db) { return db.query("SELECT 1 FROM meta WHERE key = 'seeded'").step(); };
    if (db.read(seeded))
        return false;
    // Hash the passwords before taking the database lock: PBKDF2 is slow on purpose.
    const json& users = optionalArray(seed, "users", "seed");
    std::vector<std::string> hashes;
    for (const auto& user : users)
        hashes.push_back(hashPassword(user["password"].get<std::string>()));

    return db.write([&](Db& db) {
        if (seeded(db))
            return false;
        ServerSettings::fromJson(member(seed, "server")).save(db);
        for (const auto& tenant : optionalArray(seed, "tenants", "seed")) {
            auto tenantId = tenant["id"].get<std::int64_t>();
            db.run("INSERT INTO tenants (id, name) VALUES (?, ?)", tenantId, tenant["name"].get<std::string>());
            int position = 0;
            for (const auto& root : optionalArray(tenant, "roots", "tenant")) {
                db.run("INSERT INTO roots (tenant_id, relative_path, display_name, company_id, position) "
                       "VALUES (?, ?, ?, ?, ?)",
                       tenantId, root["relative_path"].get<std::string>(), textOrNone(root, "display_name"),
                       textOrNone(root, "company_id"), position++);
            }
        }
        for (size_t i = 0; i < users.size(); ++i) {
            const json& user = users[i];
            db.run("INSERT INTO users (email, password_hash, full_name, can_delete_files, dark_mode) "
                   "VALUES (?, ?, ?, ?, ?)",
                   user["email"].get<std::string>(), hashes[i], textOrNone(user, "full_name").value_or(""),
                   boolOr(user, "can_delete_files", true), boolOr(user, "dark_mode", false));
            auto userId = db.lastInsertId();
            int position = 0;
            for (const auto& link : optionalArray(user, "tenants", "user")) {
                db.run("INSERT INTO user_tenants (user_id, tenant_id, admin, position) VALUES (?, ?, ?, ?)", userId,
                       link["id"].get<std::int64_t>(), boolOr(link, "admin", false), position++);
            }
        }
        db.run("INSERT INTO meta (key, value) VALUES ('seeded', '1')");
        return true;
    });
}

} // namespace loftbay::portal
