#pragma once

// The command-line program's console: telling a terminal from a file or pipe, writing text, reading a password
// without showing it, Ctrl+C, and its environment. Plain C++: text is UTF-8.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace loftbay::platform {

enum class Stream { output, error };

// Whether standard output or standard error is a terminal (on Windows: a console).
bool isTerminal(Stream stream);

// Writes UTF-8 text as it is to standard output or standard error. On a Windows console it is written as
// UTF-16, so that every character shows whatever the console's code page.
void writeText(Stream stream, std::string_view utf8);

// One line of standard input as its bytes come, without its line end ("\n" or "\r\n"); none when the input
// ends before any.
std::optional<std::string> readLine();

// One line from standard input as UTF-8, without its line end; none when the input ends before any. When
// standard input is a terminal, `prompt` is shown on standard error first and what is typed is not shown; the
// terminal is left as it was, also when the user ends the program with Ctrl+C while typing.
std::optional<std::string> readHiddenLine(std::string_view prompt);

// From now on, each Ctrl+C (SIGINT; on Windows also Ctrl+Break) calls `handler` instead of ending the
// program. It runs on a thread of the platform's (never inside a signal handler), so it must only pass the
// news on. Once per program.
void onInterrupt(std::function<void()> handler);

// Sets a variable of the program's environment; `value` is UTF-8, so that a path keeps every character on
// Windows too. False when the system refused.
bool setEnvironment(const char* name, std::string_view value);

} // namespace loftbay::platform
