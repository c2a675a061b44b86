#pragma once

#include <QSizeF>

namespace loftbay {

// Size and minimum size of the main window, in logical pixels.
struct WindowGeometry {
    QSizeF size;
    QSizeF minimumSize;
};

inline constexpr QSizeF kDefaultWindowSize{1400, 900};
inline constexpr QSizeF kDefaultMinimumWindowSize{720, 600};

// The window fits the primary display's work area: at most 94 % x 92 % of it, with a minimum size of at
// most 90 % in each direction, and never larger than the defaults. A work area that is empty or
// nonsensical in either dimension (zero, negative, NaN) gives the defaults.
WindowGeometry windowGeometryFor(double workWidth, double workHeight);

} // namespace loftbay
