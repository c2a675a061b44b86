#include "portal.h"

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

void registerHandler(httplib::Server& server, const std::string& method, const std::string& pattern,
                     const httplib::Server::Handler& handler) {
    if (method == "GET")
        server.Get(pattern, handler);
    else if (method == "POST")
        server.Post(pattern, handler);
    else if (method == "PUT")
        server.Put(pattern, handler);
    else if (method == "DELETE")
        server.Delete(pattern, handler);
    else if (method == "PATCH")
        server.Patch(pattern, handler);
    else if (method == "OPTIONS")
        server.Options(pattern, handler);
}

const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};

} // namespace

void serve(PortalContext& ctx, const std::string& key, const httplib::Request& req, httplib::Response& res,
           const std::function<void()>& handler) {
    if (auto fault = ctx.faults.onRequest(key)) {
        if (applyFault(*fault, req, res))
            return;
    }
    try {
        handler();
    } catch (const std::exception&) {
        // Nothing of the request's data goes into the answer or the log: it may hold secrets.
        res.headers.clear();
        sendError(res, 500, "Internal server error");
    }
}

void Routes::add(const std::string& method, const std::string& path, const httplib::Server::Handler& handler) {
    PortalContext* ctx = &m_ctx;
    addKeyed(method, path, [ctx, path, handler](const httplib::Request& req, httplib::Response& res) {
        serve(*ctx, path, req, res, [&] { handler(req, res); });
    });
}

void Routes::addKeyed(const std::string& method, const std::string& path, const httplib::Server::Handler& handler) {
    (*m_methods)[path].insert(method);
    registerHandler(m_server, method, exactPattern(path), handler);
}

void Routes::addFallback() {
    for (const char* method : kMethods) {
        PortalContext* ctx = &m_ctx;
        auto known = m_methods;
        registerHandler(m_server, method, ".*", [ctx, known](const httplib::Request& req, httplib::Response& res) {
            serve(*ctx, req.path, req, res, [&] {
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
    addUserMainRoute(routes);
    routes.addFallback();

    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.headers.clear();
        sendError(res, 500, "Internal server error");
    });
}

} // namespace loftbay::portal
