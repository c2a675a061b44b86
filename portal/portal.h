#pragma once

#include "settings.h"

#include <functional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace loftbay::portal {

class Db;
class FaultBook;

// What every handler of the portal shares. Lives as long as the servers.
struct PortalContext {
    Db& db;
    FaultBook& faults;
    ServerSettings settings;
};

// Runs one portal request: counts it under `key` (an action name or the path), applies a pending fault for
// that key, then runs `handler`. An exception from the handler becomes a JSON 500 rather than a dead worker.
void serve(PortalContext& ctx, const std::string& key, const httplib::Request& req, httplib::Response& res,
           const std::function<void()>& handler);

// The portal's public HTTPS interface.
void installPortalRoutes(httplib::Server& server, PortalContext& ctx);

// The loopback control interface; every request must carry "Authorization: Bearer <token>".
void installControlRoutes(httplib::Server& server, PortalContext& ctx, const std::string& token);

} // namespace loftbay::portal
