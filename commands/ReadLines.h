#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The bytes of a read beside the registers they came from, as the read window shows them.
namespace pcmd {

// Reads up to this many bytes are one line a register; longer ones the dump's table.
inline constexpr std::size_t kMostReadLines = 16;

// The register the i-th byte read came from: the register address (none, one or two bytes,
// the first one high) plus i, within the address's width; i itself without an address.
unsigned RegisterOfByte(std::span<const std::uint8_t> address, std::size_t i);

// "register 10   55" a byte ("register 0010   55" after a two-byte address, "byte   1   55"
// without one); more than kMostReadLines bytes as the hex + ASCII table, each row labelled with
// its first register.
std::string FormatReadResult(std::span<const std::uint8_t> address,
                             std::span<const std::uint8_t> bytes);

}  // namespace pcmd
