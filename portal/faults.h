#pragma once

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

namespace loftbay::portal {

// When each kind acts: dropBeforeHead and delayHead before the request body is read; dropAfterBodyBytes
// while it is read; status once all of it has been read (so a streamed chunk is read, not recorded, and
// answered as the rule says); delayAfterBody after the request was handled, before the answer goes out.
enum class FaultKind { dropBeforeHead, delayHead, status, dropAfterBodyBytes, delayAfterBody };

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

// Fault rules and request counters, shared by every server thread.
class FaultBook {
public:
    void add(FaultRule rule);
    void clear();

    // Counts the request under its key, then takes one use of the first rule that matches the key.
    std::optional<FaultRule> onRequest(const std::string& key);

    nlohmann::ordered_json counters() const;
    void resetCounters();

private:
    mutable std::mutex m_mutex;
    std::vector<FaultRule> m_rules;
    std::map<std::string, std::uint64_t> m_requests;
};

// Cuts the connection under the TLS layer so that not one more byte leaves; the client sees the connection
// closed before any response head. The server's own write of the answer then fails and it closes.
void dropConnection(const httplib::Request& req, httplib::Response& res);
// Replaces the answer by the one a status rule describes.
void answerWithFault(const FaultRule& rule, httplib::Response& res);

} // namespace loftbay::portal
