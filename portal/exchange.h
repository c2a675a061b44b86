#pragma once

#include "faults.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

namespace loftbay::portal {

// One request and its answer, with the request body read on demand (at most once, as httplib allows) and
// the fault rule armed for it carried out at the right moment. Every portal route runs through one.
class Exchange {
public:
    // `reader` is null for methods without a body; then req.body is the body.
    Exchange(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
             std::optional<FaultRule> fault);
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const httplib::Request& req;
    httplib::Response& res;

    // Carries out a fault that acts before the body is read. True when the exchange is over.
    bool beforeBody();

    // Reads the whole body, keeping at most `limit` bytes. False when the exchange is over: the connection
    // was dropped, the body broke off, or it was too large (then answered 413).
    bool readBody(size_t limit);
    const std::string& body() const { return m_body; }

    // Hands the body to `sink` piece by piece as it arrives. True when all of it arrived; false when it
    // ended early (the client went away, or a fault cut the connection).
    bool streamBody(const std::function<void(const char*, size_t)>& sink);
    std::uint64_t bodyBytes() const { return m_bodyBytes; }

    // Once the body is in: answers as an armed status rule says. True when it did.
    bool injectStatus();
    bool dropped() const { return m_dropped; }

    // After the handler (and after beforeBody() ended the exchange): cuts a connection that a fault or a
    // broken body condemned; else reads what is left of the body so that the answer reaches a client that
    // is still sending, applies a status rule not used yet, and waits out a delay_after_body rule.
    void finish();

private:
    bool runReader(const std::function<bool(const char*, size_t)>& sink);
    void drop();
    bool armed(FaultKind kind) const { return m_fault && m_fault->kind == kind; }

    const httplib::ContentReader* m_reader;
    std::optional<FaultRule> m_fault;
    std::string m_body;
    std::uint64_t m_bodyBytes = 0;
    bool m_readerUsed = false;
    bool m_bodyComplete = false;
    bool m_dropped = false;
    bool m_statusDone = false;
};

} // namespace loftbay::portal
