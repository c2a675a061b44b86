#include "auth.h"
#include "faults.h"
#include "http_util.h"
#include "portal.h"

#include <httplib.h>
#include <stdexcept>

namespace loftbay::portal {

namespace {

using ControlHandler = std::function<void(PortalContext&, const httplib::Request&, httplib::Response&)>;

void addFault(PortalContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto body = parseJsonObject(req.body);
    if (!body) {
        sendError(res, 400, "Request body must be a JSON object");
        return;
    }
    try {
        ctx.faults.add(FaultRule::fromJson(*body));
    } catch (const std::invalid_argument& e) {
        sendError(res, 400, e.what());
        return;
    }
    sendJson(res, 200, {{"ok", true}});
}

} // namespace

void installControlRoutes(httplib::Server& server, PortalContext& ctx, const std::string& token) {
    const std::string expected = "Bearer " + token;
    PortalContext* context = &ctx;
    auto guarded = [context, expected](ControlHandler handler) {
        return [context, expected, handler](const httplib::Request& req, httplib::Response& res) {
            if (!constantTimeEquals(req.get_header_value("Authorization"), expected)) {
                sendError(res, 401, "Missing or wrong control token");
                return;
            }
            try {
                handler(*context, req, res);
            } catch (const std::exception& e) {
                sendError(res, 500, e.what());
            }
        };
    };
    auto ok = [](httplib::Response& res) { sendJson(res, 200, {{"ok", true}}); };

    server.Post("/control/fault", guarded(addFault));
    server.Post("/control/clear_faults",
                guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    ctx.faults.clear();
                    ok(res);
                }));
    server.Post("/control/rotate_csrf",
                guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    rotateAllCsrf(ctx.db);
                    ok(res);
                }));
    server.Post("/control/expire_sessions",
                guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    endAllSessions(ctx.db);
                    ok(res);
                }));
    server.Get("/control/counters", guarded([](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                   sendJson(res, 200, ctx.faults.counters());
               }));
    server.Post("/control/reset_counters",
                guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    ctx.faults.resetCounters();
                    ok(res);
                }));

    auto notFound = guarded(
        [](PortalContext&, const httplib::Request&, httplib::Response& res) { sendError(res, 404, "Not found"); });
    server.Get(".*", notFound);
    server.Post(".*", notFound);
    server.Put(".*", notFound);
    server.Delete(".*", notFound);

    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.headers.clear();
        sendError(res, 500, "Internal server error");
    });
}

} // namespace loftbay::portal
