#include "packet/HexText.h"

#include "bus/Hex.h"

namespace pcmd {

namespace {

constexpr std::uint8_t kDigitZero = 0x30;
constexpr std::uint8_t kDigitNine = 0x39;
// 'A' - 10: maps A..F to 10..15 and every other character on from there, wrapping in 8 bits.
constexpr std::uint8_t kLetterOffset = 0x37;
// The terminating NUL that an empty text shows as its first character.
constexpr std::uint8_t kTerminator = 0x00;

}  // namespace

std::uint8_t HexDigitValue(std::uint8_t c) {
    if (c >= kDigitZero && c <= kDigitNine) {
        return static_cast<std::uint8_t>(c - kDigitZero);
    }
    return static_cast<std::uint8_t>(c - kLetterOffset);
}

std::uint8_t ParseHexByte(std::string_view text) {
    const std::uint8_t high =
        HexDigitValue(text.empty() ? kTerminator : static_cast<std::uint8_t>(text[0]));
    if (text.size() < 2) {
        return high;
    }
    return static_cast<std::uint8_t>((high << 4) +
                                     HexDigitValue(static_cast<std::uint8_t>(text[1])));
}

bool IsFilled(std::string_view text) {
    return !(text.empty() || text == kBlankField || text == kEmptyFieldToken);
}

std::string FormatHex(int value) {
    return HexDigits(static_cast<std::uint32_t>(value), 2);
}

AddressRowTexts AddressRowFor(std::string_view adrText) {
    const int a = ParseHexByte(adrText);
    AddressRowTexts row;
    for (int i = 0; i < kAddressRowCount; ++i) {
        row[static_cast<std::size_t>(i)] = FormatHex(a + i);
    }
    return row;
}

}  // namespace pcmd
