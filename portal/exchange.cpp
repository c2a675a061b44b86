#include "exchange.h"

#include "http_util.h"

#include <charconv>
#include <chrono>
#include <httplib.h>
#include <thread>

namespace loftbay::portal {

namespace {

// A body this large is not read just to deliver a refusal; the connection is cut instead.
constexpr std::uint64_t kMaxDrainBytes = std::uint64_t(4) << 30;

std::optional<std::uint64_t> declaredLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length"))
        return std::nullopt;
    std::string text = req.get_header_value("Content-Length");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

Exchange::Exchange(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader,
                   std::optional<FaultRule> fault)
    : req(request), res(response), m_reader(reader), m_fault(std::move(fault)) {
    if (!m_reader) {
        m_body = req.body;
        m_bodyBytes = req.body.size();
        m_readerUsed = true;
        m_bodyComplete = true;
    }
}

bool Exchange::beforeBody() {
    if (armed(FaultKind::dropBeforeHead)) {
        drop();
        return true;
    }
    if (armed(FaultKind::delayHead))
        std::this_thread::sleep_for(std::chrono::milliseconds(m_fault->delayMs));
    if (armed(FaultKind::dropAfterBodyBytes) && m_fault->bodyBytes == 0) {
        drop();
        return true;
    }
    return false;
}

// The cut itself waits for finish(), so that whatever the handler records about the request (bytes that
// arrived before the cut) is in place before the client can notice the connection is gone.
void Exchange::drop() {
    m_dropped = true;
}

bool Exchange::runReader(const std::function<bool(const char*, size_t)>& sink) {
    if (m_readerUsed)
        return m_bodyComplete;
    m_readerUsed = true;
    const std::optional<std::uint64_t> dropAt =
        armed(FaultKind::dropAfterBodyBytes) ? std::optional(m_fault->bodyBytes) : std::nullopt;
    bool cut = false;
    httplib::ContentReceiver receiver = [&](const char* data, size_t size) {
        size_t take = size;
        if (dropAt && *dropAt - m_bodyBytes < take)
            take = static_cast<size_t>(*dropAt - m_bodyBytes);
        m_bodyBytes += take;
        if (take > 0 && !sink(data, take))
            return false;
        if (dropAt && m_bodyBytes >= *dropAt) {
            cut = true;
            return false;
        }
        return true;
    };
    // httplib hands a multipart body only to a multipart receiver; no route wants one, so its parts' bytes
    // simply flow on as the body (and fail whatever length or JSON check follows).
    bool complete = req.is_multipart_form_data()
                        ? (*m_reader)([](const httplib::MultipartFormData&) { return true; }, receiver)
                        : (*m_reader)(receiver);
    m_bodyComplete = complete && !cut;
    // A body that did not arrive whole leaves the connection mid-request: it cannot carry another one.
    if (!m_bodyComplete)
        drop();
    return m_bodyComplete;
}

bool Exchange::readBody(size_t limit) {
    if (m_readerUsed)
        return m_bodyComplete && !m_dropped;
    auto length = declaredLength(req);
    if (length && *length > kMaxDrainBytes) {
        drop();
        return false;
    }
    bool tooLarge = false;
    bool complete = runReader([&](const char* data, size_t size) {
        if (m_body.size() + size > limit) {
            tooLarge = true;
            m_body.clear();
        }
        if (!tooLarge)
            m_body.append(data, size);
        return m_bodyBytes <= kMaxDrainBytes;
    });
    if (!complete)
        return false;
    if (tooLarge) {
        sendActionError(res, 413, "Request body too large");
        return false;
    }
    return true;
}

bool Exchange::streamBody(const std::function<void(const char*, size_t)>& sink) {
    return runReader([&](const char* data, size_t size) {
        sink(data, size);
        return true;
    });
}

bool Exchange::injectStatus() {
    if (!armed(FaultKind::status) || m_statusDone || m_dropped)
        return false;
    m_statusDone = true;
    answerWithFault(*m_fault, res);
    return true;
}

void Exchange::finish() {
    if (m_dropped) {
        dropConnection(req, res);
        return;
    }
    if (!m_readerUsed) {
        auto length = declaredLength(req);
        bool drained = !(length && *length > kMaxDrainBytes) &&
                       runReader([&](const char*, size_t) { return m_bodyBytes <= kMaxDrainBytes; });
        if (!drained) {
            dropConnection(req, res);
            return;
        }
    }
    if (armed(FaultKind::dropAfterBodyBytes)) {
        // The body was shorter than the rule's count: cut after all of it.
        dropConnection(req, res);
        return;
    }
    injectStatus();
    if (armed(FaultKind::delayAfterBody))
        std::this_thread::sleep_for(std::chrono::milliseconds(m_fault->delayMs));
    if (armed(FaultKind::replaceAfterBody))
        answerWithFault(*m_fault, res);
}

} // namespace loftbay::portal
