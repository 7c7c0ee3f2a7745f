#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "bus/BusAdapter.h"
#include "bus/Registers.h"
#include "bus/sim/Emulator.h"
#include "tests/support/SteppingCounter.h"
#include "tests/support/TracePrinting.h"

namespace pcmd::test {

using sim::BusEvent;
using sim::PortAccess;

// The data-line byte the bus tests reset the controller with: the one the window uses.
inline constexpr std::uint8_t kTestPattern = 0xFD;
// Status reads a byte takes on the emulator as it comes: PIN = 1 for three, 0 on the fourth.
inline constexpr int kByteReads = 4;

// Table rows print as their name when a test fails; each test file brings this into the
// namespace of its rows with a using-declaration.
template <typename Case>
requires requires(const Case& c) {
    std::string_view(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

inline PortAccess Rd(std::int32_t port, std::uint8_t value) {
    return {PortAccess::Kind::Read, static_cast<std::uint32_t>(port), value};
}
inline PortAccess Wr(std::int32_t port, std::uint8_t value) {
    return {PortAccess::Kind::Write, static_cast<std::uint32_t>(port), value};
}
inline BusEvent StartEvent() {
    return {BusEvent::Kind::Start, 0, false};
}
inline BusEvent StopEvent() {
    return {BusEvent::Kind::Stop, 0, false};
}
inline BusEvent Ack(std::uint8_t value) {
    return {BusEvent::Kind::Byte, value, true};
}
inline BusEvent Nack(std::uint8_t value) {
    return {BusEvent::Kind::Byte, value, false};
}

// The emulator with a register file at 0xA0, library open, and a BusAdapter on it.
class BusRig {
  public:
    static constexpr std::uint8_t kSlaveAddress = 0xA0;

    explicit BusRig(std::int32_t base = kLpt1Base, SteppingCounter clock = SteppingCounter())
        : emulator(static_cast<std::uint32_t>(base)),
          slave(std::make_shared<sim::RegisterFileSlave>(kSlaveAddress)),
          counter(std::move(clock)),
          bus(emulator, counter) {
        emulator.AddSlave(slave);
        emulator.InitializeWinIo();
        bus.SetBasePort(base);
    }

    std::int32_t Reg(PortOffset offset) const { return bus.GetBasePort() + offset; }

    // Reads of S1 in the port trace.
    std::size_t StatusReads() const {
        const auto s1 = static_cast<std::uint32_t>(Reg(kEppAddressOffset));
        return static_cast<std::size_t>(std::count_if(
            emulator.PortTrace().begin(), emulator.PortTrace().end(), [s1](const PortAccess& a) {
                return a.kind == PortAccess::Kind::Read && a.port == s1;
            }));
    }

    // Every write of the port trace, in order.
    std::vector<PortAccess> Writes() const {
        std::vector<PortAccess> writes;
        for (const PortAccess& a : emulator.PortTrace()) {
            if (a.kind == PortAccess::Kind::Write) {
                writes.push_back(a);
            }
        }
        return writes;
    }

    sim::Emulator emulator;
    std::shared_ptr<sim::RegisterFileSlave> slave;
    SteppingCounter counter;
    BusAdapter bus;
};

}  // namespace pcmd::test
