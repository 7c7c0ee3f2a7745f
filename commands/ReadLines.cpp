#include "commands/ReadLines.h"

#include <optional>
#include <vector>

#include "bus/Hex.h"
#include "commands/RegisterDump.h"

namespace pcmd {

namespace {

// Hex digits of a register number after an address of that many bytes.
int RegisterDigits(std::span<const std::uint8_t> address) {
    return address.size() >= 2 ? 4 : 2;
}

}  // namespace

unsigned RegisterOfByte(std::span<const std::uint8_t> address, std::size_t i) {
    const auto offset = static_cast<unsigned>(i);
    switch (address.size()) {
        case 0:
            return offset;
        case 1:
            return (address[0] + offset) & 0xFFU;
        default:
            return ((unsigned{address[0]} << 8 | address[1]) + offset) & 0xFFFFU;
    }
}

std::string FormatReadResult(std::span<const std::uint8_t> address,
                             std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMostReadLines) {
        const std::vector<std::optional<std::uint8_t>> values(bytes.begin(), bytes.end());
        std::string table = HexAsciiTable(RegisterOfByte(address, 0), values,
                                          address.empty() ? 3 : RegisterDigits(address));
        table.pop_back();  // the last row's line end: the lines below are joined the same way
        return table;
    }
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += text.empty() ? "" : "\n";
        const std::string hex = HexDigits(bytes[i], 2);
        if (address.empty()) {
            const std::string number = std::to_string(i + 1);
            text += "byte " + std::string(3 - std::min<std::size_t>(3, number.size()), ' ') +
                    number + "   " + hex;
        } else {
            text += "register " + HexDigits(RegisterOfByte(address, i), RegisterDigits(address)) +
                    "   " + hex;
        }
    }
    return text;
}

}  // namespace pcmd
