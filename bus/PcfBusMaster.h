#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bus/BusAdapter.h"
#include "bus/BusMaster.h"

namespace pcmd {

// The byte the data lines hold during the controller's reset pulse, unless a master is given
// another.
inline constexpr std::uint8_t kResetPattern = 0xFD;

// The PCF8584 on the parallel port as a bus master: the window's bus start, the reset and
// programming before every message, WriteMessage and the pause after it, and "Reset PCF"'s two
// resets, with the port sequences of the driver unchanged.
class PcfBusMaster final : public BusMaster {
  public:
    explicit PcfBusMaster(BusAdapter& bus, std::uint8_t resetPattern = kResetPattern)
        : bus_(bus), resetPattern_(resetPattern) {}

    std::string Name() const override { return bus_.Source(); }
    std::optional<int> AdapterNumber() const override { return std::nullopt; }
    // Base port 0x378, SetUpPort.
    void Start() override;
    // SetUpPort, then ResetController with the reset pattern. Where one of their port accesses
    // failed (an EPP cycle that timed out), every message and transfer until the next Prepare
    // is refused unsent, its report naming the step: a controller not known to be programmed
    // could put any byte anywhere.
    void Prepare() override;
    // WriteMessage with the address and count = the bytes after it, then the pause. The
    // controller refuses nothing: force is not needed. Where the message left the bus held
    // (no STOP could be written), the controller is reset as Check resets it.
    void Write(const I2cMessage& message, bool force) override;
    // A single write segment is a Write (the same port sequence and report); anything else is
    // the driver's Transfer, then the pause when it ended with a write.
    TransferReport Transfer(const I2cTransfer& transfer, bool force) override;
    // Two resets, SetUpPort after each one that decides: Found when the second finds the
    // controller, NotFound when neither does, Unchanged when only the first does. The observer
    // gets both read-backs and the result as a DetectionReport. A second reset with a failed
    // access keeps messages off the bus as a failed Prepare does; a clean one that finds the
    // controller lets them go again.
    CheckResult Check() override;
    std::optional<Hazard> HazardOf(const I2cMessage&) const override { return std::nullopt; }
    std::optional<Hazard> TransferHazard(const I2cTransfer&) const override { return std::nullopt; }
    void SetObserver(BusObserver observer) override { bus_.SetObserver(std::move(observer)); }

    BusAdapter& Adapter() { return bus_; }
    // The byte every reset of this master puts on the data lines.
    std::uint8_t ResetPattern() const { return resetPattern_; }

  private:
    void WriteAndPause(const I2cMessage& message, TransferReport* written);
    // A transfer that could not write its STOP and left the bus held: the controller is reset
    // as "Reset PCF" resets it, before anything else goes to the bus.
    void ResetIfHeld(const TransferReport& report);
    // The report of a message or transfer kept off the bus because the last Prepare failed.
    TransferReport NotPrepared(std::uint8_t address, std::span<const I2cSegment> segments) const;

    BusAdapter& bus_;
    std::uint8_t resetPattern_;
    // Why the last Prepare left the controller unusable, e.g. "controller reset failed: ...".
    std::optional<std::string> notPrepared_;
};

}  // namespace pcmd
