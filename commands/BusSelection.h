#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bus/BusMaster.h"

namespace pcmd {

// The bus master in use for the run: the parallel port's, or an I2C adapter chosen in its
// place. Forwards every command to the current master; the observer follows the choice. Each
// master gets its bus start once, before its first command, after the selection's own Start.
class BusSelection final : public BusMaster {
  public:
    explicit BusSelection(BusMaster& parallel) : parallel_(parallel) {}

    // Makes master the current one (nothing: the parallel port's); the one chosen before is
    // closed. Started at once when the selection has been started.
    void Choose(std::unique_ptr<BusMaster> master);
    bool OnParallelPort() const { return chosen_ == nullptr; }
    const BusMaster& Parallel() const { return parallel_; }
    BusMaster& Current() { return chosen_ ? *chosen_ : parallel_; }
    const BusMaster& Current() const { return chosen_ ? *chosen_ : parallel_; }

    std::string Name() const override { return Current().Name(); }
    std::optional<int> AdapterNumber() const override { return Current().AdapterNumber(); }
    void Start() override;
    void Prepare() override { Current().Prepare(); }
    void Write(const I2cMessage& message, bool force) override { Current().Write(message, force); }
    TransferReport Transfer(const I2cTransfer& transfer, bool force) override {
        return Current().Transfer(transfer, force);
    }
    CheckResult Check() override { return Current().Check(); }
    Status Carries(const I2cTransfer& transfer) const override {
        return Current().Carries(transfer);
    }
    std::optional<Hazard> HazardOf(const I2cMessage& message) const override {
        return Current().HazardOf(message);
    }
    std::optional<Hazard> TransferHazard(const I2cTransfer& transfer) const override {
        return Current().TransferHazard(transfer);
    }
    void SetObserver(BusObserver observer) override;
    // The observer every master of the selection reports to.
    const BusObserver& Observer() const { return observer_; }

  private:
    BusMaster& parallel_;
    std::unique_ptr<BusMaster> chosen_;
    BusObserver observer_;
    bool started_ = false;
    bool parallelStarted_ = false;
};

}  // namespace pcmd
