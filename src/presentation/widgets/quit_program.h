#pragma once

#include <QCoroTask>
#include <QWidget>
#include <chrono>
#include <functional>

namespace loftbay {

class DashboardController;

// How "Quit" ends the program once the upload is saved. Tests replace `exit`, since a test cannot end its own
// process.
struct AppExit {
    static std::function<void()> exit;
    // How long "Quit" waits for a running upload to be saved paused.
    static std::chrono::milliseconds saveBound;
};

// While a running upload is saved before the window closes or the program quits (up to AppExit::saveBound):
// the window takes no input, and says what it is waiting for, in its title and in a notice.
void showSavingUpload(QWidget* window);

// Ends the program: a running upload is stopped and saved paused first (waiting at most AppExit::saveBound),
// then the window is closed and the program ends.
QCoro::Task<> quitProgram(QWidget* context, DashboardController& dashboard);

} // namespace loftbay
