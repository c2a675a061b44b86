#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace loftbay::platform {

namespace {

// The terminal as it was before a password was read from it, for the signal handler below.
termios terminalBeforePassword{};

// A signal that ends the program while a password is typed (Ctrl-C, a hang-up) leaves the terminal echoing,
// as it found it, and then ends the program as the signal would have.
void restoreTerminalAndEnd(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforePassword);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
}

constexpr int kPasswordSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int interruptPipe[2] = {-1, -1};

void onSigint(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(interruptPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool isTerminal(Stream stream) {
    return ::isatty(stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void writeText(Stream stream, std::string_view utf8) {
    std::FILE* file = stream == Stream::output ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

std::optional<std::string> readHiddenLine(std::string_view prompt) {
    termios saved{};
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    struct sigaction before[std::size(kPasswordSignals)]{};
    if (tty) {
        if (!prompt.empty())
            writeText(Stream::error, prompt);
        terminalBeforePassword = saved;
        struct sigaction restore {};
        restore.sa_handler = restoreTerminalAndEnd;
        sigemptyset(&restore.sa_mask);
        for (size_t i = 0; i < std::size(kPasswordSignals); ++i)
            ::sigaction(kPasswordSignals[i], &restore, &before[i]);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const std::optional<std::string> line = readLine();
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        for (size_t i = 0; i < std::size(kPasswordSignals); ++i)
            ::sigaction(kPasswordSignals[i], &before[i], nullptr);
        writeText(Stream::error, "\n"); // the Enter typed was not shown either
    }
    return line;
}

void onInterrupt(std::function<void()> handler) {
    if (::pipe(interruptPipe) != 0)
        return;
    ::fcntl(interruptPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(interruptPipe[1], F_SETFD, FD_CLOEXEC);
    // The signal handler only writes a byte; this thread turns each byte into a call of the handler.
    std::thread([handler = std::move(handler)] {
        char byte;
        for (;;) {
            const auto n = ::read(interruptPipe[0], &byte, 1);
            if (n == 1)
                handler();
            else if (n == 0 || errno != EINTR)
                return;
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

bool setEnvironment(const char* name, std::string_view value) {
    return ::setenv(name, std::string(value).c_str(), 1) == 0;
}

} // namespace loftbay::platform
