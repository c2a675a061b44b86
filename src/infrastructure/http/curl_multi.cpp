#include "infrastructure/http/curl_multi.h"

#include <QSocketNotifier>

#include <utility>
#include <vector>

namespace loftbay {

namespace {
struct GlobalInit {
    GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
} // namespace

CurlMulti::CurlMulti(QObject* parent) : QObject(parent) {
    static GlobalInit init;
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::timerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti() {
    m_timer.stop();
    // Handles must have been removed by the owner; cleanup closes the pooled connections, which calls
    // the socket callback with CURL_POLL_REMOVE for each.
    curl_multi_cleanup(m_multi);
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        delete it->read;
        delete it->write;
    }
}

void CurlMulti::add(CURL* easy) {
    curl_multi_add_handle(m_multi, easy);
}

void CurlMulti::remove(CURL* easy) {
    curl_multi_remove_handle(m_multi, easy);
}

void CurlMulti::unpause(CURL* easy) {
    ++m_dispatching;
    curl_easy_pause(easy, CURLPAUSE_CONT);
    --m_dispatching;
    drain();
}

int CurlMulti::socketCallback(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<CurlMulti*>(userp);
    if (what == CURL_POLL_REMOVE)
        self->unwatch(s);
    else
        self->watch(s, what);
    return 0;
}

int CurlMulti::timerCallback(CURLM*, long timeoutMs, void* userp) {
    auto* self = static_cast<CurlMulti*>(userp);
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(timeoutMs)); // 0: as soon as the loop is free, never from inside curl
    return 0;
}

void CurlMulti::watch(curl_socket_t s, int what) {
    Watch& w = m_watches[s];
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !w.read) {
        w.read = new QSocketNotifier(s, QSocketNotifier::Read, this);
        connect(w.read, &QSocketNotifier::activated, this, [this, s] { act(s, CURL_CSELECT_IN); });
    }
    if (wantWrite && !w.write) {
        w.write = new QSocketNotifier(s, QSocketNotifier::Write, this);
        connect(w.write, &QSocketNotifier::activated, this, [this, s] { act(s, CURL_CSELECT_OUT); });
    }
    if (w.read)
        w.read->setEnabled(wantRead);
    if (w.write)
        w.write->setEnabled(wantWrite);
}

void CurlMulti::unwatch(curl_socket_t s) {
    auto it = m_watches.find(s);
    if (it == m_watches.end())
        return;
    // Disable at once (curl closes the socket next, and the number may be reused right away), delete
    // later because we may be inside the notifier's own signal.
    for (QSocketNotifier* n : {it->read, it->write}) {
        if (n) {
            n->setEnabled(false);
            n->disconnect(this);
            n->deleteLater();
        }
    }
    m_watches.erase(it);
}

void CurlMulti::act(curl_socket_t s, int events) {
    int running = 0;
    ++m_dispatching;
    curl_multi_socket_action(m_multi, s, events, &running);
    --m_dispatching;
    drain();
}

void CurlMulti::drain() {
    std::vector<std::pair<CURL*, CURLcode>> done;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
        if (msg->msg == CURLMSG_DONE)
            done.emplace_back(msg->easy_handle, msg->data.result);
    }
    for (auto& [easy, code] : done) {
        if (onFinished)
            onFinished(easy, code);
    }
}

} // namespace loftbay
