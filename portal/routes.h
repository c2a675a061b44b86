#pragma once

#include "auth.h"
#include "portal.h"

#include <functional>
#include <httplib.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace loftbay::portal {

// Registers exact paths on the portal server and remembers them, so that a known path asked with the wrong
// method answers 405 and anything else 404.
class Routes {
public:
    // Handlers keep no reference to this object, only to the server's context.
    Routes(httplib::Server& server, PortalContext& ctx) : m_server(server), m_ctx(ctx) {}

    // The request is counted and faulted under its path.
    void add(const std::string& method, const std::string& path, const httplib::Server::Handler& handler);
    // The handler calls serve() itself, under a key of its choosing.
    void addKeyed(const std::string& method, const std::string& path, const httplib::Server::Handler& handler);
    // Answers every request no route took. Register last.
    void addFallback();

    PortalContext& ctx() { return m_ctx; }

private:
    httplib::Server& m_server;
    PortalContext& m_ctx;
    // path -> methods; shared with the fallback handlers
    std::shared_ptr<std::map<std::string, std::set<std::string>>> m_methods =
        std::make_shared<std::map<std::string, std::set<std::string>>>();
};

// One call of a /user_main.php action, after the session (and, where the action asks, the JSON body and the
// CSRF token) were checked.
struct ActionCall {
    PortalContext& ctx;
    const httplib::Request& req;
    httplib::Response& res;
    const SessionInfo& session;
    const std::string& token;   // the session cookie's value
    const nlohmann::json& body; // the JSON object body; null for actions without one
};

struct Action {
    std::string method;    // "GET" or "POST"
    bool jsonBody = false; // the body must be a JSON object
    bool csrf = false;     // the session's CSRF token must come in "csrf" or the X-CSRF-Token header
    std::function<void(ActionCall&)> run;
};

using ActionTable = std::map<std::string, Action>;

void addAuthRoutes(Routes& routes);
void addUserMainRoute(Routes& routes);

// Action groups of /user_main.php.
void addAccountActions(ActionTable& actions);

} // namespace loftbay::portal
