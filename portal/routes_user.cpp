/*
 * Dispatches path?action=NAME requests to the functions of an action table. The handler looks the
 * action up once to learn whether serve() may read the body in advance, then runAction() checks
 * session, action name, method, body and CSRF token in that order before it calls the action. The
 * table is filled before the route is registered and is only read afterwards.
 */
#include "branding.h"
#include "exchange.h"
#include "http_util.h"
#include "routes.h"

namespace loftbay::portal {

namespace {

// A string "csrf" in the body wins over the header, even when it is empty. With a null body or a
// "csrf" of another type, the header is used.
std::string sentCsrf(const httplib::Request& req, const nlohmann::json& body) {
    if (body.is_object()) {
        auto it = body.find("csrf");
        if (it != body.end() && it->is_string())
            return it->get<std::string>();
    }
    return req.get_header_value("X-CSRF-Token");
}

void runAction(PortalContext& ctx, const ActionTable& actions, const std::string& action, Exchange& exchange) {
    const httplib::Request& req = exchange.req;
    httplib::Response& res = exchange.res;
    const std::string token = cookieValue(req, kSessionCookie);
    auto session = findSession(ctx.db, token);
    if (!session) {
        // What a browser would get: off to the sign-in page.
        res.status = 302;
        res.set_header("Location", "/login.php");
        return;
    }
    // Only GET and HEAD get the page; a POST without an action goes on to the table lookup.
    if (action.empty() && (req.method == "GET" || req.method == "HEAD")) {
        // The signed-in start page a browser lands on.
        res.status = 200;
        res.set_content(startPage(ctx.branding.get()), "text/html; charset=utf-8");
        return;
    }
    auto it = actions.find(action);
    if (it == actions.end()) {
        sendActionError(res, 400, "Unknown action");
        return;
    }
    const Action& spec = it->second;
    if (req.method != spec.method && !(req.method == "HEAD" && spec.method == "GET")) {
        res.set_header("Allow", spec.method);
        sendActionError(res, 405, "Method not allowed");
        return;
    }
    nlohmann::json body;
    if (spec.jsonBody) {
        auto parsed = parseJsonObject(exchange.body());
        if (!parsed) {
            sendActionError(res, 400, "Request body must be a JSON object");
            return;
        }
        body = std::move(*parsed);
    }
    if (spec.csrf) {
        std::string sent = sentCsrf(req, body);
        // An empty token is refused before the comparison, so a request without one can never
        // match.
        if (sent.empty() || !constantTimeEquals(sent, session->csrf)) {
            sendActionError(res, 403, "Invalid CSRF token");
            return;
        }
    }
    // Holds references to this function's locals, so an action must not keep the call beyond
    // run(). Exceptions other than ActionError pass on to serve(), which answers 500.
    ActionCall call{ctx, req, res, *session, token, body, exchange};
    try {
        spec.run(call);
    } catch (const ActionError& e) {
        sendActionError(res, e.status(), e.what());
    }
}

} // namespace

void addActionRoute(Routes& routes, const std::string& path, std::shared_ptr<const ActionTable> actions) {
    PortalContext* ctx = &routes.ctx();
    auto handler = [ctx, actions, path](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader* reader) {
        const std::string action = req.get_param_value("action");
        auto it = actions->find(action);
        // Only a streaming action reads its own body, and only once the session and token were checked.
        const bool streaming = it != actions->end() && it->second.streaming && req.method == it->second.method;
        // The lambda captures locals by reference, which holds because serve() runs it before
        // returning. Requests without an action are counted under the path.
        serve(*ctx, action.empty() ? path : action, req, res, reader, streaming,
              [&](Exchange& exchange) { runAction(*ctx, *actions, action, exchange); });
    };
    routes.addRaw("GET", path, handler);
    routes.addRaw("POST", path, handler);
}

void addUserMainRoute(Routes& routes) {
    // The three groups share one map, so action names must differ between them.
    auto actions = std::make_shared<ActionTable>();
    addAccountActions(*actions);
    addUploadActions(*actions);
    addFileActions(*actions);
    addActionRoute(routes, "/user_main.php", actions);
}

} // namespace loftbay::portal
