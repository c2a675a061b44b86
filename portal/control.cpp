#include "auth.h"
#include "db.h"
#include "faults.h"
#include "http_util.h"
#include "library.h"
#include "names.h"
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

// What the portal holds of one upload, for checks that nothing was lost and nothing sent twice.
void uploadInfo(PortalContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string storedName = req.get_param_value("stored_name");
    std::optional<FileRow> file;
    if (isStoredName(storedName))
        file = ctx.db.read([&](Db& db) { return anyFileByStoredName(db, storedName); });
    if (!file) {
        sendError(res, 404, "Unknown upload");
        return;
    }
    std::error_code error;
    auto path = std::filesystem::absolute(blobPath(ctx, file->storedName), error);
    sendJson(res, 200,
             {{"bytes_received", file->bytesReceived},
              {"bytes_duplicate", file->bytesDuplicate},
              {"chunk_requests", file->chunkRequests},
              {"covered", file->status == kStatusComplete ? file->size : file->covered},
              {"status", file->deletedAt ? std::string("deleted") : file->status},
              {"size", file->size},
              {"data_file", path.string()}});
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
    server.Get("/control/upload", guarded(uploadInfo));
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
