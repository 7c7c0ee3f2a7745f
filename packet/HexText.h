#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pcmd {

inline constexpr int kFieldCount = 16;
inline constexpr int kAddressRowCount = 14;  // data fields 3..16

// The token written for a field that holds no byte ("Add Rem", kept lines).
inline constexpr std::string_view kEmptyFieldToken = "XX";
// A field cleared to blanks; it holds no byte either.
inline constexpr std::string_view kBlankField = "  ";

// The sixteen byte-field texts; element k-1 holds field k (1 = Dev, 2 = Adr, 3..16 = data).
using FieldTexts = std::array<std::string, kFieldCount>;
// The element of field k (1-based) in FieldTexts and in anything kept per field.
constexpr std::size_t FieldIndex(int k) {
    return static_cast<std::size_t>(k - 1);
}
// The address-row texts; element i holds the box above data field i+3.
using AddressRowTexts = std::array<std::string, kAddressRowCount>;

// Value of one hex digit; any other character maps on in 8-bit arithmetic (c - 0x37).
std::uint8_t HexDigitValue(std::uint8_t c);
// Byte of a field's text: one or two digits; every text yields a byte (empty gives 0xC9).
std::uint8_t ParseHexByte(std::string_view text);
// A field holds a byte unless its text is "", kBlankField or kEmptyFieldToken.
bool IsFilled(std::string_view text);
// "%0.2X": upper case, at least two digits.
std::string FormatHex(int value);
// The register addresses above the data fields for an Adr text: Adr, Adr+1, .. Adr+13, unwrapped.
AddressRowTexts AddressRowFor(std::string_view adrText);

}  // namespace pcmd
