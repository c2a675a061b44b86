#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <functional>

class QSocketNotifier;

namespace loftbay {

// A curl multi handle driven by the Qt event loop: curl's socket callback maps to QSocketNotifiers and
// its timer callback to one single-shot QTimer. Finished transfers are handed to onFinished, outside any
// curl callback, so the handler may remove handles and start new ones.
class CurlMulti : public QObject {
    Q_OBJECT
public:
    explicit CurlMulti(QObject* parent = nullptr);
    ~CurlMulti() override;

    CURLM* handle() const { return m_multi; }
    void add(CURL* easy);
    void remove(CURL* easy);
    // Lets a transfer paused by its read callback go on; from the event loop, not from inside curl.
    void unpause(CURL* easy);
    // True while curl is running one of our callbacks; curl must not be re-entered then.
    bool dispatching() const { return m_dispatching > 0; }

    std::function<void(CURL*, CURLcode)> onFinished;

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    static int socketCallback(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp);
    static int timerCallback(CURLM* multi, long timeoutMs, void* userp);
    void watch(curl_socket_t s, int what);
    void unwatch(curl_socket_t s);
    void act(curl_socket_t s, int events);
    void drain();

    CURLM* m_multi = nullptr;
    QTimer m_timer;
    QHash<curl_socket_t, Watch> m_watches;
    int m_dispatching = 0;
};

} // namespace loftbay
