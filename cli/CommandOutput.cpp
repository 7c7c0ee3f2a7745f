#include "cli/CommandOutput.h"

#include <cerrno>

#include "cli/DeferredStopSignals.h"

namespace pcmd {

CommandOutput::CommandOutput(int fd) : fd_(fd), stream_(this) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool CommandOutput::Drain() {
    const char* next = pbase();
    const char* const end = pptr();
    while (error_ == 0 && next < end) {
        const ssize_t n = WriteStoppable(fd_, next, static_cast<std::size_t>(end - next));
        if (n < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        if (n == 0) {
            error_ = ENOSPC;
            continue;
        }
        next += n;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

int CommandOutput::overflow(int c) {
    if (!Drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int CommandOutput::sync() {
    return Drain() ? 0 : -1;
}

}  // namespace pcmd
