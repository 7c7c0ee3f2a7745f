#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

// The two ways an I2C address is written: the 8-bit address byte the fields take (Dev, with
// the read/write bit as bit 0) and the 7-bit address other tools and data sheets use.
namespace pcmd {

inline constexpr std::uint8_t kHighest7BitAddress = 0x7F;
// The 7-bit addresses a device can have, and so the ones a scan probes: below are the general
// call, CBUS and the other reserved addresses, above the 10-bit prefix and the reserved rest.
inline constexpr std::uint8_t kFirstScanAddress = 0x08;
inline constexpr std::uint8_t kLastScanAddress = 0x77;

inline constexpr std::uint8_t SevenBitOf(std::uint8_t dev) {
    return static_cast<std::uint8_t>(dev >> 1);
}
inline constexpr std::uint8_t DevOf(std::uint8_t address7) {
    return static_cast<std::uint8_t>((address7 & kHighest7BitAddress) << 1);
}

// "0x50 (Dev A0)": a 7-bit address first, as a scan finds it.
std::string SevenBitForm(std::uint8_t address7);
// "Dev A0 (0x50)": an address byte first, as the fields hold it.
std::string DevForm(std::uint8_t dev);

// The hint after an address byte that was not acknowledged, when the byte read as a 7-bit
// address names an address a device can have (0x08-0x77): "Dev 50 is the 7-bit address 0x28; the
// 7-bit address 0x50 is Dev A0". found: the 7-bit addresses the last scan found (the hint only for
// one of them), or nothing when there was no scan (the hint whenever the byte can be a 7-bit
// address).
std::optional<std::string> AddressHint(std::uint8_t dev,
                                       const std::optional<std::set<std::uint8_t>>& found);

}  // namespace pcmd
