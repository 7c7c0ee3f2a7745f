/*
 * Simulates an I2C bus byte by byte, together with a register-bank slave that can sit on it. A
 * master opens with Start, passes its bytes through Send, asks ReadFault before it takes a byte
 * with Read or ReadAcking, and closes with Stop. Address picks the slave that later writes and
 * reads go to, and Release is the common way out that forgets it again. The fault settings are
 * consulted on the way and can refuse, cut off or replace a byte.
 */
#include "bus/sim/I2cBus.h"

#include <algorithm>
#include <string>
#include <utility>

#include "bus/Hex.h"
#include "bus/Registers.h"

namespace pcmd::sim {

namespace {
// Bytes the winner of an arbitration still sends after the loser dropped out, before its STOP.
constexpr int kWinnerBytesLeft = 2;
}  // namespace

// The clamp to 1..256 keeps the modulo in the pointer arithmetic from dividing by zero and lets an
// index fit the 8-bit pointer.
RegisterFileSlave::RegisterFileSlave(std::uint8_t address, std::size_t registerCount,
                                     int pointerBytes)
    : address_(address),
      pointerBytes_(std::clamp(pointerBytes, 1, 2)),
      registers_(std::clamp<std::size_t>(registerCount, 1, 256)) {}

std::shared_ptr<RegisterFileSlave> MakeSimulatorRegisterFile(std::uint8_t address) {
    auto slave = std::make_shared<RegisterFileSlave>(address);
    for (std::size_t i = 0; i < slave->RegisterCount(); ++i) {
        const auto value = static_cast<std::uint8_t>(i);
        // An address other than the target, read bit ignored, gets the descending pattern: index
        // 16 holds 0xFF - 0x10 = 0xEF.
        slave->SetRegister(i, (address & ~kReadBit) == kSimulatorTarget
                                  ? value
                                  : static_cast<std::uint8_t>(0xFF - value));
    }
    return slave;
}

bool RegisterFileSlave::Matches(std::uint8_t addressByte) const {
    return (addressByte & ~kReadBit) == (address_ & ~kReadBit);
}

// pointer_ is left alone, so a master can write the pointer, send a repeated START and read from
// that register.
void RegisterFileSlave::Begin() {
    pointerBytesSeen_ = 0;
    pointerValue_ = 0;
}

bool RegisterFileSlave::Receive(std::uint8_t byte) {
    if (pointerBytesSeen_ < pointerBytes_) {
        pointerValue_ = (pointerValue_ << 8) | byte;
        ++pointerBytesSeen_;
        // Reduced after each pointer byte: with two pointer bytes and 256 registers, 0x01 then
        // 0x23 gives 0x0123 % 256 = 0x23.
        pointer_ = static_cast<std::uint8_t>(pointerValue_ % registers_.size());
        return true;
    }
    registers_[pointer_] = byte;
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1u) % registers_.size());
    return true;
}

std::uint8_t RegisterFileSlave::Transmit() {
    const std::uint8_t value = registers_[pointer_];
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1u) % registers_.size());
    return value;
}

std::string RegisterFileSlave::Describe() const {
    return "register file at " + HexNumber(address_ & ~kReadBit, 2);
}

// Faults are held by reference, so they must outlive the bus, and a setting changed later counts
// from the next call.
I2cBus::I2cBus(const Faults& faults, EventSink sink) : faults_(faults), sink_(std::move(sink)) {}

void I2cBus::AddSlave(std::shared_ptr<I2cSlave> slave) {
    if (slave) {
        slaves_.push_back(std::move(slave));
    }
}

void I2cBus::RemoveSlave(const I2cSlave* slave) {
    // addressed_ is a raw pointer, so the transfer has to end before the erase can destroy the
    // slave.
    if (addressed_ == slave) {
        Release();
    }
    std::erase_if(slaves_, [slave](const auto& held) { return held.get() == slave; });
}

// Start does not check this itself; a master has to ask first.
bool I2cBus::HeldByOther() const {
    return faults_.busHeldBusy || otherMaster_ || SdaHeld();
}

void I2cBus::LoseArbitration(int statusReads) {
    Release();
    otherMaster_ = true;
    otherMasterLeft_ = std::max(1, statusReads);
}

void I2cBus::Tick() {
    // The count starts at 1 or more, so after LoseArbitration(6) the sixth tick frees the bus.
    if (otherMaster_ && --otherMasterLeft_ <= 0) {
        // The winner's STOP: BB follows it back to 1.
        otherMaster_ = false;
    }
}

void I2cBus::EndOtherMaster() {
    otherMaster_ = false;
}

// Lost arbitration is tested before a bus error and wins if both name the same index. Either one
// returns before the byte reaches a slave or the event sink.
I2cBus::SentByte I2cBus::Send(int index, std::uint8_t byte, bool isAddress) {
    if (faults_.lostArbitrationAtByte == index) {
        // The winner's bits differ from ours during this byte: we drop out, it goes on with
        // two bytes more of its own and then its STOP.
        LoseArbitration(kWinnerBytesLeft * faults_.statusReadsPerTransfer);
        return {ByteFault::ArbitrationLost, false};
    }
    if (faults_.busErrorAtByte == index) {
        // A misplaced START or STOP cuts the byte off and ends the transfer.
        Release();
        return {ByteFault::BusError, false};
    }
    // The refusal holds from the given index on: with 2, bytes 0 and 1 pass and byte 2 and later
    // ones are refused.
    const bool refused = (faults_.noAckFromByte && index >= *faults_.noAckFromByte) ||
                         (isAddress && (byte & kReadBit) != 0 && faults_.noAckReadAddress);
    return {ByteFault::None, isAddress ? Address(byte, refused) : Write(byte, refused)};
}

I2cBus::ByteFault I2cBus::ReadFault(int index) {
    if (faults_.lostArbitrationAtByte == index) {
        LoseArbitration(kWinnerBytesLeft * faults_.statusReadsPerTransfer);
        return ByteFault::ArbitrationLost;
    }
    if (faults_.busErrorAtByte == index) {
        Release();
        return ByteFault::BusError;
    }
    return ByteFault::None;
}

void I2cBus::Start() {
    Release();
    Emit(BusEvent{BusEvent::Kind::Start, 0, false});
}

bool I2cBus::Address(std::uint8_t byte, bool refused) {
    bool ack = false;
    // The search ends at the first match, so of two slaves sharing an address the one added
    // earlier answers, even when the byte is refused.
    for (const auto& slave : slaves_) {
        if (slave->Matches(byte)) {
            ack = !refused;
            if (ack) {
                addressed_ = slave.get();
                reading_ = (byte & kReadBit) != 0;
                addressed_->Begin();
            }
            break;
        }
    }
    // SDA held low reads as an acknowledge from everyone.
    ack = ack || (faults_.everyAddressAnswers && !refused);
    Emit(BusEvent{BusEvent::Kind::Byte, byte, ack});
    return ack;
}

bool I2cBus::Write(std::uint8_t byte, bool refused) {
    // A slave that is transmitting does not take bytes.
    const bool ack =
        (addressed_ != nullptr && !reading_ && !refused && addressed_->Receive(byte)) ||
        (faults_.everyAddressAnswers && !refused);
    Emit(BusEvent{BusEvent::Kind::Byte, byte, ack});
    return ack;
}

std::uint8_t I2cBus::Read(bool masterAck) {
    const std::uint8_t byte = ByteOnSda();
    Acknowledge(byte, masterAck);
    return byte;
}

std::uint8_t I2cBus::ReadAcking(const std::function<bool(std::uint8_t)>& ackFor) {
    const std::uint8_t byte = ByteOnSda();
    Acknowledge(byte, ackFor(byte));
    return byte;
}

std::uint8_t I2cBus::ByteOnSda() {
    // Transmit runs even if its byte is then replaced by 0x00, so the slave's pointer still moves
    // on.
    std::uint8_t byte =
        addressed_ != nullptr && reading_ ? addressed_->Transmit() : std::uint8_t{0xFF};
    if (faults_.everyAddressAnswers) {
        byte = 0x00;  // every bit reads as the low SDA
    }
    return byte;
}

void I2cBus::Acknowledge(std::uint8_t byte, bool masterAck) {
    Emit(BusEvent{BusEvent::Kind::Byte, byte, masterAck});
    if (!masterAck) {
        // The master's "no more": the slave lets go of SDA.
        reading_ = false;
        Release();
    }
}

void I2cBus::Stop() {
    // Stopped has to come before Release, which calls End and drops the pointer.
    if (addressed_ != nullptr) {
        addressed_->Stopped();
    }
    Release();
    Emit(BusEvent{BusEvent::Kind::Stop, 0, false});
}

void I2cBus::Release() {
    // Tested before reading_ is cleared below. With the fault on, the held state outlasts later
    // Release calls; with it off, the next one clears it.
    if (addressed_ != nullptr && reading_) {
        // Still sending after a byte the master acknowledged: its next bit may be a 0.
        sdaHeld_ = true;
    }
    if (!faults_.holdSdaAfterInterruptedRead) {
        sdaHeld_ = false;
    }
    if (addressed_ != nullptr) {
        addressed_->End();
    }
    addressed_ = nullptr;
    reading_ = false;
}

void I2cBus::Emit(const BusEvent& event) {
    // Calling an empty std::function would throw, so a bus without a sink just drops its events.
    if (sink_) {
        sink_(event);
    }
}

}  // namespace pcmd::sim
