#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace loftbay::portal {

struct PortalContext;
struct SessionInfo;

// The document the client works from after sign-in: who the user is, where they may upload, the chunk and
// worker choices, the tenants, and the session's CSRF token. The same for a login and for api_bootstrap.
nlohmann::ordered_json bootstrapDocument(PortalContext& ctx, const SessionInfo& session, const std::string& token);

} // namespace loftbay::portal
