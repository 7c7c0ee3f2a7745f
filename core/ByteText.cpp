#include "core/ByteText.h"

#include <string>

#include "core/Printable.h"

namespace pcmd {

namespace {

constexpr std::size_t kMostByteDigits = 2;
constexpr unsigned kLastSevenBitAddress = 0x7F;
constexpr unsigned kDecimalBase = 10;
constexpr unsigned kHexBase = 16;

std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return std::nullopt;
}

bool HasHexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::string Quoted(std::string_view text) {
    return "\"" + Printable(text) + "\"";
}

char UpperDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xF];
}

}  // namespace

std::optional<std::uint8_t> ParseByte(std::string_view text) {
    if (text.empty() || text.size() > kMostByteDigits) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        const auto digit = HexDigit(c);
        if (!digit) {
            return std::nullopt;
        }
        value = value * kHexBase + *digit;
    }
    return static_cast<std::uint8_t>(value);
}

std::optional<unsigned> ParsePrefixedNumber(std::string_view text, std::string_view prefix,
                                            unsigned max) {
    if (!text.starts_with(prefix) || text.size() == prefix.size()) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (const char c : text.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * kDecimalBase + static_cast<unsigned>(c - '0');
        // Stops before the product can overflow, however many digits follow.
        if (value > max) {
            return std::nullopt;
        }
    }
    return static_cast<unsigned>(value);
}

Result<std::uint8_t> ParseDevice(std::string_view text) {
    if (!HasHexPrefix(text)) {
        if (const auto dev = ParseByte(text)) {
            return *dev;
        }
        return Failure{Quoted(text) +
                       " is not a hex byte (one or two hex digits, such as A0) nor a 7-bit "
                       "address (0x00 to 0x7F, such as 0x50)"};
    }
    const auto address = ParseByte(text.substr(2));
    if (!address) {
        return Failure{Quoted(text) +
                       " is not a 7-bit address (0x followed by one or two hex digits, 0x00 to "
                       "0x7F, such as 0x50)"};
    }
    if (*address > kLastSevenBitAddress) {
        const std::string dev{UpperDigit(*address >> 4U), UpperDigit(*address)};
        return Failure{Quoted(text) +
                       " is above 0x7F, the last 7-bit address: a Dev byte is written without "
                       "0x, such as " +
                       dev};
    }
    return static_cast<std::uint8_t>(*address << 1U);
}

}  // namespace pcmd
