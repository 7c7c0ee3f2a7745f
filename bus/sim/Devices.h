#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/sim/Faults.h"
#include "bus/sim/I2cBus.h"

// Simulated devices that do more than hold registers: one whose registers change by
// themselves, and an EEPROM that is busy for its write cycle after each write.
namespace pcmd::sim {

// Where the devices take the time from; tests step it by hand.
using DeviceClock = std::function<std::chrono::steady_clock::time_point()>;
DeviceClock SteadyDeviceClock();

// Register numbers of the changing device.
inline constexpr std::uint8_t kCounterRegister = 0x00;  // goes up by one every period
inline constexpr std::uint8_t kSensorRegister = 0x01;   // a reading that drifts up and down

// A register file whose counter register goes up by one every Faults::changingPeriodMs
// (wrapping at 256) and whose sensor register follows a slow triangle, one step every second
// period; the other registers hold what is written to them. 0 ms stops both.
class ChangingSlave final : public I2cSlave {
  public:
    ChangingSlave(std::uint8_t address, const Faults& faults, DeviceClock clock = {});

    bool Matches(std::uint8_t addressByte) const override;
    void Begin() override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Transmit() override;
    void End() override { file_->End(); }
    std::string Describe() const override;

    // The registers, for the fault bench (its address can be moved there too).
    const std::shared_ptr<RegisterFileSlave>& File() const { return file_; }
    // Periods gone by so far.
    std::uint64_t Ticks() const { return ticks_; }
    // Brings the changing registers up to the clock.
    void Advance();

  private:
    void Show();

    std::shared_ptr<RegisterFileSlave> file_;
    const Faults& faults_;
    DeviceClock clock_;
    std::chrono::steady_clock::time_point last_;
    std::uint64_t ticks_ = 0;
};

// A serial EEPROM of 256 bytes: a write of the word address and data bytes is stored at STOP
// and starts the write cycle, Faults::eepromWriteCycleMs long, during which the chip does not
// acknowledge its address in either direction (so a master polls it until it answers). A write
// of the word address alone (before a read) starts no cycle; a repeated START before the STOP
// ends the write without storing its data, keeping the word address for the read after it.
class EepromSlave final : public I2cSlave {
  public:
    EepromSlave(std::uint8_t address, const Faults& faults, DeviceClock clock = {});

    bool Matches(std::uint8_t addressByte) const override;
    void Begin() override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Transmit() override { return file_->Transmit(); }
    void Stopped() override;
    void End() override;
    std::string Describe() const override;

    const std::shared_ptr<RegisterFileSlave>& File() const { return file_; }
    // Whether the write cycle of the last write is still under way.
    bool Busy() const;

  private:
    std::shared_ptr<RegisterFileSlave> file_;
    const Faults& faults_;
    DeviceClock clock_;
    int received_ = 0;                   // bytes of the transfer under way, word address included
    std::vector<std::uint8_t> pending_;  // data bytes written, stored only at STOP
    bool cycle_ = false;
    std::chrono::steady_clock::time_point cycleEnd_;
};

}  // namespace pcmd::sim
