#include "bus/sim/Devices.h"

#include <utility>

#include "bus/Hex.h"
#include "bus/Registers.h"

namespace pcmd::sim {

namespace {

// The sensor's triangle: sixteen steps from its base up and down again.
constexpr std::uint8_t kSensorBase = 0x30;
constexpr std::uint64_t kSensorSteps = 16;
constexpr std::uint64_t kSensorHalf = kSensorSteps / 2;
constexpr std::uint64_t kPeriodsPerSensorStep = 2;

// "Dev 90 (0x48)": the address byte and the 7-bit address.
std::string DevAndSevenBit(std::uint8_t address) {
    return "Dev " + HexDigits(address & ~kReadBit, 2) + " (" + HexNumber(address >> 1, 2) + ")";
}

DeviceClock OrSteady(DeviceClock clock) {
    return clock ? std::move(clock) : SteadyDeviceClock();
}

}  // namespace

DeviceClock SteadyDeviceClock() {
    return [] { return std::chrono::steady_clock::now(); };
}

ChangingSlave::ChangingSlave(std::uint8_t address, const Faults& faults, DeviceClock clock)
    : file_(std::make_shared<RegisterFileSlave>(address)),
      faults_(faults),
      clock_(OrSteady(std::move(clock))),
      last_(clock_()) {
    Show();
}

void ChangingSlave::Advance() {
    const auto now = clock_();
    if (faults_.changingPeriodMs <= 0) {
        last_ = now;
        return;
    }
    const std::chrono::milliseconds period(faults_.changingPeriodMs);
    const auto periods = (now - last_) / period;
    if (periods <= 0) {
        return;
    }
    ticks_ += static_cast<std::uint64_t>(periods);
    last_ += periods * period;
    Show();
}

void ChangingSlave::Show() {
    file_->SetRegister(kCounterRegister, static_cast<std::uint8_t>(ticks_ & 0xFF));
    const std::uint64_t step = (ticks_ / kPeriodsPerSensorStep) % kSensorSteps;
    const std::uint64_t rise = step <= kSensorHalf ? step : kSensorSteps - step;
    file_->SetRegister(kSensorRegister, static_cast<std::uint8_t>(kSensorBase + rise));
}

bool ChangingSlave::Matches(std::uint8_t addressByte) const {
    return file_->Matches(addressByte);
}

void ChangingSlave::Begin() {
    Advance();
    file_->Begin();
}

bool ChangingSlave::Receive(std::uint8_t byte) {
    return file_->Receive(byte);
}

std::uint8_t ChangingSlave::Transmit() {
    Advance();
    return file_->Transmit();
}

std::string ChangingSlave::Describe() const {
    return "changing registers at " + DevAndSevenBit(file_->Address());
}

EepromSlave::EepromSlave(std::uint8_t address, const Faults& faults, DeviceClock clock)
    : file_(std::make_shared<RegisterFileSlave>(address)),
      faults_(faults),
      clock_(OrSteady(std::move(clock))) {}

bool EepromSlave::Busy() const {
    return cycle_ && clock_() < cycleEnd_;
}

bool EepromSlave::Matches(std::uint8_t addressByte) const {
    // During the write cycle the chip is deaf to its own address.
    return !Busy() && file_->Matches(addressByte);
}

void EepromSlave::Begin() {
    received_ = 0;
    pending_.clear();
    file_->Begin();
}

bool EepromSlave::Receive(std::uint8_t byte) {
    // The word address goes to the pointer at once; data waits in the chip for the STOP.
    if (received_++ == 0) {
        return file_->Receive(byte);
    }
    pending_.push_back(byte);
    return true;
}

void EepromSlave::Stopped() {
    if (pending_.empty()) {
        return;
    }
    std::uint8_t at = file_->Pointer();
    for (const std::uint8_t byte : pending_) {
        file_->SetRegister(at, byte);
        at = static_cast<std::uint8_t>((at + 1u) % file_->RegisterCount());
    }
    file_->SetPointer(at);
    pending_.clear();
    // Data after the word address is programmed now: the write cycle begins.
    if (faults_.eepromWriteCycleMs > 0) {
        cycle_ = true;
        cycleEnd_ = clock_() + std::chrono::milliseconds(faults_.eepromWriteCycleMs);
    }
}

void EepromSlave::End() {
    // Without a STOP (a repeated START, the master letting go) nothing is stored.
    received_ = 0;
    pending_.clear();
    file_->End();
}

std::string EepromSlave::Describe() const {
    return "EEPROM at " + DevAndSevenBit(file_->Address()) +
           " (256 bytes of 00, stored at STOP: a repeated START drops the write)";
}

}  // namespace pcmd::sim
