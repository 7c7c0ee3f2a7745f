#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pcmd {

// Ctrl-C, a hang-up or a kill while a command is on the bus: stopping in the middle of a
// message would leave the bus without its STOP and the slave half written. While this object
// lives, SIGINT, SIGTERM and SIGHUP are only noted; play asks Arrived() between messages. When
// it ends, the signals' own handling returns and a signal that came is raised again, so the
// program ends as that signal ends it (a shell sees 130 for Ctrl-C).
class DeferredStopSignals {
  public:
    // program names the program in the line said when a blocked write ends it (see below).
    explicit DeferredStopSignals(const char* program = "");
    ~DeferredStopSignals();
    DeferredStopSignals(const DeferredStopSignals&) = delete;
    DeferredStopSignals& operator=(const DeferredStopSignals&) = delete;

    // The signal that came first, or 0.
    int Arrived() const;
};

// write(2) for the outcome lines. While a DeferredStopSignals lives, a stop signal that comes
// while the write is blocked (a pipe nobody reads), or that came before and finds the output
// unable to take more, ends the program by that signal at once: no message is under way then.
ssize_t WriteStoppable(int fd, const void* data, std::size_t size);

}  // namespace pcmd
