#include "cli/DeferredStopSignals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace pcmd {

namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t arrived = 0;
// Set while a DeferredStopSignals lives, and while an outcome line is being written.
volatile std::sig_atomic_t deferring = 0;
volatile std::sig_atomic_t writing = 0;
std::array<struct sigaction, kStopSignals.size()> previous{};
// The line said on standard error when a blocked write ends the program, made in advance:
// a signal handler may only write it.
std::array<char, 256> endedLine{};
std::size_t endedLength = 0;

// Ends the program by signal now, with the caller's own handling of it; safe in a handler.
void EndBy(int signal) {
    if (endedLength > 0) {
        (void)!::write(STDERR_FILENO, endedLine.data(), endedLength);
    }
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        if (kStopSignals[i] == signal) {
            sigaction(signal, &previous[i], nullptr);
        }
    }
    // Delivered once the handler returns, or at once outside one.
    raise(signal);
}

extern "C" void NoteStop(int signal) {
    if (arrived == 0) {
        arrived = signal;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (writing != 0) {
        EndBy(signal);
    }
}

// Whether fd takes a write now without blocking.
bool WritableNow(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0;
}

}  // namespace

DeferredStopSignals::DeferredStopSignals(const char* program) {
    arrived = 0;
    const int length = std::snprintf(endedLine.data(), endedLine.size(),
                                     "%s: interrupted while standard output was blocked; the "
                                     "message under way went out whole\n",
                                     program);
    endedLength = length > 0 ? std::min(static_cast<std::size_t>(length), endedLine.size() - 1) : 0;
    struct sigaction note {};
    note.sa_handler = NoteStop;
    sigemptyset(&note.sa_mask);
    // A port or device call under way goes on rather than failing with EINTR.
    note.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        sigaction(kStopSignals[i], &note, &previous[i]);
        // A signal the caller ignores (nohup, a script's background job) stays ignored.
        if (previous[i].sa_handler == SIG_IGN) {
            sigaction(kStopSignals[i], &previous[i], nullptr);
        }
    }
    deferring = 1;
}

DeferredStopSignals::~DeferredStopSignals() {
    deferring = 0;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        sigaction(kStopSignals[i], &previous[i], nullptr);
    }
    if (const int signal = arrived; signal != 0) {
        // What was printed is kept: the signal's default action does not flush.
        std::fflush(nullptr);
        std::raise(signal);
    }
}

int DeferredStopSignals::Arrived() const {
    return arrived;
}

ssize_t WriteStoppable(int fd, const void* data, std::size_t size) {
    if (deferring == 0) {
        return ::write(fd, data, size);
    }
    // Marked first, so that a signal either finds the mark or is seen here.
    writing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (const int signal = arrived; signal != 0 && !WritableNow(fd)) {
        EndBy(signal);
    }
    const ssize_t written = ::write(fd, data, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing = 0;
    return written;
}

}  // namespace pcmd
