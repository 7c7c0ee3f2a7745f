#include "core/TextOut.h"

#include <unistd.h>

#include <cerrno>

namespace pcmd {

void ErrorOut::Put(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failed_ = true;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

TextOut& StandardError() {
    static ErrorOut err;
    return err;
}

}  // namespace pcmd
