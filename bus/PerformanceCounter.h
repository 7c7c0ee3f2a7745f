#pragma once

#include <cstdint>

namespace pcmd {

// A monotonic high-resolution counter: the two queries that DelayMs spins on.
class PerformanceCounter {
  public:
    virtual ~PerformanceCounter() = default;

    // On success stores the counts per second in *frequency and returns true.
    virtual bool QueryPerformanceFrequency(std::int64_t* frequency) = 0;
    // On success stores the current count in *count and returns true.
    virtual bool QueryPerformanceCounter(std::int64_t* count) = 0;
    // Gives the processor away until shortly before the counter reaches count, so a delay
    // spins only for its last moments; a counter that cannot sleep returns at once.
    virtual void SleepBefore(std::int64_t count) { static_cast<void>(count); }
};

}  // namespace pcmd
