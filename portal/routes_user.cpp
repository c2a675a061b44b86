#include "http_util.h"
#include "routes.h"

namespace loftbay::portal {

namespace {

std::string sentCsrf(const httplib::Request& req, const nlohmann::json& body) {
    if (body.is_object()) {
        auto it = body.find("csrf");
        if (it != body.end() && it->is_string())
            return it->get<std::string>();
    }
    return req.get_header_value("X-CSRF-Token");
}

void dispatch(PortalContext& ctx, const ActionTable& actions, const httplib::Request& req, httplib::Response& res) {
    const std::string action = req.get_param_value("action");
    serve(ctx, action.empty() ? req.path : action, req, res, [&] {
        const std::string token = cookieValue(req, kSessionCookie);
        auto session = findSession(ctx.db, token);
        if (!session) {
            // What a browser would get: off to the sign-in page.
            res.status = 302;
            res.set_header("Location", "/login.php");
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
            auto parsed = parseJsonObject(req.body);
            if (!parsed) {
                sendActionError(res, 400, "Request body must be a JSON object");
                return;
            }
            body = std::move(*parsed);
        }
        if (spec.csrf) {
            std::string sent = sentCsrf(req, body);
            if (sent.empty() || !constantTimeEquals(sent, session->csrf)) {
                sendActionError(res, 403, "Invalid CSRF token");
                return;
            }
        }
        ActionCall call{ctx, req, res, *session, token, body};
        spec.run(call);
    });
}

} // namespace

void addUserMainRoute(Routes& routes) {
    auto actions = std::make_shared<ActionTable>();
    addAccountActions(*actions);

    PortalContext* ctx = &routes.ctx();
    auto handler = [ctx, actions](const httplib::Request& req, httplib::Response& res) {
        dispatch(*ctx, *actions, req, res);
    };
    routes.addKeyed("GET", "/user_main.php", handler);
    routes.addKeyed("POST", "/user_main.php", handler);
}

} // namespace loftbay::portal
