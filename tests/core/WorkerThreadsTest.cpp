#include "core/WorkerThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace pcmd {
namespace {

TEST(ParallelTest, RunsEveryIndexOnceOnAnyNumberOfThreads) {
    for (const unsigned threads : {0u, 1u, 3u, 8u}) {
        for (const std::size_t count : {0u, 1u, 2u, 1000u}) {
            std::vector<std::atomic<int>> runs(count);
            Parallel(threads, count, [&](std::size_t i) { ++runs[i]; });
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(runs[i], 1) << threads << " threads, index " << i << " of " << count;
            }
        }
    }
}

// A worker's exception reaches the caller, once every thread has stopped, instead of ending
// the program.
TEST(ParallelTest, ThrowsWhatAWorkerThrew) {
    for (const unsigned threads : {1u, 4u}) {
        std::atomic<int> running{0};
        EXPECT_THROW(Parallel(threads, 200,
                              [&](std::size_t i) {
                                  ++running;
                                  if (i == 17) {
                                      --running;
                                      throw std::runtime_error("no room");
                                  }
                                  --running;
                              }),
                     std::runtime_error);
        EXPECT_EQ(running, 0);
    }
}

struct StartFailure {
    const char* name;
    unsigned started;  // threads that start before the next one fails
    bool outOfMemory;  // the failure is std::bad_alloc rather than std::system_error
};

void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.name;
}

class ParallelStartFailureTest : public testing::TestWithParam<StartFailure> {};

// A thread that cannot start, for want of threads or of memory for one, leaves the work to
// those that did, and to the calling thread.
TEST_P(ParallelStartFailureTest, ThreadsThatStartedDoAllTheWork) {
    const StartFailure& c = GetParam();
    unsigned tries = 0;
    const auto start = [&](const auto& loop) {
        if (tries++ == c.started) {
            if (c.outOfMemory) {
                throw std::bad_alloc();
            }
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(loop);
    };
    std::vector<std::atomic<int>> runs(5000);
    Parallel(
        8, runs.size(), [&](std::size_t i) { ++runs[i]; }, start);
    EXPECT_EQ(tries, c.started + 1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ASSERT_EQ(runs[i], 1) << "index " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, ParallelStartFailureTest,
                         testing::Values(StartFailure{"NoThreadAtAll", 0, false},
                                         StartFailure{"NoThirdThread", 2, false},
                                         StartFailure{"NoMemoryForTheFirstThread", 0, true},
                                         StartFailure{"NoMemoryForTheFourthThread", 3, true}),
                         [](const testing::TestParamInfo<StartFailure>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pcmd
