/*
 * Works out the first window's geometry and the start failure text.
 */
#include "platform/runner.h"

namespace loftbay::platform {

namespace {

int scaled(int value, unsigned dpi) {
    // Adding 48, half of 96, rounds to nearest: 10 at 120 dpi is 1248 / 96 = 13.
    return int((std::int64_t(value) * dpi + 48) / 96);
}

} // namespace

Geometry initialGeometry(unsigned dpi) {
    if (dpi == 0)
        dpi = 96;
    return {scaled(10, dpi), scaled(10, dpi), scaled(1280, dpi), scaled(720, dpi)};
}

std::string startFailureMessage(const std::string& reason) {
    std::string text = "Loftbay could not open its window.";
    if (!reason.empty())
        text += "\n\n" + reason;
    return text;
}

} // namespace loftbay::platform
