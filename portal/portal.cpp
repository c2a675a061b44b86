#include "portal.h"

#include "branding.h"
#include "exchange.h"
#include "faults.h"
#include "http_util.h"
#include "routes.h"

#include <exception>
#include <httplib.h>

namespace loftbay::portal {

namespace {

// httplib matches routes as regular expressions; ours are exact paths.
std::string exactPattern(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Bodies of JSON requests are small; a larger one is refused rather than held in memory.
constexpr size_t kMaxJsonBody = 1 << 20;

// Methods that carry a body get httplib's content-reader handlers, so that no body is ever read whole into
// memory before a handler has looked at the request. httplib tries content-reader routes first for them.
void registerHandler(httplib::Server& server, const std::string& method, const std::string& pattern,
                     const RawHandler& handler) {
    httplib::Server::Handler plain = [handler](const httplib::Request& req, httplib::Response& res) {
        handler(req, res, nullptr);
    };
    httplib::Server::HandlerWithContentReader reading = [handler](const httplib::Request& req, httplib::Response& res,
                                                                  const httplib::ContentReader& reader) {
        handler(req, res, &reader);
    };
    if (method == "GET")
        server.Get(pattern, plain);
    else if (method == "POST")
        server.Post(pattern, reading);
    else if (method == "PUT")
        server.Put(pattern, reading);
    else if (method == "DELETE")
        server.Delete(pattern, reading);
    else if (method == "PATCH")
        server.Patch(pattern, reading);
    else if (method == "OPTIONS")
        server.Options(pattern, plain);
}

const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};

} // namespace

void serve(PortalContext& ctx, const std::string& key, const httplib::Request& req, httplib::Response& res,
           const httplib::ContentReader* reader, bool streaming, const ExchangeHandler& handler) {
    Exchange exchange(req, res, reader, ctx.faults.onRequest(key));
    if (exchange.beforeBody()) {
        exchange.finish();
        return;
    }
    try {
        if (streaming || (exchange.readBody(kMaxJsonBody) && !exchange.injectStatus()))
            handler(exchange);
    } catch (const std::exception&) {
        // Nothing of the request's data goes into the answer or the log: it may hold secrets.
        res.headers.clear();
        sendError(res, 500, "Internal server error");
    }
    try {
        exchange.finish();
    } catch (const std::exception&) {
        dropConnection(req, res); // the body could not be read to its end: this connection is spent
    }
}

void Routes::add(const std::string& method, const std::string& path, const ExchangeHandler& handler) {
    PortalContext* ctx = &m_ctx;
    addRaw(method, path,
           [ctx, path, handler](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader* reader) {
               serve(*ctx, path, req, res, reader, false, handler);
           });
}

void Routes::addRaw(const std::string& method, const std::string& path, const RawHandler& handler) {
    (*m_methods)[path].insert(method);
    registerHandler(m_server, method, exactPattern(path), handler);
}

void Routes::addFallback() {
    for (const char* method : kMethods) {
        PortalContext* ctx = &m_ctx;
        auto known = m_methods;
        registerHandler(
            m_server, method, ".*",
            [ctx, known](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
                serve(*ctx, req.path, req, res, reader, false, [&](Exchange& exchange) {
                    // The style sheet and logos live at paths the branding settings choose.
                    if (req.method == "GET" && serveBrandingAsset(ctx->branding, exchange))
                        return;
                    auto methods = known->find(req.path);
                    if (methods == known->end()) {
                        sendError(res, 404, "Not found");
                        return;
                    }
                    std::string allowed;
                    for (const auto& method : methods->second)
                        allowed += (allowed.empty() ? "" : ", ") + method;
                    res.set_header("Allow", allowed);
                    sendError(res, 405, "Method not allowed");
                });
            });
    }
}

void installPortalRoutes(httplib::Server& server, PortalContext& ctx) {
    Routes routes(server, ctx);
    addAuthRoutes(routes);
    addBrandingRoutes(routes);
    addUserMainRoute(routes);
    addProfileRoutes(routes);
    routes.addFallback();

    // While offline, a request on a connection opened before loses it unanswered, before any route sees it.
    PortalContext* context = &ctx;
    server.set_pre_routing_handler([context](const httplib::Request& req, httplib::Response& res) {
        if (!context->faults.offline())
            return httplib::Server::HandlerResponse::Unhandled;
        dropConnection(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });

    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.headers.clear();
        sendError(res, 500, "Internal server error");
    });
}

} // namespace loftbay::portal
