#pragma once

#include <cstdint>

#include "bus/PerformanceCounter.h"

namespace pcmd::bench {

// A counter that jumps a millisecond at every reading, so the reset pulse costs two reads and
// the pause after a message a few: a benchmark times the work, not the waits.
class FastCounter final : public PerformanceCounter {
  public:
    bool QueryPerformanceFrequency(std::int64_t* frequency) override {
        *frequency = 1'000'000;
        return true;
    }
    bool QueryPerformanceCounter(std::int64_t* count) override {
        now_ += 1'000;
        *count = now_;
        return true;
    }

  private:
    std::int64_t now_ = 0;
};

}  // namespace pcmd::bench
