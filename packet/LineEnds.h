#pragma once

#include <string_view>

// How the lines of a packet file end.
namespace pcmd {

// CR and LF each end a line of a packet file.
constexpr bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// The line end every saved line gets, and every line the list stores beside its bytes.
inline constexpr std::string_view kLineEnd = "\r\n";

}  // namespace pcmd
