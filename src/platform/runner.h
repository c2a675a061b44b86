#pragma once

// What the programs do with the operating system around the application itself: the console, the command
// line, COM, the system's light/dark choice, the first window's place and reporting a failed start. On
// systems where a piece means nothing these do nothing, or the obvious thing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loftbay::platform {

// Windows: a program built without a console prints into the console it was started from, or into a new
// one when a debugger runs it. Elsewhere nothing to do.
void attachConsole();

// The program's arguments without its own name, as UTF-8. Windows reads the wide command line (argc and argv
// are ignored there) and turns an argument that is not valid UTF-16 into an empty string.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// COM for the thread that makes it, single-threaded apartment, as the system's dialogs want it; released
// when it goes. Nothing elsewhere.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool ready() const { return m_ready; }

private:
    bool m_ready = false;
};

// The user's choice of dark applications ("AppsUseLightTheme" is 0); none when the system does not say.
std::optional<bool> systemPrefersDark();

// Gives the window `nativeWindow` (an HWND) a dark or a light title bar; false when that did not work or the
// system has no such thing.
bool setDarkTitleBar(void* nativeWindow, bool dark);

// Whether a native event (a MSG on Windows) says the light/dark choice or the accent colour changed, so the
// colours and the title bar are applied again.
bool isThemeChangeMessage(const void* nativeMessage);

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Geometry&) const = default;
};

// The first window's place, 10,10 and 1280×720 at 96 dots per inch, scaled to `dpi`. Each value is rounded to
// the nearest pixel, halves up: 120 dpi gives 13,13 1600×900.
Geometry initialGeometry(unsigned dpi);

// The primary display's dots per inch; 96 when the system does not tell.
unsigned primaryDisplayDpi();

// The text shown when the window cannot be made, and showing it (a message box on Windows, standard error
// elsewhere). Returns the exit code for that case, 1.
std::string startFailureMessage(const std::string& reason);
int reportStartFailure(const std::string& reason);

} // namespace loftbay::platform
