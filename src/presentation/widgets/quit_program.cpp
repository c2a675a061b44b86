#include "presentation/widgets/quit_program.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/snack_bar.h"

#include <QCoreApplication>
#include <QPointer>

namespace loftbay {

std::function<void()> AppExit::exit = [] { QCoreApplication::exit(0); };

std::chrono::milliseconds AppExit::saveBound{8000};

void showSavingUpload(QWidget* window) {
    // Nothing new starts while the running job is saved paused, so that it resumes after the next start.
    window->setEnabled(false);
    const QString suffix = QStringLiteral(" \u2014 ") + QCoreApplication::translate("QuitProgram", "saving the upload\u2026");
    if (!window->windowTitle().endsWith(suffix))
        window->setWindowTitle(window->windowTitle() + suffix);
    if (auto* notices = window->findChild<SnackBar*>())
        notices->showNotice(QCoreApplication::translate("QuitProgram", "Saving the upload so that it can resume\u2026"));
}

QCoro::Task<> quitProgram(QWidget* context, DashboardController& dashboard) {
    const QPointer<QWidget> window = context->window();
    if (dashboard.isRunning()) {
        if (window)
            showSavingUpload(window);
        co_await dashboard.stopUploadWithin(AppExit::saveBound);
    }
    // A window that refuses to close does not keep the program alive.
    if (window)
        window->close();
    AppExit::exit();
}

} // namespace loftbay
