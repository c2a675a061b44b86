#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

typedef struct ssl_ctx_st SSL_CTX;

namespace loftbay::portal {

// When each kind acts: dropBeforeHead and delayHead before the request body is read; dropAfterBodyBytes
// while it is read; status once all of it has been read (so a streamed chunk is read, not recorded, and
// answered as the rule says); delayAfterBody after the request was handled, before the answer goes out;
// replaceAfterBody after the request was handled (its change is kept), answering as the rule says instead.
enum class FaultKind { dropBeforeHead, delayHead, status, dropAfterBodyBytes, delayAfterBody, replaceAfterBody };

// One rule set through the control endpoint: the next `count` requests whose key matches get the fault.
struct FaultRule {
    std::string match; // an action name, a request path, or "*"
    FaultKind kind = FaultKind::status;
    int count = 1;
    int delayMs = 0;
    int status = 500;
    std::uint64_t bodyBytes = 0; // dropAfterBodyBytes: body bytes read before the connection is cut
    std::string body = R"({"error":"Injected failure"})";
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;

    // Reads a control request body; throws std::invalid_argument with a one-line message.
    static FaultRule fromJson(const nlohmann::json& object);
};

// What happens to every session once the armed number of chunk requests has been handled.
enum class SessionFault { rotateCsrf, expireSessions, forgetSelections };

// How "status" answers misreport an upload for a while.
enum class StatusOverride { paused, incomplete };

// Fault rules and request counters, shared by every server thread.
class FaultBook {
public:
    void add(FaultRule rule);
    // Ends every armed fault of any kind, the offline window included.
    void clear();

    // For `seconds` from now the portal's listener takes no request: new connections close before TLS,
    // requests on open ones lose their connection unanswered.
    void goOffline(int seconds);
    void goOnline();
    bool offline() const;

    // One-shot: the `count`th chunk request from now sets off `fault` once it has been handled.
    void armAfterChunks(int count, SessionFault fault);
    // Called once for each chunk request the portal takes; the fault it sets off, if any.
    std::optional<SessionFault> onChunkRequest();

    // The next `count` status answers for the upload (any upload when storedName is empty) are overridden.
    void overrideStatus(std::string storedName, StatusOverride mode, int count);
    std::optional<StatusOverride> onStatusAnswer(const std::string& storedName);

    // Counts the request under its key, then takes one use of the first rule that matches the key.
    std::optional<FaultRule> onRequest(const std::string& key);

    nlohmann::ordered_json counters() const;
    void resetCounters();

private:
    struct StatusRule {
        std::string storedName; // empty: any upload
        StatusOverride mode;
        int count;
    };

    mutable std::mutex m_mutex;
    std::vector<FaultRule> m_rules;
    std::map<std::string, std::uint64_t> m_requests;
    std::optional<std::pair<int, SessionFault>> m_afterChunks; // chunk requests still to come, and the fault
    std::vector<StatusRule> m_statusRules;
    // steady_clock time (ns since its epoch) at which the offline window ends; 0 when online
    std::atomic<std::int64_t> m_offlineUntil{0};
};

// Makes the TLS listener close every new connection before its handshake while `faults` says offline.
void closeNewConnectionsWhileOffline(SSL_CTX* ctx, const FaultBook& faults);

// Cuts the connection under the TLS layer so that not one more byte leaves; the client sees the connection
// closed before any response head. The server's own write of the answer then fails and it closes.
void dropConnection(const httplib::Request& req, httplib::Response& res);
// Replaces the answer by the one a status rule describes.
void answerWithFault(const FaultRule& rule, httplib::Response& res);

} // namespace loftbay::portal
