/*
 * Delays a window's close with an event filter: the first close during an upload starts a
 * coroutine that stops the upload and then closes the window again, this time past the filter.
 */
#include "app/close_guard.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/quit_program.h"
#include "util/task.h"

#include <QCloseEvent>

namespace loftbay {

UploadCloseGuard::UploadCloseGuard(QWidget* window, DashboardController& dashboard, std::chrono::milliseconds bound,
                                   QObject* parent)
    : QObject(parent), m_window(window), m_dashboard(dashboard), m_bound(bound) {
    window->installEventFilter(this);
}

bool UploadCloseGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || event->type() != QEvent::Close || m_released)
        return QObject::eventFilter(watched, event);
    if (!m_dashboard.isRunning()) {
        m_released = true;
        return QObject::eventFilter(watched, event);
    }
    event->ignore();
    // A repeated close is swallowed too, without starting a second stop.
    if (m_closing)
        return true;
    m_closing = true;
    showSavingUpload(m_window);

    // Captures nothing: parameters are copied into the coroutine's frame, while captures would go
    // with the closure when this function returns.
    auto wait = [](QPointer<UploadCloseGuard> self, DashboardController* dashboard,
                   std::chrono::milliseconds bound) -> QCoro::Task<> {
        // A stop that fails or runs out of time is logged there; the window closes all the same.
        co_await dashboard->stopUploadWithin(bound);
        if (!self)
            co_return;
        // Set before close(): after a timeout the upload may still run, and the new event would be
        // swallowed.
        self->m_released = true;
        Q_EMIT self->released();
        if (self->m_window)
            self->m_window->close();
    };
    detach(wait(QPointer<UploadCloseGuard>(this), &m_dashboard, m_bound), "closing the window");
    return true;
}

} // namespace loftbay
