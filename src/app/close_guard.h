#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>

namespace loftbay {

class DashboardController;

// Holds the window's close while an upload runs: the upload is stopped and the close waits (at most `bound`)
// until the running job is saved paused, so that it can be resumed after the next start. Then the window
// closes for real. Without an upload the close goes through at once.
class UploadCloseGuard : public QObject {
    Q_OBJECT
public:
    UploadCloseGuard(QWidget* window, DashboardController& dashboard,
                     std::chrono::milliseconds bound = std::chrono::seconds(8), QObject* parent = nullptr);

    bool isClosing() const { return m_closing; }

Q_SIGNALS:
    // The upload is stopped (or the wait ran out) and the window is about to close.
    void released();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    DashboardController& m_dashboard;
    std::chrono::milliseconds m_bound;
    bool m_closing = false;
    bool m_released = false;
};

} // namespace loftbay
