#include "bus/kernel/MonotonicCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "bus/BusAdapter.h"
#include "bus/PortLibrary.h"

namespace pcmd {
namespace {

constexpr std::int64_t kMs = 1'000'000;

std::int64_t Now(MonotonicCounter& counter) {
    std::int64_t now = 0;
    EXPECT_TRUE(counter.QueryPerformanceCounter(&now));
    return now;
}

std::int64_t ThreadCpuNs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<std::int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
}

class NoPorts final : public PortLibrary {
  public:
    bool InitializeWinIo() override { return true; }
    void ShutdownWinIo() override {}
    bool GetPortVal(std::uint32_t, std::uint32_t*, std::uint8_t) override { return false; }
    bool SetPortVal(std::uint32_t, std::uint32_t, std::uint8_t) override { return false; }
    std::string Description() const override { return "no ports"; }
};

// The sleep gives the processor away for most of the time up to the target, and wakes before it.
TEST(MonotonicCounterTest, SleepBeforeSleepsMostOfTheWayWithoutTheProcessor) {
    MonotonicCounter counter;
    const std::int64_t target = Now(counter) + 20 * kMs;
    const std::int64_t cpuBefore = ThreadCpuNs();
    counter.SleepBefore(target);
    const std::int64_t cpu = ThreadCpuNs() - cpuBefore;
    EXPECT_GE(Now(counter), target - kMs);
    EXPECT_LT(cpu, 5 * kMs) << "the sleep spun";
}

TEST(MonotonicCounterTest, SleepBeforeAPastCountReturns) {
    MonotonicCounter counter;
    counter.SleepBefore(0);
    counter.SleepBefore(Now(counter) - 10 * kMs);
}

// On the real counter a delay still lasts its whole length, sleeping or not.
TEST(MonotonicCounterTest, DelayLastsAtLeastItsLength) {
    MonotonicCounter counter;
    NoPorts ports;
    BusAdapter bus(ports, counter);
    for (const std::int32_t ms : {1, 20}) {
        const std::int64_t start = Now(counter);
        bus.DelayMs(ms);
        EXPECT_GE(Now(counter) - start, ms * kMs) << ms << " ms";
    }
}

}  // namespace
}  // namespace pcmd
