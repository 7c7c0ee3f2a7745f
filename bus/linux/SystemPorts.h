#pragma once

#include <array>
#include <cstdint>

namespace pcmd {

// A run of consecutive I/O ports, as ioperm grants them.
struct PortRange {
    std::uint32_t first;
    std::uint32_t count;
};

// The only ports the system touches for a parallel port at base: its eight standard and EPP
// registers, its three extended (ECP) registers and the Super-I/O index/data pair.
std::array<PortRange, 3> SystemPortRanges(std::int32_t base);

// True when port is one of SystemPortRanges(base); the back ends refuse every other port.
bool IsSystemPort(std::uint32_t port, std::int32_t base);

}  // namespace pcmd
