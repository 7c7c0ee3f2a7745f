#pragma once

#include <optional>
#include <string>

#include "bus/BusMaster.h"

namespace pcmd {

// A master with the user's say-so given once for every message (the command line's --force):
// each write and transfer is forced when force is set; everything else is the master's own.
class ForcedBusMaster final : public BusMaster {
  public:
    ForcedBusMaster(BusMaster& master, bool force) : master_(master), force_(force) {}

    std::string Name() const override { return master_.Name(); }
    std::optional<int> AdapterNumber() const override { return master_.AdapterNumber(); }
    void Start() override { master_.Start(); }
    void Prepare() override { master_.Prepare(); }
    void Write(const I2cMessage& message, bool force) override {
        master_.Write(message, force || force_);
    }
    TransferReport Transfer(const I2cTransfer& transfer, bool force) override {
        return master_.Transfer(transfer, force || force_);
    }
    CheckResult Check() override { return master_.Check(); }
    std::optional<Hazard> HazardOf(const I2cMessage& message) const override {
        return master_.HazardOf(message);
    }
    std::optional<Hazard> TransferHazard(const I2cTransfer& transfer) const override {
        return master_.TransferHazard(transfer);
    }
    Status Carries(const I2cTransfer& transfer) const override { return master_.Carries(transfer); }
    void SetObserver(BusObserver observer) override { master_.SetObserver(std::move(observer)); }

  private:
    BusMaster& master_;
    bool force_;
};

}  // namespace pcmd
