/*
 * Reads standard input byte by byte, up to a newline or its end.
 */
#include "platform/console.h"

#include <cstdio>

namespace loftbay::platform {

std::optional<std::string> readLine() {
    std::string line;
    int c;
    bool any = false;
    while ((c = std::getchar()) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(char(c));
    }
    // A lone "\n" sets any, so it gives an empty string.
    if (!any)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace loftbay::platform
