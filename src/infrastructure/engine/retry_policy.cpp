#include "infrastructure/engine/retry_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace loftbay {

std::chrono::milliseconds RetryPolicy::delayFor(int attempt) const {
    return delayFor(attempt, nextRandom());
}

std::chrono::milliseconds RetryPolicy::delayFor(int attempt, double r) const {
    // baseMs * 2^(attempt - 1) in floating point: with the exponent clamped, a huge attempt becomes a
    // huge (or infinite) raw delay that the cap then bounds, instead of an overflowed shift.
    const auto exponent = static_cast<int>(std::clamp<qint64>(qint64(attempt) - 1, -2000, 2000));
    const double raw = std::ldexp(static_cast<double>(baseMs), exponent);
    const double capped = std::min(raw, static_cast<double>(capMs));
    const double factor = 1.0 + jitter * (2.0 * r - 1.0);
    const double ms = capped * factor;

    // Only odd policies (a negative cap, a jitter above 1, a cap near the 64-bit limit) reach these bounds.
    constexpr double top = 9.0e18; // below the largest qint64, so llround is defined
    if (!(ms > 0.0))
        return std::chrono::milliseconds(0);
    if (ms >= top)
        return std::chrono::milliseconds(static_cast<qint64>(top));
    return std::chrono::milliseconds(std::llround(ms)); // halves round away from zero
}

double RetryPolicy::nextRandom() {
    static std::mt19937_64 generator; // default seed: the spread matters, not unpredictability
    // The top 53 bits as a fraction: exactly representable, so the result is never 1.0.
    return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

} // namespace loftbay
