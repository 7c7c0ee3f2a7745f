#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Result.h"

// Bytes, devices and numbered names as people type them on a command line, in a script or in a
// window's Dev field. One strict parser for each, used everywhere such text is read.
namespace pcmd {

// One or two hex digits in either case, nothing else (no sign, no 0x, no blanks): "A0", "5".
std::optional<std::uint8_t> ParseByte(std::string_view text);

// prefix followed by a decimal number 0..max, digits only: ("i2c:1", "i2c:", 255) gives 1,
// ("parport03", "parport", ..) gives 3. Nothing for a missing prefix, no digits, a sign, a
// blank or a number above max.
std::optional<unsigned> ParsePrefixedNumber(std::string_view text, std::string_view prefix,
                                            unsigned max);

// A device as people write it, as the Dev byte it names: a bare byte "A0" is the Dev byte, as
// the byte fields take it; "0x50" (0x00..0x7F, as scan prints addresses and i2c-tools' users
// type them) is the 7-bit address, Dev byte A0. "0xA0" is refused with the hint that a Dev byte
// is written without 0x, so that it never silently names Dev A0. The reason quotes the text.
Result<std::uint8_t> ParseDevice(std::string_view text);

}  // namespace pcmd
