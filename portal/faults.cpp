/*
 * Holds the faults armed for the portal and carries them out on requests and connections.
 * FaultRule::fromJson validates a rule and FaultBook::add stores it; onRequest hands a request its
 * own copy, which answerWithFault can then apply without the lock. One mutex guards the rule lists
 * and counters, while the end of the offline window is an atomic, so the TLS handshake callback
 * reads it without waiting for that mutex.
 */
#include "faults.h"

#include <chrono>
#include <httplib.h>
#include <openssl/ssl.h>
#include <stdexcept>
#include <sys/socket.h>

namespace loftbay::portal {

namespace {

// An absent key and an explicit null both give the fallback. The range, both ends included, is
// tested on 64 bits, so the final narrowing to int loses nothing.
int intIn(const nlohmann::json& object, const char* key, int fallback, int low, int high) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (!it->is_number_integer() || it->get<std::int64_t>() < low || it->get<std::int64_t>() > high)
        throw std::invalid_argument(std::string(key) + " must be an integer from " + std::to_string(low) + " to " +
                                    std::to_string(high));
    return it->get<int>();
}

std::optional<std::string> textOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string(key) + " must be a string");
    return it->get<std::string>();
}

// CR, LF and NUL are refused because they could end the header line early and start another. A
// name must also be non-empty and free of ':' and spaces; an empty value passes, which lets
// content_type be empty.
bool isHeaderText(const std::string& text, bool name) {
    if (text.empty() && name)
        return false;
    for (unsigned char c : text) {
        if (c == '\r' || c == '\n' || c == 0 || (name && (c == ':' || c == ' ')))
            return false;
    }
    return true;
}

} // namespace

FaultRule FaultRule::fromJson(const nlohmann::json& object) {
    if (!object.is_object())
        throw std::invalid_argument("body must be a JSON object");
    FaultRule rule;
    auto match = textOf(object, "match");
    if (!match || match->empty())
        throw std::invalid_argument("match must be a non-empty string");
    rule.match = *match;
    auto kind = textOf(object, "kind");
    // kind is an optional: when the key is absent it equals none of these texts and ends in the
    // final throw.
    if (kind == "drop_before_head")
        rule.kind = FaultKind::dropBeforeHead;
    else if (kind == "delay_head")
        rule.kind = FaultKind::delayHead;
    else if (kind == "status")
        rule.kind = FaultKind::status;
    else if (kind == "drop_after_body_bytes")
        rule.kind = FaultKind::dropAfterBodyBytes;
    else if (kind == "delay_after_body")
        rule.kind = FaultKind::delayAfterBody;
    else if (kind == "replace_after_body")
        rule.kind = FaultKind::replaceAfterBody;
    else
        throw std::invalid_argument("kind must be drop_before_head, delay_head, status, drop_after_body_bytes, "
                                    "delay_after_body or replace_after_body");
    rule.count = intIn(object, "count", 1, 1, 1'000'000);
    rule.delayMs = intIn(object, "delay_ms", 0, 0, 600'000);
    // Zero is a valid count: Exchange::beforeBody() then cuts the connection before reading any
    // body.
    if (auto it = object.find("bytes"); it != object.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
            throw std::invalid_argument("bytes must be a non-negative integer");
        rule.bodyBytes = it->get<std::uint64_t>();
    } else if (rule.kind == FaultKind::dropAfterBodyBytes) {
        throw std::invalid_argument("drop_after_body_bytes needs bytes");
    }
    rule.status = intIn(object, "status", 500, 100, 599);
    if (auto body = textOf(object, "body"))
        rule.body = *body;
    if (auto type = textOf(object, "content_type"))
        rule.contentType = *type;
    if (!isHeaderText(rule.contentType, false))
        throw std::invalid_argument("content_type must be a single header line");
    if (auto it = object.find("headers"); it != object.end() && !it->is_null()) {
        if (!it->is_object())
            throw std::invalid_argument("headers must be an object of strings");
        for (const auto& [name, value] : it->items()) {
            if (!value.is_string() || !isHeaderText(name, true) || !isHeaderText(value.get<std::string>(), false))
                throw std::invalid_argument("headers must be an object of strings");
            rule.headers.emplace_back(name, value.get<std::string>());
        }
    }
    return rule;
}

void FaultBook::add(FaultRule rule) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back(std::move(rule));
}

// The request counters survive; resetCounters() is what empties them.
void FaultBook::clear() {
    std::lock_guard lock(m_mutex);
    m_rules.clear();
    m_afterChunks.reset();
    m_statusRules.clear();
    m_offlineUntil = 0;
}

namespace {

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The steady clock keeps the window's length independent of wall-clock changes. A second call
// replaces the end time rather than adding to it.
void FaultBook::goOffline(int seconds) {
    m_offlineUntil = steadyNowNs() + std::int64_t(seconds) * 1'000'000'000;
}

void FaultBook::goOnline() {
    m_offlineUntil = 0;
}

bool FaultBook::offline() const {
    return steadyNowNs() < m_offlineUntil.load();
}

void FaultBook::armAfterChunks(int count, SessionFault fault) {
    std::lock_guard lock(m_mutex);
    m_afterChunks = std::pair(count, fault);
}

std::optional<SessionFault> FaultBook::onChunkRequest() {
    std::lock_guard lock(m_mutex);
    // Armed with 3, the first two calls leave 2 and 1 and return none; the third reaches 0,
    // returns the fault and disarms.
    if (!m_afterChunks || --m_afterChunks->first > 0)
        return std::nullopt;
    SessionFault fault = m_afterChunks->second;
    m_afterChunks.reset();
    return fault;
}

void FaultBook::overrideStatus(std::string storedName, StatusOverride mode, int count) {
    std::lock_guard lock(m_mutex);
    m_statusRules.push_back({std::move(storedName), mode, count});
}

std::optional<StatusOverride> FaultBook::onStatusAnswer(const std::string& storedName) {
    std::lock_guard lock(m_mutex);
    // Rules are tried in the order they were added, and only the first match loses a use. The mode
    // is copied out first because erase() destroys the rule.
    for (auto it = m_statusRules.begin(); it != m_statusRules.end(); ++it) {
        if (!it->storedName.empty() && it->storedName != storedName)
            continue;
        StatusOverride mode = it->mode;
        if (--it->count <= 0)
            m_statusRules.erase(it);
        return mode;
    }
    return std::nullopt;
}

std::optional<FaultRule> FaultBook::onRequest(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // Counted before the rules are searched, so requests without a fault count too.
    ++m_requests[key];
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
        if (it->match != "*" && it->match != key)
            continue;
        // Copied before the decrement, since the rule may be erased right after. With a count of
        // 2, the first match leaves 1 and the second removes the rule.
        FaultRule taken = *it;
        if (--it->count <= 0)
            m_rules.erase(it);
        return taken;
    }
    return std::nullopt;
}

nlohmann::ordered_json FaultBook::counters() const {
    std::lock_guard lock(m_mutex);
    // Starting from an explicit object makes an empty book report {} rather than null.
    nlohmann::ordered_json requests = nlohmann::ordered_json::object();
    for (const auto& [key, count] : m_requests)
        requests[key] = count;
    return {{"requests", requests}};
}

void FaultBook::resetCounters() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void dropConnection(const httplib::Request& req, httplib::Response& res) {
    int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
    // shutdown() ends traffic both ways but leaves the descriptor open, so the server still closes
    // it itself and its number cannot be reused meanwhile.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    res.status = 500;
    res.set_header("Connection", "close");
}

namespace {

// The static gives the process a single index, allocated on first use, so storing the FaultBook
// and fetching it in the callback use the same slot.
int offlineIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Runs as the handshake starts, before the server has read a byte of it: cutting the socket here makes the
// handshake fail at once, and the connection is closed without a TLS byte sent.
void closeWhenOffline(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    auto* faults = static_cast<const FaultBook*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), offlineIndex()));
    if (!faults || !faults->offline())
        return;
    int fd = SSL_get_fd(ssl);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

} // namespace

// Only the address of faults is stored, so the book must outlive the context and its connections.
// The const_cast is there because the slot takes a void*; the callback reads it back as const.
void closeNewConnectionsWhileOffline(SSL_CTX* ctx, const FaultBook& faults) {
    SSL_CTX_set_ex_data(ctx, offlineIndex(), const_cast<FaultBook*>(&faults));
    SSL_CTX_set_info_callback(ctx, closeWhenOffline);
}

void answerWithFault(const FaultRule& rule, httplib::Response& res) {
    // Whatever the handler had put in the answer goes first, so none of its headers or body mixes
    // with the injected one.
    res.headers.clear();
    res.body.clear();
    res.status = rule.status;
    for (const auto& [name, value] : rule.headers)
        res.set_header(name, value);
    if (rule.contentType.empty())
        res.body = rule.body; // a response without a content type is a case worth injecting too
    else
        res.set_content(rule.body, rule.contentType);
}

} // namespace loftbay::portal
