#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/BusScan.h"
#include "commands/RegisterDump.h"
#include "core/Result.h"

// What the scan, the dump, the watch and the Registers window ask of a bus.
namespace pcmd {

// The bytes of one read of registers, or why not all of them came.
struct RegisterBytes {
    // As many as asked for when error is not set; else those read before the failure.
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> error;
    bool addressNotAcknowledged = false;  // the device did not answer its address
};

class RegisterBus {
  public:
    virtual ~RegisterBus() = default;
    // Readies the bus once before a scan, a dump, a watch or a window's read.
    virtual void Prepare() {}
    // What the bus can put on the wires for a probe.
    virtual ProbeAbilities Abilities() const = 0;
    virtual ProbeResult Probe(std::uint8_t address7, ProbeMethod method) = 0;
    // The most registers one read can fetch on this bus.
    virtual int MostPerRead() const = 0;
    // count registers of dev (the address byte) from first: the register pointer written, a
    // repeated START, the bytes read.
    virtual RegisterBytes ReadRegisters(std::uint8_t dev, int first, int count) = 0;
    // count bytes of dev after writing the register address bytes given (none: a plain read, as
    // a device without a register address takes it; two: a larger EEPROM's word address). The
    // bytes come in one read. A bus that cannot says so in the error.
    virtual RegisterBytes ReadAt(std::uint8_t dev, const std::vector<std::uint8_t>& pointer,
                                 int count);
    // One register of dev set to value, as Send writes a message (and logged as one): done when
    // it was acknowledged, else why not.
    virtual Status WriteRegister(std::uint8_t dev, std::uint8_t reg, std::uint8_t value) = 0;
};

// Registers from..to of dev in chunks as large as the bus allows; a chunk that fails keeps what
// it read before the failure and leaves the rest unread, and why goes to *error (every failure,
// one after the other). After a missing acknowledge at the address the other chunks are not
// tried and the snapshot says so. stop, when set, is asked between chunks.
RegisterSnapshot ReadSnapshot(RegisterBus& bus, std::uint8_t dev, int from, int to,
                              std::string* error = nullptr, const std::function<bool()>& stop = {});

}  // namespace pcmd
