/*
 * Caps the default window sizes by shares of the work area, width and height independently.
 */
#include "util/window_geometry.h"

#include <algorithm>

namespace loftbay {

WindowGeometry windowGeometryFor(double workWidth, double workHeight) {
    // Written so that NaN fails the test as well.
    if (!(workWidth > 0 && workHeight > 0)) {
        return {kDefaultWindowSize, kDefaultMinimumWindowSize};
    }
    // A 700 x 600 work area gives 658 x 552, with a minimum of 630 x 540.
    return {
        QSizeF(std::min(kDefaultWindowSize.width(), 0.94 * workWidth),
               std::min(kDefaultWindowSize.height(), 0.92 * workHeight)),
        QSizeF(std::min(kDefaultMinimumWindowSize.width(), 0.90 * workWidth),
               std::min(kDefaultMinimumWindowSize.height(), 0.90 * workHeight)),
    };
}

} // namespace loftbay
