#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from outside (files, arguments, adapters' names) made safe to print on a terminal.
namespace pcmd {

// The most bytes Printable writes before it cuts a text, unless told otherwise.
inline constexpr std::size_t kPrintableMost = 256;

// fromOutside with every control byte (C0, DEL, and the C1 controls a terminal may obey) and
// every byte that is not part of valid UTF-8 written as \xNN, so that no escape sequence reaches
// the terminal; a text longer than max is cut at a character and ends in a visible mark that
// says how long it was: "AAAA... (100000 bytes)".
std::string Printable(std::string_view fromOutside, std::size_t max = kPrintableMost);

}  // namespace pcmd
