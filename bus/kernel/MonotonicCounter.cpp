#include "bus/kernel/MonotonicCounter.h"

#include <cerrno>
#include <ctime>

namespace pcmd {

namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Woken this long before the end, a delay has room for the kernel's timer slack and a late
// wake-up, and spins for the rest.
constexpr std::int64_t kWakeEarlyNs = 200'000;
}  // namespace

bool MonotonicCounter::QueryPerformanceFrequency(std::int64_t* frequency) {
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) {
        return false;
    }
    *frequency = kNanosecondsPerSecond;
    return true;
}

bool MonotonicCounter::QueryPerformanceCounter(std::int64_t* count) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return false;
    }
    *count = static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
    return true;
}

void MonotonicCounter::SleepBefore(std::int64_t count) {
    const std::int64_t wake = count - kWakeEarlyNs;
    if (wake <= 0) {
        return;
    }
    const timespec until{.tv_sec = static_cast<time_t>(wake / kNanosecondsPerSecond),
                         .tv_nsec = static_cast<long>(wake % kNanosecondsPerSecond)};
    // A signal only ends the sleep early; the spin that follows still waits out the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace pcmd
