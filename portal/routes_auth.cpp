/*
 * Serves sign-in, sign-out and the sign-in page. The page's script posts the form as JSON to the
 * login route, which checks its fields, opens a session through signIn, and answers with the
 * bootstrap document and the session cookie. The browser then sends that cookie with later
 * requests, and sign-out ends the session it names. The handlers share the portal context and keep
 * no state of their own.
 */
#include "auth.h"
#include "bootstrap.h"
#include "branding.h"
#include "exchange.h"
#include "http_util.h"
#include "routes.h"

namespace loftbay::portal {

namespace {

// Device names are informational; keep a stored one to a sane length.
constexpr size_t kMaxDeviceName = 200;

// loginPage() fills in the two % markers. The script shows the server's "error" text through
// textContent, so it is never parsed as HTML.
const char* const kLoginPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign in - %APP_NAME%</title>
<style>
  body { font-family: sans-serif; background: #f4f5f7; color: #1f2430; margin: 0; }
  main { max-width: 360px; margin: 12vh auto; background: #fff; padding: 32px; border-radius: 12px;
         box-shadow: 0 2px 12px rgba(0, 0, 0, .08); }
  h1 { font-size: 22px; margin: 0 0 20px; }
  label { display: block; font-size: 13px; margin: 14px 0 4px; }
  input { width: 100%; box-sizing: border-box; padding: 9px 10px; border: 1px solid #c9ced8; border-radius: 8px; }
  button { margin-top: 20px; width: 100%; padding: 10px; border: 0; border-radius: 8px; background: #2f6fed;
           color: #fff; font-weight: 600; }
  p.error { color: #c62828; min-height: 1em; }
</style>
</head>
<body>
<main>
  <h1>%LOGIN_TITLE%</h1>
  <form id="login">
    <label for="email">E-mail</label>
    <input id="email" name="email" type="email" autocomplete="username" required>
    <label for="password">Password</label>
    <input id="password" name="password" type="password" autocomplete="current-password" required>
    <button type="submit">Sign in</button>
    <p class="error" id="error"></p>
  </form>
</main>
<script>
document.getElementById('login').addEventListener('submit', async (event) => {
  event.preventDefault();
  const body = { email: document.getElementById('email').value,
                 password: document.getElementById('password').value, device_name: 'Browser' };
  const answer = await fetch('/api/login.php', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                                 body: JSON.stringify(body) });
  const data = await answer.json().catch(() => ({}));
  if (answer.ok) { window.location = '/user_main.php?action=api_bootstrap'; }
  else { document.getElementById('error').textContent = data.error || 'Sign-in failed'; }
});
</script>
</body>
</html>
)html";

std::string loginPage(const BrandingSettings& settings) {
    std::string page = kLoginPage;
    for (const auto& [marker, value] : {std::pair<std::string, std::string>{"%APP_NAME%", settings.appName},
                                        {"%LOGIN_TITLE%", settings.loginTitle}}) {
        // Replaces the first occurrence only, so each marker must stand once in kLoginPage.
        // Without it, find gives npos and replace throws std::out_of_range.
        const auto at = page.find(marker);
        page.replace(at, marker.size(), escapeHtml(value));
    }
    return page;
}

// A missing key and a value of another type both give nullopt; an empty string is returned as it
// is.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

void login(PortalContext& ctx, Exchange& exchange) {
    httplib::Response& res = exchange.res;
    auto body = parseJsonObject(exchange.body());
    if (!body) {
        sendError(res, 400, "Request body must be a JSON object");
        return;
    }
    auto email = stringMember(*body, "email");
    auto password = stringMember(*body, "password");
    if (!email || !password) {
        sendError(res, 400, "email and password are required");
        return;
    }
    std::string deviceName;
    // A missing or null device_name leaves the name empty; any other non-string value is refused
    // with 400. A 250-byte name keeps its first 200 bytes.
    if (auto it = body->find("device_name"); it != body->end() && !it->is_null()) {
        if (!it->is_string()) {
            sendError(res, 400, "device_name must be a string");
            return;
        }
        deviceName = it->get<std::string>().substr(0, kMaxDeviceName);
    }

    auto session = signIn(ctx.db, *email, *password, deviceName);
    if (!session) {
        sendError(res, 401, "Invalid email or password");
        return;
    }
    // Built before the cookie header is set, so an exception here leaves a response without a
    // session cookie.
    auto document = bootstrapDocument(ctx, session->info, session->token);
    res.set_header("Set-Cookie",
                   std::string(kSessionCookie) + "=" + session->token + "; Path=/; Secure; HttpOnly; SameSite=Lax");
    sendJson(res, 200, document);
}

// Makes no session check first: the answer is the same 200 whether or not the cookie named a live
// session.
void logout(PortalContext& ctx, Exchange& exchange) {
    httplib::Response& res = exchange.res;
    endSession(ctx.db, cookieValue(exchange.req, kSessionCookie));
    // An expiry in the past makes the browser drop the cookie. Path must match the one set at
    // sign-in, or the browser would treat this as a different cookie.
    res.set_header("Set-Cookie",
                   std::string(kSessionCookie) + "=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/");
    sendJson(res, 200, {{"ok", true}});
}

} // namespace

void addAuthRoutes(Routes& routes) {
    // The handlers capture the context, not `routes`, which may be gone by the time a request
    // arrives.
    PortalContext* ctx = &routes.ctx();
    routes.add("POST", "/api/login.php", [ctx](Exchange& exchange) { login(*ctx, exchange); });
    routes.add("POST", "/api/logout.php", [ctx](Exchange& exchange) { logout(*ctx, exchange); });
    BrandingBook* branding = &routes.ctx().branding;
    routes.add("GET", "/login.php", [branding](Exchange& exchange) {
        // Read on each request, so changed branding shows without registering again. One copy
        // decides both the 404 and the page text.
        const BrandingSettings settings = branding->get();
        if (!settings.loginPage) {
            sendError(exchange.res, 404, "Not found");
            return;
        }
        exchange.res.status = 200;
        exchange.res.set_content(loginPage(settings), "text/html; charset=utf-8");
    });
}

} // namespace loftbay::portal
