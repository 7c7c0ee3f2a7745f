#pragma once

#include <optional>
#include <string>

#include "bus/BusAdapter.h"
#include "bus/BusMaster.h"

namespace pcmd {

// The PCF8584 on the parallel port as a bus master: the window's bus start, the reset and
// programming before every message, WriteMessage and the 20 ms pause, and "Reset PCF"'s two
// resets, with the port sequences of the driver unchanged.
class PcfBusMaster final : public BusMaster {
  public:
    explicit PcfBusMaster(BusAdapter& bus) : bus_(bus) {}

    std::string Name() const override { return bus_.Source(); }
    // ResetPattern, base port 0x378, SetUpPort.
    void Start() override;
    // SetUpPort, then ResetController with ResetPattern.
    void Prepare() override;
    // WriteMessage with the address and count = the bytes after it, then DelayMs 20. The
    // controller refuses nothing: force is not needed.
    void Write(const I2cMessage& message, bool force) override;
    // Two resets and the caption "PCF 8584 Ok" or "Not Found", or nothing.
    std::optional<std::string> Check() override;
    std::optional<Hazard> HazardOf(const I2cMessage&) const override { return std::nullopt; }
    void SetObserver(BusObserver observer) override { bus_.SetObserver(std::move(observer)); }

    BusAdapter& Adapter() { return bus_; }

  private:
    BusAdapter& bus_;
};

}  // namespace pcmd
