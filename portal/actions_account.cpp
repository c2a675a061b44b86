/*
 * Answers with the bootstrap document and stores the user's dark-mode choice; addAccountActions
 * enters both handlers in the action table under their request names.
 */
#include "bootstrap.h"
#include "db.h"
#include "http_util.h"
#include "routes.h"

namespace loftbay::portal {

namespace {

void apiBootstrap(ActionCall& call) {
    sendJson(call.res, 200, bootstrapDocument(call.ctx, call.session, call.token));
}

void saveDarkMode(ActionCall& call) {
    auto it = call.body.find("dark_mode");
    // A missing key, a 1 and a "true" in quotes all get this 400, so get<bool>() below meets a
    // real boolean.
    if (it == call.body.end() || !it->is_boolean()) {
        sendActionError(call.res, 400, "dark_mode must be a boolean");
        return;
    }
    bool dark = it->get<bool>();
    call.ctx.db.write(
        [&](Db& db) { db.run("UPDATE users SET dark_mode = ? WHERE id = ?", dark, call.session.userId); });
    sendJson(call.res, 200, {{"ok", true}});
}

} // namespace

void addAccountActions(ActionTable& actions) {
    actions["api_bootstrap"] = Action{"GET", false, false, apiBootstrap};
    actions["save_dark_mode"] = Action{"POST", true, true, saveDarkMode};
}

} // namespace loftbay::portal
