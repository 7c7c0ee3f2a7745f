#include "bus/linux/MonotonicCounter.h"

#include <ctime>

namespace pcmd {

namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
}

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

}  // namespace pcmd
