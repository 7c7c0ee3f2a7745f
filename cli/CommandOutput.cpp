/*
 * Gathers a command's output in a 4096-byte buffer and writes it out when the buffer is full or on
 * request; the first failed write is remembered and later text is dropped.
 */
#include "cli/CommandOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/DeferredStopSignals.h"

namespace pcmd {

bool CommandOutput::Drain() {
    const char* next = buffer_.data();
    const char* const end = buffer_.data() + used_;
    while (error_ == 0 && next < end) {
        const ssize_t n = WriteStoppable(fd_, next, static_cast<std::size_t>(end - next));
        if (n < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        // A write that takes nothing is recorded as a full device; otherwise this loop would spin.
        if (n == 0) {
            error_ = ENOSPC;
            continue;
        }
        next += n;
    }
    // Emptied after a failure too: the unwritten rest is discarded, not retried.
    used_ = 0;
    return error_ == 0;
}

void CommandOutput::Put(std::string_view text) {
    while (error_ == 0 && !text.empty()) {
        if (used_ == buffer_.size() && !Drain()) {
            return;
        }
        const std::size_t part = std::min(text.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, text.data(), part);
        used_ += part;
        text.remove_prefix(part);
    }
}

}  // namespace pcmd
