#pragma once

#include "auth.h"
#include "portal.h"

#include <functional>
#include <httplib.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

namespace loftbay::portal {

class Exchange;

// A route's handler before serve(): `reader` is null for methods without a body.
using RawHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader* reader)>;

// Registers exact paths on the portal server and remembers them, so that a known path asked with the wrong
// method answers 405 and anything else 404.
class Routes {
public:
    // Handlers keep no reference to this object, only to the server's context.
    Routes(httplib::Server& server, PortalContext& ctx) : m_server(server), m_ctx(ctx) {}

    // The request is counted and faulted under its path; the handler sees the whole body.
    void add(const std::string& method, const std::string& path, const ExchangeHandler& handler);
    // The handler calls serve() itself, under a key of its choosing.
    void addRaw(const std::string& method, const std::string& path, const RawHandler& handler);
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

// A refusal of an action: becomes {"ok": false, "error": message} with the status. Thrown inside
// Db::write(), it also rolls the transaction back, so a refused change leaves nothing behind.
class ActionError : public std::runtime_error {
public:
    ActionError(int status, const std::string& message) : std::runtime_error(message), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// One call of an action (of /user_main.php or /profile.php), after the session (and, where the action asks,
// the JSON body and the CSRF token) were checked.
struct ActionCall {
    PortalContext& ctx;
    const httplib::Request& req;
    httplib::Response& res;
    const SessionInfo& session;
    const std::string& token;   // the session cookie's value
    const nlohmann::json& body; // the JSON object body; null for actions without one
    Exchange& exchange;         // for actions that stream their body
};

struct Action {
    std::string method;    // "GET" or "POST"
    bool jsonBody = false; // the body must be a JSON object
    bool csrf = false;     // the session's CSRF token must come in "csrf" or the X-CSRF-Token header
    std::function<void(ActionCall&)> run;
    bool streaming = false; // the action reads the body itself, after the session and CSRF checks
};

using ActionTable = std::map<std::string, Action>;

void addAuthRoutes(Routes& routes);
void addUserMainRoute(Routes& routes);
void addProfileRoutes(Routes& routes);

// Serves path?action=NAME from the table: session, method, JSON body and CSRF checks, then the action.
void addActionRoute(Routes& routes, const std::string& path, std::shared_ptr<const ActionTable> actions);

// Action groups of /user_main.php.
void addAccountActions(ActionTable& actions);
void addUploadActions(ActionTable& actions);
void addFileActions(ActionTable& actions);

} // namespace loftbay::portal
