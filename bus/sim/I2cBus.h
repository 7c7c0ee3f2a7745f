#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/sim/Faults.h"

namespace pcmd::sim {

// One event on the I2C bus.
struct BusEvent {
    enum class Kind : std::uint8_t { Start, Byte, Stop };
    Kind kind = Kind::Start;
    std::uint8_t value = 0;     // Byte: the byte on the bus
    bool acknowledged = false;  // Byte: whether a receiver pulled SDA low in the ninth clock
    bool operator==(const BusEvent&) const = default;
};

// A device on the I2C bus, addressed by the master.
class I2cSlave {
  public:
    virtual ~I2cSlave() = default;
    // Whether the slave answers to this address byte (bit 0 is the read/write bit).
    virtual bool Matches(std::uint8_t addressByte) const = 0;
    // START followed by this slave's address, in either direction.
    virtual void Begin() {}
    // A byte written to the slave after its address; returns its acknowledge.
    virtual bool Receive(std::uint8_t byte) = 0;
    // The next byte the slave sends after its address in the read direction; a slave that has
    // nothing to say leaves SDA released: 0xFF.
    virtual std::uint8_t Transmit() { return 0xFF; }
    // STOP, a new START, or the controller letting go of the bus ends the transfer.
    virtual void End() {}
    // The transfer ends with a STOP (End follows): only then do some chips act on a write.
    virtual void Stopped() {}
    // A few words for the port description, e.g. "register file at 0xA0".
    virtual std::string Describe() const { return "I2C slave"; }
};

// A slave with a bank of registers: the first byte after the address sets the register
// pointer (modulo the register count), every further byte is stored at the pointer, which then
// moves on by one and wraps at the register count. Read from, it sends the register at the
// pointer and moves the pointer on the same way. address is the address byte (bit 0 ignored);
// registerCount is kept within 1..256. With pointerBytes 2 (a larger EEPROM's way) the first two
// bytes set the pointer, high byte first. Every register starts at 0.
class RegisterFileSlave final : public I2cSlave {
  public:
    explicit RegisterFileSlave(std::uint8_t address, std::size_t registerCount = 256,
                               int pointerBytes = 1);

    bool Matches(std::uint8_t addressByte) const override;
    void Begin() override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Transmit() override;
    std::string Describe() const override;

    std::uint8_t Address() const { return address_; }
    // Moves the slave to another address byte; the simulator's bench lets the user do that.
    void SetAddress(std::uint8_t address) { address_ = address; }
    std::uint8_t Pointer() const { return pointer_; }
    void SetPointer(std::uint8_t pointer) {
        pointer_ = static_cast<std::uint8_t>(pointer % registers_.size());
    }
    std::size_t RegisterCount() const { return registers_.size(); }
    std::uint8_t Register(std::size_t index) const { return registers_.at(index); }
    // A register changed by the device itself, not over the bus.
    void SetRegister(std::size_t index, std::uint8_t value) { registers_.at(index) = value; }

  private:
    std::uint8_t address_;
    int pointerBytes_;
    std::uint8_t pointer_ = 0;
    int pointerBytesSeen_ = 0;  // of the pointer bytes, since the address
    unsigned pointerValue_ = 0;
    std::vector<std::uint8_t> registers_;
};

// The register files of the simulator program, with their start contents: at Dev A0 each
// register holds its own number (register 10 holds 10), at Dev 40 its number subtracted from
// FF (register 10 holds EF).
std::shared_ptr<RegisterFileSlave> MakeSimulatorRegisterFile(std::uint8_t address);
inline constexpr std::uint8_t kSimulatorTarget = 0xA0;
inline constexpr std::uint8_t kSimulatorSecond = 0x40;

// The two wires with their slaves, and anything else that holds them. Each START, byte and
// STOP a master puts on the bus goes to the event sink.
class I2cBus {
  public:
    using EventSink = std::function<void(const BusEvent&)>;
    I2cBus(const Faults& faults, EventSink sink);

    void AddSlave(std::shared_ptr<I2cSlave> slave);
    // Takes the slave off the bus (a transfer it is in ends first).
    void RemoveSlave(const I2cSlave* slave);
    const std::vector<std::shared_ptr<I2cSlave>>& Slaves() const { return slaves_; }

    // Another master holds the bus: no START can be had.
    bool HeldByOther() const;
    // This master lost the arbitration: it lets go, and the winner goes on with its message
    // for the next statusReads bus ticks, then sends its STOP, which frees the bus; the
    // loser's own reset does not end it.
    void LoseArbitration(int statusReads);
    // One tick of bus time, as the loser's controller reads its status while the winner runs.
    void Tick();
    // The winner's message is over at once (an i2c-dev adapter reports only after it).
    void EndOtherMaster();

    // What the fault knobs make of one byte a master sends.
    enum class ByteFault : std::uint8_t {
        None,             // the byte went out; ack says whether it was acknowledged
        ArbitrationLost,  // another master won during the byte and holds the bus
        BusError,         // a misplaced START or STOP cut the byte off
    };
    struct SentByte {
        ByteFault fault = ByteFault::None;
        bool ack = false;
    };
    // Byte index of a master's message (0: the first after a START), the address byte or one
    // after it, with the fault knobs for that index applied: lost arbitration, bus error, no
    // acknowledge from a byte on.
    // A read address is refused too while the slaves take no read (Faults::noAckReadAddress).
    SentByte Send(int index, std::uint8_t byte, bool isAddress);
    // The fault knobs for byte index when it is one the slave sends: lost arbitration or bus
    // error, applied as for a byte sent; None when the byte is to be read.
    ByteFault ReadFault(int index);

    // START (or repeated START): ends the transfer of the slave addressed before.
    void Start();
    // The address byte after a START; returns the acknowledge. refused: no slave may answer.
    bool Address(std::uint8_t byte, bool refused);
    // A byte after the address in the write direction; returns the acknowledge.
    bool Write(std::uint8_t byte, bool refused);
    // A byte the addressed slave sends in the read direction (0xFF when none does), and the
    // master's acknowledge of it; without one the slave's transfer ends.
    std::uint8_t Read(bool masterAck);
    // The same, the master deciding its acknowledge from the byte, as a master that clocks the
    // bits itself can (the count byte of a block read).
    std::uint8_t ReadAcking(const std::function<bool(std::uint8_t)>& masterAck);
    // STOP: ends the transfer.
    void Stop();
    // The master lets go of SDA and SCL without a STOP on the bus: the transfer ends.
    void Release();
    // A slave cut off while sending holds SDA low (Faults::holdSdaAfterInterruptedRead).
    bool SdaHeld() const { return sdaHeld_ && faults_.holdSdaAfterInterruptedRead; }

  private:
    // A read byte: what the addressed slave sends, as the master samples it; then the master's
    // acknowledge (or not) of it.
    std::uint8_t ByteOnSda();
    void Acknowledge(std::uint8_t byte, bool masterAck);
    void Emit(const BusEvent& event);

    const Faults& faults_;
    EventSink sink_;
    std::vector<std::shared_ptr<I2cSlave>> slaves_;
    I2cSlave* addressed_ = nullptr;
    bool reading_ = false;      // the addressed slave transmits
    bool otherMaster_ = false;  // the winner of a lost arbitration holds the bus
    int otherMasterLeft_ = 0;   // ticks until the winner's STOP
    bool sdaHeld_ = false;      // a slave was cut off while it sent
};

}  // namespace pcmd::sim
