/*
 * Gathers the user, tenants, upload roots and server settings into one JSON document for the
 * client. Three queries run inside a single ctx.db.read callback, and each builds on the session:
 * its user selects the profile and memberships, and its tenant, once found among those
 * memberships, selects the roots. The settings and the caller's token are then added without
 * further queries.
 */
#include "bootstrap.h"

#include "auth.h"
#include "db.h"
#include "portal.h"

namespace loftbay::portal {

using nlohmann::ordered_json;

// The token is a separate argument because SessionInfo carries only the CSRF value. ordered_json
// keeps keys in the order they are inserted, so the order in the code is the order in the output.
ordered_json bootstrapDocument(PortalContext& ctx, const SessionInfo& session, const std::string& token) {
    return ctx.db.read([&](Db& db) {
        ordered_json user = ordered_json::object();
        std::string selectedPath;
        // The session's own choice of root wins over the one the user made last on any device.
        auto userRow = db.query("SELECT u.email, u.full_name, u.can_delete_files, u.dark_mode, "
                                "COALESCE(s.selected_path, u.selected_path) "
                                "FROM users u LEFT JOIN sessions s ON s.id = ? WHERE u.id = ?",
                                session.id, session.userId);
        // Without a user row the document still goes out, with an empty user object and an empty
        // path. COALESCE turns to the user's path only when the session's is NULL, which includes
        // a session row that no longer exists.
        if (userRow.step()) {
            user = {{"email", userRow.text(0)},
                    {"full_name", userRow.text(1)},
                    {"can_delete_files", userRow.boolean(2)},
                    {"dark_mode", userRow.boolean(3)}};
            selectedPath = userRow.text(4);
        }

        ordered_json tenants = ordered_json::array();
        ordered_json tenant = nullptr;
        auto tenantRows = db.query("SELECT t.id, t.name, ut.admin FROM user_tenants ut "
                                   "JOIN tenants t ON t.id = ut.tenant_id WHERE ut.user_id = ? ORDER BY ut.position",
                                   session.userId);
        while (tenantRows.step()) {
            ordered_json entry{
                {"id", tenantRows.integer(0)}, {"name", tenantRows.text(1)}, {"admin", tenantRows.boolean(2)}};
            // The current tenant must be one of the user's memberships. With memberships 3 and 7
            // and a session on 7, the entry for 7 is used; if 7 is no longer listed, tenant stays
            // null. The copy is taken before the entry is moved into the list.
            if (session.tenantId && *session.tenantId == tenantRows.integer(0))
                tenant = entry;
            tenants.push_back(std::move(entry));
        }

        ordered_json roots = ordered_json::array();
        // A non-null tenant proves that session.tenantId is set, so it can be dereferenced below.
        // Otherwise roots goes out as an empty array.
        if (!tenant.is_null()) {
            auto rootRows = db.query("SELECT relative_path, display_name, company_id FROM roots "
                                     "WHERE tenant_id = ? ORDER BY position",
                                     *session.tenantId);
            while (rootRows.step()) {
                ordered_json root{{"relative_path", rootRows.text(0)}};
                // A root seeded without a label or company goes out without the key, as some portals do.
                if (auto name = rootRows.optionalText(1))
                    root["display_name"] = *name;
                if (auto company = rootRows.optionalText(2))
                    root["company_id"] = *company;
                roots.push_back(std::move(root));
            }
        }

        const ServerSettings& s = ctx.settings;
        return ordered_json{{"csrf", session.csrf},
                            {"user", user},
                            {"server",
                             {{"chunk_sizes_mib", s.chunkSizesMib},
                              {"default_chunk_mib", s.defaultChunkMib},
                              {"concurrency", s.concurrency},
                              {"default_concurrency", s.defaultConcurrency},
                              {"api_version", 1}}},
                            {"roots", roots},
                            {"selected_path", selectedPath},
                            {"archive_enabled", s.archiveEnabled},
                            {"token", token},
                            {"tenant", tenant},
                            {"tenants", tenants}};
    });
}

} // namespace loftbay::portal
