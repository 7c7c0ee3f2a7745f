#pragma once

#include <functional>
#include <string>

#include "bus/BusMaster.h"
#include "commands/RegisterBus.h"

namespace pcmd {

// The register bus over a bus master's transfers: a quick write is the address alone, a
// one-byte read a single read segment, a register read the register address written and, after
// a repeated START, the bytes read. Reads are as long as the master takes: a read it turns down
// unsent as one it cannot carry is tried again in shorter pieces (32, 2, then 1 byte, the
// SMBus block, word and byte reads), and that length is kept. Any other failure ends the read:
// the bytes before it are kept and the failed piece is named.
class MasterRegisterBus final : public RegisterBus {
  public:
    static constexpr int kLongestRead = 256;
    // Asked before a transfer with a hazard: true to send it all the same.
    using Confirm = std::function<bool(const I2cTransfer& transfer, const Hazard& hazard)>;

    explicit MasterRegisterBus(BusMaster& master, Confirm confirm = {})
        : master_(master), confirm_(std::move(confirm)) {}

    void Prepare() override { master_.Prepare(); }
    ProbeAbilities Abilities() const override { return {}; }
    ProbeResult Probe(std::uint8_t address7, ProbeMethod method) override;
    int MostPerRead() const override;
    RegisterBytes ReadRegisters(std::uint8_t dev, int first, int count) override;
    RegisterBytes ReadAt(std::uint8_t dev, const std::vector<std::uint8_t>& pointer,
                         int count) override;
    Status WriteRegister(std::uint8_t dev, std::uint8_t reg, std::uint8_t value) override;

  private:
    TransferReport Run(const I2cTransfer& transfer);
    RegisterBytes ReadOnce(std::uint8_t dev, const std::vector<std::uint8_t>& pointer, int count,
                           bool* refused);

    // The longest read the master took; learnt again when the bus changes (another adapter).
    void Follow() const;

    BusMaster& master_;
    Confirm confirm_;
    mutable std::string learntOn_;
    mutable int most_ = kLongestRead;
};

}  // namespace pcmd
