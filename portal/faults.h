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

enum class FaultKind { dropBeforeHead, delayHead, status };

// One rule set through the control endpoint: the next `count` requests whose key matches get the fault.
struct FaultRule {
    std::string match; // an action name, a request path, or "*"
    FaultKind kind = FaultKind::status;
    int count = 1;
    int delayMs = 0;
    int status = 500;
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

// Carries out a fault on one exchange. True when the request must not be handled any further.
bool applyFault(const FaultRule& rule, const httplib::Request& req, httplib::Response& res);

} // namespace loftbay::portal
