#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace loftbay::portal {

class Db;

// Hex text of `bytes` bytes from the OpenSSL random generator.
std::string randomHex(size_t bytes);
std::string sha256Hex(std::string_view data);
// Compares without leaking the position of the first difference through timing.
bool constantTimeEquals(std::string_view a, std::string_view b);

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh random salt.
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, std::string_view stored);

struct SessionInfo {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::optional<std::int64_t> tenantId; // none when the user belongs to no tenant
    std::string csrf;
};

struct NewSession {
    std::string token; // the cookie value; only its hash is stored
    SessionInfo info;
};

// Checks the credentials and opens a session in the user's first tenant; none when they do not match.
std::optional<NewSession> signIn(Db& db, const std::string& email, const std::string& password,
                                 const std::string& deviceName);
std::optional<SessionInfo> findSession(Db& db, std::string_view token);
void endSession(Db& db, std::string_view token);

// Control operations: give every session a new CSRF token, or end them all.
void rotateAllCsrf(Db& db);
void endAllSessions(Db& db);
// Forgets the upload root every session and user had selected, as a restart that clears session data does:
// uploads opened afterwards without a new selection go to the tenant's first root.
void forgetAllSelections(Db& db);

} // namespace loftbay::portal
