#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "bus/Registers.h"
#include "bus/sim/Faults.h"
#include "bus/sim/Pcf8584.h"

namespace pcmd::sim {

// The PC's parallel port at a base address, with its ECR and EPP cycles, and the Super-I/O
// index/data pair, wired to a peripheral.
//
// Only base+0..7, base+0x400..0x402 and 0x3F0..0x3F1 answer, like the real back ends.
// At power-on the control register holds 0x0C (nInit high) and the ECR standard mode. The data
// register reads back the lines, the control register what was written, the status register an
// idle printer port (0xDE), the ECR its value with the FIFO-empty bit, base+5..7 0xFF and the
// ECP configuration registers an 8-bit ISA port; writes to those last two reach nothing.
// Control bit 2 drives the peripheral's nInit line. EPP address (base+3) and data (base+4)
// cycles reach the peripheral only while the ECR mode is EPP; otherwise their writes are lost
// and their reads give 0xFF. An EPP cycle leaves its byte on the data lines; a read that
// nothing answers floats high (0xFF), or with Faults::busHold keeps the lines as they were.
// A cycle nothing answers sets the EPP time-out bit (status bit 0) unless Faults::epp17;
// reading the status register clears it (unless Faults::eppTimeoutClearedByWrite), and so does
// writing a 1 to its bit 0.
// With Faults::noEppMode the port has no extended registers: they read 0xFF and take nothing.
// With Faults::eppReadNeedsDirection an EPP read with control bit 5 clear gives the latch.
class ParallelPort {
  public:
    ParallelPort(std::uint32_t base, const Faults& faults, PortPeripheral& peripheral);

    // False when port is none of the port's registers; nothing happens then.
    bool Read(std::uint32_t port, std::uint8_t* value);
    bool Write(std::uint32_t port, std::uint8_t value);

    std::uint32_t Base() const { return base_; }
    std::uint8_t DataLines() const { return data_; }
    std::uint8_t ControlRegister() const { return control_; }
    std::uint8_t EcrMode() const { return ecr_ & kEcrModeMask; }  // bits 7..5 (EPP: 0x80)
    std::uint8_t ConfigRegister(std::uint8_t index) const { return config_[index]; }
    bool EppTimeout() const { return eppTimeout_; }
    // Whether the last EPP cycle went unanswered; taking it clears it.
    bool TakeUnansweredCycle() { return std::exchange(unanswered_, false); }

  private:
    bool Epp() const;
    void Unanswered();
    std::uint8_t EppRead(bool address);
    void EppWrite(bool address, std::uint8_t value);
    std::uint8_t ReadStatus();

    std::uint32_t base_;
    const Faults& faults_;
    PortPeripheral& peripheral_;
    std::uint8_t data_ = 0;
    std::uint8_t control_;
    std::uint8_t ecr_ = kEcrStandard;
    bool eppTimeout_ = false;
    bool unanswered_ = false;
    std::uint8_t configIndex_ = 0;
    std::array<std::uint8_t, 256> config_{};
};

}  // namespace pcmd::sim
