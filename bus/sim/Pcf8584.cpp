#include "bus/sim/Pcf8584.h"

#include <algorithm>
#include <limits>

#include "bus/Registers.h"

namespace pcmd::sim {

namespace {
// S1 control bits the chip keeps; STA and STO are commands, PIN is status.
constexpr std::uint8_t kKeptControl = kEso | kEs1 | kEs2 | kEni | kAck;
}  // namespace

Pcf8584::Pcf8584(I2cBus& bus, const Faults& faults) : bus_(bus), faults_(faults) {}

void Pcf8584::SetNInit(bool high) {
    if (!high && !inReset_) {
        inReset_ = true;
        Reset();
    } else if (high && inReset_) {
        inReset_ = false;
        NoteSilenceKnobs();
        ++resets_;
        Reset();
    }
}

void Pcf8584::NoteSilenceKnobs() const {
    const auto note = [this](bool on, int& from) {
        if (!on) {
            from = -1;
        } else if (from < 0) {
            from = resets_;
        }
    };
    note(faults_.silentUntilSecondReset, silentUntilFrom_);
    note(faults_.silentFromSecondReset, silentFromFrom_);
}

bool Pcf8584::Answers() const {
    if (faults_.controllerAbsent || inReset_) {
        return false;
    }
    NoteSilenceKnobs();
    if (silentUntilFrom_ >= 0 && resets_ - silentUntilFrom_ < 2) {
        return false;
    }
    return !(silentFromFrom_ >= 0 && resets_ - silentFromFrom_ >= 2);
}

bool Pcf8584::EppWrite(bool address, std::uint8_t value) {
    if (!Answers()) {
        return false;
    }
    if (address) {
        WriteControl(value);
    } else {
        WriteData(value);
    }
    return true;
}

bool Pcf8584::EppRead(bool address, std::uint8_t* value) {
    if (!Answers()) {
        return false;
    }
    *value = address ? ReadStatus() : ReadData();
    return true;
}

bool Pcf8584::Eso() const {
    return (s1_ & kEso) != 0;
}

// The state after a reset: all registers cleared, serial interface off, bus let go.
void Pcf8584::Reset() {
    Release();
    s0Shift_ = s0Buffer_ = s0Own_ = s2_ = s3_ = s1_ = 0;
    pin_ = true;
    lrb_ = lab_ = ber_ = false;
}

std::uint8_t Pcf8584::ReadStatus() {
    bus_.Tick();
    if (pendingReads_ > 0 && --pendingReads_ == 0) {
        EndTransfer();
    }
    const std::uint8_t pin = pin_ ? kStatusPin : 0;
    if (!Eso()) {
        // With the serial interface off S1 reads back as the control register.
        return pin | s1_;
    }
    std::uint8_t status = pin;
    if (lrb_) {
        status |= kStatusLrb;
    }
    if (ber_) {
        status |= kStatusBer;
    }
    if (lab_) {
        status |= kStatusLab;
    }
    if (!BusBusy()) {
        status |= kStatusBb;
    }
    return status;
}

void Pcf8584::WriteControl(std::uint8_t value) {
    s1_ = value & kKeptControl;
    lab_ = ber_ = false;
    if ((value & kPin) != 0) {
        pin_ = true;
    }
    if (!Eso()) {
        // Serial interface off: the chip lets go of SDA and SCL, ending its transfer.
        Release();
        return;
    }
    const bool sta = (value & kSta) != 0;
    if ((value & kSto) != 0) {
        // STO alone is a NOP unless this controller is master. STA with STO in master mode
        // chains: a STOP, then a START whose address is the next S0 write, as after a
        // repeated START; the bus stays taken.
        if (master_) {
            Stop();
            if (sta && !bus_.HeldByOther()) {
                Start(false);
            }
        }
    } else if (sta && !bus_.HeldByOther()) {
        // A first START sends the address already in S0; a repeated START waits for the
        // address to be written.
        Start(!master_);
    }
}

std::uint8_t* Pcf8584::DataRegister() {
    if (!Eso()) {
        if ((s1_ & kEs1) != 0) {
            return &s2_;
        }
        return (s1_ & kEs2) != 0 ? &s3_ : &s0Own_;
    }
    if ((s1_ & kEs1) != 0) {
        return nullptr;  // long-distance mode: data cycles reach S0 whatever ES2 is
    }
    return (s1_ & kEs2) != 0 ? &s3_ : nullptr;  // nullptr: S0
}

void Pcf8584::WriteData(std::uint8_t value) {
    if (std::uint8_t* reg = DataRegister()) {
        *reg = value;
        return;
    }
    s0Shift_ = value;
    if (!faults_.s0ReadBuffer) {
        s0Buffer_ = value;
    }
    if (!master_ || receiving_) {
        return;
    }
    if (pendingReads_ > 0) {
        // The byte before is still being shifted out (PIN = 1). S0 is the only transmit
        // register, so this write starts no byte of its own.
        ++s0WritesWhileBusy_;
        return;
    }
    Send(value, awaitingAddress_);
    awaitingAddress_ = false;
}

std::uint8_t Pcf8584::ReadData() {
    if (std::uint8_t* reg = DataRegister()) {
        return *reg;
    }
    const std::uint8_t value = s0Buffer_;
    if (master_ && receiving_ && pendingReads_ == 0) {
        Receive();
    }
    return value;
}

void Pcf8584::Release() {
    bus_.Release();
    master_ = receiving_ = awaitingAddress_ = false;
    pendingReads_ = 0;
}

void Pcf8584::Start(bool addressInS0) {
    bus_.Start();
    master_ = true;
    receiving_ = false;
    byteIndex_ = 0;
    received_ = 0;
    awaitingAddress_ = !addressInS0;
    if (addressInS0) {
        Send(s0Shift_, true);
    }
}

void Pcf8584::Stop() {
    master_ = receiving_ = awaitingAddress_ = false;
    pendingReads_ = 0;
    bus_.Stop();
}

void Pcf8584::Send(std::uint8_t byte, bool isAddress) {
    const I2cBus::SentByte sent = bus_.Send(byteIndex_, byte, isAddress);
    switch (sent.fault) {
        case I2cBus::ByteFault::ArbitrationLost:
            master_ = receiving_ = false;
            BeginTransfer(byte, false, Outcome::LostArbitration);
            return;
        case I2cBus::ByteFault::BusError:
            master_ = receiving_ = false;
            BeginTransfer(byte, false, Outcome::BusError);
            return;
        case I2cBus::ByteFault::None:
            break;
    }
    receiving_ = isAddress && sent.ack && (byte & kReadBit) != 0;
    BeginTransfer(byte, sent.ack, Outcome::Done);
}

void Pcf8584::Receive() {
    const bool ack = (s1_ & kAck) != 0;
    const int received = received_++;
    switch (bus_.ReadFault(byteIndex_)) {
        case I2cBus::ByteFault::ArbitrationLost:
            master_ = receiving_ = false;
            BeginTransfer(0xFF, false, Outcome::LostArbitration);
            return;
        case I2cBus::ByteFault::BusError:
            master_ = receiving_ = false;
            BeginTransfer(0xFF, false, Outcome::BusError);
            return;
        case I2cBus::ByteFault::None:
            break;
    }
    BeginTransfer(bus_.Read(ack), ack, Outcome::Done);
    if (faults_.stuckReadByte == received) {
        // The slave holds SCL low: the byte never ends while the transfer lasts.
        pendingReads_ = std::numeric_limits<int>::max();
    }
}

void Pcf8584::BeginTransfer(std::uint8_t byte, bool ack, Outcome outcome) {
    const bool slow = faults_.slowByte == byteIndex_;
    ++byteIndex_;
    pin_ = true;
    pendingReads_ =
        std::max(1, slow ? faults_.slowByteStatusReads : faults_.statusReadsPerTransfer);
    pendingByte_ = byte;
    pendingAck_ = ack;
    pendingOutcome_ = outcome;
}

void Pcf8584::EndTransfer() {
    pin_ = false;
    switch (pendingOutcome_) {
        case Outcome::Done:
            lrb_ = !pendingAck_;
            s0Buffer_ = pendingByte_;
            break;
        case Outcome::LostArbitration:
            lrb_ = false;
            lab_ = true;
            break;
        case Outcome::BusError:
            lrb_ = false;
            ber_ = true;
            break;
    }
}

}  // namespace pcmd::sim
