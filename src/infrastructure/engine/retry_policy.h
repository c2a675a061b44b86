#pragma once

#include <QtGlobal>
#include <chrono>

namespace loftbay {

// How long a chunk waits before its next attempt: exponential back-off from `baseMs`, capped at `capMs`,
// spread by a random factor in [1 - jitter, 1 + jitter) so that workers that failed together do not all
// retry at the same instant. The defaults are the values the engine uses; tests may build shorter ones.
struct RetryPolicy {
    int maxAttempts = 6;
    qint64 baseMs = 1000;
    qint64 capMs = 30000;
    double jitter = 0.2;

    // Delay before the next try after the `attempt`-th failure (1 for the first). Attempts below 1 give
    // fractions of `baseMs`; large ones simply hit the cap. Draws from the shared generator.
    std::chrono::milliseconds delayFor(int attempt) const;

    // The same with the random draw given, r in [0, 1). r = 0.5 gives the un-jittered delay.
    std::chrono::milliseconds delayFor(int attempt, double r) const;

    // The policy's one generator for the whole process: uniform in [0, 1), unseeded, shared by every
    // engine and worker. All callers run on the one event loop, so no lock.
    static double nextRandom();

    friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

} // namespace loftbay
