#include "commands/AddressForms.h"

#include "bus/Hex.h"

namespace pcmd {

std::string SevenBitForm(std::uint8_t address7) {
    return HexNumber(address7, 2) + " (Dev " + HexDigits(DevOf(address7), 2) + ")";
}

std::string DevForm(std::uint8_t dev) {
    return "Dev " + HexDigits(dev, 2) + " (" + HexNumber(SevenBitOf(dev), 2) + ")";
}

std::optional<std::string> AddressHint(std::uint8_t dev,
                                       const std::optional<std::set<std::uint8_t>>& found) {
    // Read as a 7-bit address the byte must name one a device can have: not 0x00-0x07 (the
    // general call, which would point at itself, and the other reserved ones) nor 0x78-0x7F.
    if (dev < kFirstScanAddress || dev > kLastScanAddress) {
        return std::nullopt;
    }
    if (found && !found->contains(dev)) {
        return std::nullopt;
    }
    return "Dev " + HexDigits(dev, 2) + " is the 7-bit address " + HexNumber(SevenBitOf(dev), 2) +
           "; the 7-bit address " + HexNumber(dev, 2) + " is Dev " + HexDigits(DevOf(dev), 2);
}

}  // namespace pcmd
