#pragma once

// Moves the system time as this test process sees it, as a user or a time service setting the clock would,
// and leaves the monotonic clock alone. It replaces the C library's wall-clock reads for the whole executable
// (Qt's QDateTime reads gettimeofday, std::chrono::system_clock reads clock_gettime), so include it in one
// translation unit of a test only.

#include <atomic>
#include <chrono>
#include <ctime>
#include <dlfcn.h>
#include <sys/time.h>

namespace loftbay::test {

inline std::atomic<long long> wallClockShiftSeconds{0};

// Shifts the system time by `shift` until destroyed.
class WallClockShift {
public:
    explicit WallClockShift(std::chrono::seconds shift) { wallClockShiftSeconds = shift.count(); }
    ~WallClockShift() { wallClockShiftSeconds = 0; }
    WallClockShift(const WallClockShift&) = delete;
    WallClockShift& operator=(const WallClockShift&) = delete;
};

template <typename Fn> Fn nextDefinition(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace loftbay::test

extern "C" int gettimeofday(struct timeval* tv, void* tz) noexcept {
    using Fn = int (*)(struct timeval*, void*);
    static const Fn real = loftbay::test::nextDefinition<Fn>("gettimeofday");
    const int rc = real(tv, tz);
    if (rc == 0)
        tv->tv_sec += time_t(loftbay::test::wallClockShiftSeconds.load());
    return rc;
}

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
    using Fn = int (*)(clockid_t, struct timespec*);
    static const Fn real = loftbay::test::nextDefinition<Fn>("clock_gettime");
    const int rc = real(id, ts);
    if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        ts->tv_sec += time_t(loftbay::test::wallClockShiftSeconds.load());
    return rc;
}
