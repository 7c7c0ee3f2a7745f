#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace pcmd {

// More threads than this only wait on memory.
inline constexpr unsigned kMaxWorkers = 8;

// Threads worth sharing work that streams through memory with: the cores, at most kMaxWorkers.
inline unsigned WorkerCount() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
}

// Starts the threads Parallel shares its work with.
struct StartThread {
    template <class Loop>
    std::thread operator()(const Loop& loop) const {
        return std::thread(loop);
    }
};

// Runs work(i) for every i in [0, count) on up to threads threads, the calling one among
// them, and returns once all are done. The first exception any of them threw is thrown here,
// once all have stopped; the work not yet started then is skipped. start makes each thread
// beside the calling one; when it cannot, the threads that did start do all the work.
template <class Work, class Start = StartThread>
void Parallel(unsigned threads, std::size_t count, const Work& work, const Start& start = {}) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex failedMutex;
    std::exception_ptr failed;
    const auto loop = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) {
                work(i);
            }
        } catch (...) {
            next = count;
            const std::lock_guard lock(failedMutex);
            if (!failed) {
                failed = std::current_exception();
            }
        }
    };
    const auto extra = static_cast<unsigned>(std::min<std::size_t>(threads, count)) - 1;
    std::vector<std::thread> helpers;
    // No more threads to be had, or no memory for one more: those that started, and this
    // one, do the work. Nothing may leave here while they run.
    try {
        helpers.reserve(extra);
        for (unsigned t = 0; t < extra; ++t) {
            helpers.push_back(start(loop));
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    loop();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (failed) {
        std::rethrow_exception(failed);
    }
}

}  // namespace pcmd
