// The account pages: profile changes (phone, password) and deleting the account.

#include "action_args.h"
#include "auth.h"
#include "db.h"
#include "exchange.h"
#include "http_util.h"
#include "routes.h"

namespace loftbay::portal {

namespace {

constexpr size_t kMinPassword = 6;
constexpr size_t kMaxPassword = 1024;
constexpr size_t kMaxPhone = 32;

// Checks the characters, not the shape: "+49 (30) 1234" passes, "12a" fails, and an empty text
// passes too.
bool isPhoneText(const std::string& phone) {
    if (phone.size() > kMaxPhone)
        return false;
    return phone.find_first_not_of("0123456789+-(). ") == std::string::npos;
}

// Makes each check before hashing or writing, so a refused request changes nothing. The
// ActionErrors are turned into JSON answers by runAction(). A confirm_password sent alone counts
// as nothing to update.
void updateProfile(ActionCall& call) {
    const auto phone = optionalTextArg(call.body, "phone");
    const auto password = optionalTextArg(call.body, "new_password");
    const auto confirm = optionalTextArg(call.body, "confirm_password");
    if (!phone && !password)
        throw ActionError(400, "Nothing to update");
    if (phone && !isPhoneText(*phone))
        throw ActionError(400, "Phone number may hold only digits, spaces and + - ( ) . (at most 32)");
    std::optional<std::string> hash;
    if (password) {
        // A missing confirmation is refused just like a different one.
        if (!confirm || *confirm != *password)
            throw ActionError(400, "Passwords do not match");
        if (password->size() < kMinPassword)
            throw ActionError(400, "Password must be at least 6 characters");
        if (password->size() > kMaxPassword)
            throw ActionError(400, "Password is too long");
        hash = hashPassword(*password); // slow on purpose: outside the database lock
    }
    // One transaction for both fields: a failure in the second update also undoes the phone
    // change.
    call.ctx.db.write([&](Db& db) {
        if (phone)
            db.run("UPDATE users SET phone = ? WHERE id = ?", *phone, call.session.userId);
        if (hash)
            db.run("UPDATE users SET password_hash = ? WHERE id = ?", *hash, call.session.userId);
    });
    sendJson(call.res, 200, {{"ok", true}});
}

// Registered as a plain route rather than an action, so it looks up the session and parses the
// body itself, and answers a missing session with 401 where an action would redirect. The account
// password in the body confirms the request.
void deleteAccount(PortalContext& ctx, Exchange& exchange) {
    httplib::Response& res = exchange.res;
    auto session = findSession(ctx.db, cookieValue(exchange.req, kSessionCookie));
    if (!session) {
        sendActionError(res, 401, "Not signed in");
        return;
    }
    auto body = parseJsonObject(exchange.body());
    if (!body) {
        sendActionError(res, 400, "Request body must be a JSON object");
        return;
    }
    auto it = body->find("password");
    if (it == body->end() || !it->is_string()) {
        sendActionError(res, 400, "password is required");
        return;
    }
    // The hash is copied out so that verifyPassword() runs after the read has ended. A missing row
    // gives an empty string.
    std::string stored = ctx.db.read([&](Db& db) {
        auto row = db.query("SELECT password_hash FROM users WHERE id = ?", session->userId);
        return row.step() ? row.text(0) : std::string();
    });
    if (!verifyPassword(it->get<std::string>(), stored)) {
        // Not 401: the session is fine, only this confirmation failed.
        sendActionError(res, 400, "Incorrect password");
        return;
    }
    // Sign-in, devices and personal details go; the files stay with the organisation, so the row stays as an
    // anonymous owner that can never sign in again.
    ctx.db.write([&](Db& db) {
        const std::int64_t user = session->userId;
        db.run("DELETE FROM sessions WHERE user_id = ?", user);
        db.run("DELETE FROM user_tenants WHERE user_id = ?", user);
        db.run("UPDATE users SET email = ?, password_hash = '', full_name = '', phone = '', selected_path = '', "
               "deleted = 1 WHERE id = ?",
               "deleted-" + std::to_string(user) + "@account.invalid", user);
    });
    // The session row is already gone; this makes the browser forget its cookie too. Path has to
    // match the sign-in cookie's.
    res.set_header("Set-Cookie",
                   std::string(kSessionCookie) + "=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/");
    sendJson(res, 200, {{"ok", true}});
}

} // namespace

void addProfileRoutes(Routes& routes) {
    // The route's handlers share ownership of the table, so it outlives this function. The two
    // flags set below ask for a JSON body and a CSRF token, which are checked before
    // updateProfile() runs.
    auto actions = std::make_shared<ActionTable>();
    (*actions)["update_profile"] = Action{"POST", true, true, updateProfile};
    addActionRoute(routes, "/profile.php", actions);

    PortalContext* ctx = &routes.ctx();
    routes.add("POST", "/api/delete_account.php", [ctx](Exchange& exchange) { deleteAccount(*ctx, exchange); });
}

} // namespace loftbay::portal
