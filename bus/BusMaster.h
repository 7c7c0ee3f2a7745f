#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/I2cTransfer.h"
#include "bus/TransferReport.h"
#include "core/Result.h"

// What the window's and the command line's bus commands talk to: a master that writes one
// message, or runs one transfer of write and read segments, at a time and reports what happened.
// The PCF8584 on the parallel port is one; any Linux I2C adapter through i2c-dev is another.
namespace pcmd {

// Pause after every message a master wrote, in milliseconds.
inline constexpr std::int32_t kPauseAfterMessageMs = 20;

// One write message: the address byte as typed (Dev; bit 0 is ignored, the direction is always
// write) and the bytes after it (Adr, then the data bytes).
struct I2cMessage {
    std::uint8_t address = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const I2cMessage&) const = default;
};

// Why a message should not be written without the user's explicit say-so.
struct Hazard {
    enum class Kind : std::uint8_t {
        ReservedAddress,  // 7-bit 0x00..0x07 or 0x78..0x7F: general call, CBUS, 10-bit, ...
        MemoryEeprom,     // 7-bit 0x50..0x57 on an SMBus host: a memory module's SPD EEPROM
    };
    Kind kind = Kind::ReservedAddress;
    std::string text;  // what could happen, in a sentence or two, for a question box
    bool operator==(const Hazard&) const = default;
};

class BusMaster {
  public:
    virtual ~BusMaster() = default;

    // Names the master in reports and the window, e.g. "PCF8584 at 0x378" or "i2c-1".
    virtual std::string Name() const = 0;
    // N of /dev/i2c-N for an I2C adapter; nothing for the parallel port.
    virtual std::optional<int> AdapterNumber() const = 0;
    // The bus start: once, before the first check or message of the run.
    virtual void Start() = 0;
    // Readies the master for one message; runs on every Send, also when nothing is then written.
    virtual void Prepare() = 0;
    // Writes one message (at least one byte after the address) and pauses after it. What
    // happened goes to the observer as a TransferReport. A message with a hazard is refused,
    // and reported as refused, unless force is set.
    virtual void Write(const I2cMessage& message, bool force) = 0;
    // Runs one transfer: its segments to one address, a repeated START between them, STOP at
    // the end; pauses after it when it ends with a write. The report (with the bytes read) is
    // returned and goes to the observer. A transfer the master cannot put on its bus, or one
    // with a hazard while force is not set, is refused unsent: the report says why in failure.
    virtual TransferReport Transfer(const I2cTransfer& transfer, bool force) = 0;
    // The bus part of "Reset PCF": checks the master and says what it found.
    virtual CheckResult Check() = 0;
    // Why this message needs the user's confirmation on this master, or nothing.
    virtual std::optional<Hazard> HazardOf(const I2cMessage& message) const = 0;
    // Why this transfer needs the user's confirmation on this master, or nothing.
    virtual std::optional<Hazard> TransferHazard(const I2cTransfer& transfer) const = 0;
    // Whether this master can put the transfer on its bus at all, or why not (an SMBus host and
    // a 2-byte register address); done when it can, or cannot tell before trying.
    virtual Status Carries(const I2cTransfer&) const { return Status::Done(); }
    // Receives every report of this master from now on; an empty observer stops them.
    virtual void SetObserver(BusObserver observer) = 0;
};

// An I2C adapter the user can choose instead of the parallel port.
struct I2cAdapterInfo {
    int number = 0;    // N of /dev/i2c-N
    std::string name;  // the kernel's name for it, e.g. "i2c-tiny-usb at bus 001 device 005"
    bool operator==(const I2cAdapterInfo&) const = default;
};

// "i2c-N": how the kernel names adapter number N.
inline std::string I2cAdapterName(int number) {
    return "i2c-" + std::to_string(number);
}

// The I2C adapters of this machine (or of the simulator) and how to open one.
class BusCatalog {
  public:
    virtual ~BusCatalog() = default;
    // The adapters as found now, by number.
    virtual std::vector<I2cAdapterInfo> Adapters() = 0;
    // A master on adapter number, opened and checked; where it cannot be used, what failed and
    // what to do.
    virtual Result<std::unique_ptr<BusMaster>> Open(int number) = 0;
    // A master on adapter number, not yet opened: its first check or message opens it, and
    // reports what failed.
    virtual std::unique_ptr<BusMaster> Master(int number) = 0;
};

}  // namespace pcmd
