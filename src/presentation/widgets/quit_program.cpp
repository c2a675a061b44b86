#include "presentation/widgets/quit_program.h"

#include "presentation/state/dashboard_controller.h"

#include <QCoreApplication>
#include <QPointer>

namespace loftbay {

std::function<void()> AppExit::exit = [] { QCoreApplication::exit(0); };

std::chrono::milliseconds AppExit::saveBound{8000};

QCoro::Task<> quitProgram(QWidget* context, DashboardController& dashboard) {
    const QPointer<QWidget> window = context->window();
    if (dashboard.isRunning()) {
        // Nothing new starts while the running job is saved paused, so that it resumes after the next start.
        if (window)
            window->setEnabled(false);
        co_await dashboard.stopUploadWithin(AppExit::saveBound);
    }
    // A window that refuses to close does not keep the program alive.
    if (window)
        window->close();
    AppExit::exit();
}

} // namespace loftbay
