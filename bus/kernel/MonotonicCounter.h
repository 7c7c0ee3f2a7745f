#pragma once

#include "bus/PerformanceCounter.h"

namespace pcmd {

// The performance counter on CLOCK_MONOTONIC, in nanoseconds.
class MonotonicCounter final : public PerformanceCounter {
  public:
    bool QueryPerformanceFrequency(std::int64_t* frequency) override;
    bool QueryPerformanceCounter(std::int64_t* count) override;
    void SleepBefore(std::int64_t count) override;
};

}  // namespace pcmd
