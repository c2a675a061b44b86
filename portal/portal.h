#pragma once

#include "settings.h"

#include <filesystem>
#include <functional>
#include <string>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

namespace loftbay::portal {

class BrandingBook;
class Db;
class Exchange;
class FaultBook;

// What every handler of the portal shares. Lives as long as the servers.
struct PortalContext {
    Db& db;
    FaultBook& faults;
    ServerSettings settings;
    std::filesystem::path dataDir; // upload blobs live in its "uploads" folder
    BrandingBook& branding;
};

using ExchangeHandler = std::function<void(Exchange&)>;

// Runs one portal request: counts it under `key` (an action name or the path) and takes a pending fault for
// that key; reads the body first unless `streaming` (then the handler reads it through the exchange); runs
// `handler`; finally reads what is left of the body and carries out the rest of the fault. An exception from
// the handler becomes a JSON 500 rather than a dead worker.
void serve(PortalContext& ctx, const std::string& key, const httplib::Request& req, httplib::Response& res,
           const httplib::ContentReader* reader, bool streaming, const ExchangeHandler& handler);

// The portal's public HTTPS interface.
void installPortalRoutes(httplib::Server& server, PortalContext& ctx);

// The loopback control interface; every request must carry "Authorization: Bearer <token>".
void installControlRoutes(httplib::Server& server, PortalContext& ctx, const std::string& token);

} // namespace loftbay::portal
