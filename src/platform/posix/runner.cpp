/*
 * Answers the runner calls where the Windows pieces do not exist: most return a fixed value, while
 * arguments are copied from argv and a failed start goes to standard error.
 */
#include "platform/runner.h"

#include <cstdio>

namespace loftbay::platform {

void attachConsole() {}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    // Starts past the program's name; an argc of 0 gives an empty list.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

ComApartment::ComApartment() : m_ready(true) {}
ComApartment::~ComApartment() = default;

std::optional<bool> systemPrefersDark() {
    return std::nullopt;
}

bool setDarkTitleBar(void*, bool) {
    return false;
}

bool isThemeChangeMessage(const void*) {
    return false;
}

unsigned primaryDisplayDpi() {
    return 96;
}

int reportStartFailure(const std::string& reason) {
    std::fprintf(stderr, "%s\n", startFailureMessage(reason).c_str());
    return 1;
}

} // namespace loftbay::platform
