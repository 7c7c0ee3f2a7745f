/*
 * Trims blanks from both ends of a text without copying, so the result is valid only while the
 * caller's characters are.
 */
#include "bus/kernel/LinuxSys.h"

namespace pcmd {

std::string_view TrimmedAttribute(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace pcmd
