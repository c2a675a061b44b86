#pragma once

#include <QString>
#include <optional>

namespace loftbay {

// The few things the branding reader looks for in a portal's HTML pages. Each is found by a forward-only
// scanner rather than a regular expression, so a hostile page costs time in proportion to its size. Tag and
// attribute names are matched without regard to case.
enum class PagePattern {
    title,          // the text of the first <title>...</title> that holds no other tag, trimmed
    heading,        // the same for the first <h1 ...>...</h1>
    styleSheet,     // the first href="..." of a <link> tag whose value contains ".css"
    logoClassFirst, // src="..." of the first <img> whose class="..." holding header-logo comes before its src
    logoSrcFirst,   // src="..." of the first <img> whose src comes before its class="..." holding header-logo
};

// What the pattern finds, or none. Texts that are only whitespace count as nothing found. Values are raw:
// character references are not decoded.
std::optional<QString> scanPage(PagePattern pattern, const QString& page);

} // namespace loftbay
