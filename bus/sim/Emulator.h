#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/PortLibrary.h"

namespace pcmd::sim {

// One access of a port, as the port library saw it.
struct PortAccess {
    enum class Kind : std::uint8_t { Read, Write };
    Kind kind = Kind::Read;
    std::uint32_t port = 0;
    std::uint8_t value = 0;
    bool operator==(const PortAccess&) const = default;
};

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
    // START followed by this slave's address in the write direction.
    virtual void Begin() {}
    // A byte written to the slave after its address; returns its acknowledge.
    virtual bool Receive(std::uint8_t byte) = 0;
    // STOP, a new START, or the controller letting go of the bus ends the transfer.
    virtual void End() {}
    // A few words for the port description, e.g. "register file at 0xA0".
    virtual std::string Describe() const { return "I2C slave"; }
};

// A slave with a bank of registers: the first byte after the address sets the register
// pointer (modulo the register count), every further byte is stored at the pointer, which then
// moves on by one and wraps at the register count. address is the address byte (bit 0 ignored);
// registerCount is kept within 1..256.
class RegisterFileSlave final : public I2cSlave {
  public:
    explicit RegisterFileSlave(std::uint8_t address, std::size_t registerCount = 256);

    bool Matches(std::uint8_t addressByte) const override;
    void Begin() override;
    bool Receive(std::uint8_t byte) override;
    std::string Describe() const override;

    std::uint8_t Address() const { return address_; }
    std::uint8_t Pointer() const { return pointer_; }
    std::size_t RegisterCount() const { return registers_.size(); }
    std::uint8_t Register(std::size_t index) const { return registers_.at(index); }

  private:
    std::uint8_t address_;
    std::uint8_t pointer_ = 0;
    bool pointerSet_ = false;
    std::vector<std::uint8_t> registers_;
};

// Ways the simulated hardware can misbehave. A silent controller behaves like an absent one:
// its EPP cycles are lost and reads float high (0xFF).
struct Faults {
    bool libraryUnavailable = false;      // InitializeWinIo fails; port accesses fail
    bool controllerAbsent = false;        // no PCF8584 behind the port: EPP reads float high
    bool silentUntilSecondReset = false;  // the controller ignores the bus until its second reset
    bool silentFromSecondReset = false;   // answers after its first reset, silent from the second
    bool busHeldBusy = false;             // another master holds the bus: BB stays 0, no START
    std::optional<int> noAckFromByte;     // no acknowledge from byte k on; 0 is the address byte
    // Status reads of S1 it takes a byte to go out: the first m - 1 reads after the byte was
    // started still show PIN = 1, the m-th shows PIN = 0 (so with 1 the first read already
    // does). Values below 1 count as 1.
    int statusReadsPerTransfer = 1;
};

// The parallel port at a base address with its ECR and EPP cycles, the Super-I/O index/data
// pair, a PCF8584 behind the EPP address and data registers, and an I2C bus of slaves.
//
// Port accesses succeed only between a successful InitializeWinIo and ShutdownWinIo, with size
// 1, and only at base+0..7, base+0x400..0x402 and 0x3F0..0x3F1, like the real back ends. A failed
// access never reached the hardware: it is not traced and leaves *value untouched.
// At power-on the control register holds 0x0C (nInit high), the ECR standard mode, and the
// controller is in its reset state with no completed pulse. The data register reads back the
// lines, the control register what was written, the status register an idle printer port
// (0xDE), the ECR its value with the FIFO-empty bit, base+5..7 0xFF and the ECP configuration
// registers an 8-bit ISA port; writes to those last two reach nothing.
// The controller is held in reset while nInit (control bit 2) is 0 and leaves reset on its
// rising edge, with every register cleared and S1 reading PIN and BB (0x81) while the bus is
// free; until ESO is set S1 shows only PIN and BB. EPP address (base+3) and data (base+4) cycles
// reach it only while the ECR mode is EPP; otherwise their writes are lost and their reads give
// 0xFF. An EPP cycle leaves its byte on the data lines.
// Data cycles reach S0' (ESO = 0), S2 (ESO = 0, ES1), S3 (ES2) or S0 (ESO = 1). A write to S1
// with ESO = 0, or a reset, lets go of the bus and ends an open transfer without a STOP on it.
// START (STA with ESO, bus free) sends the address already in S0; a START while this
// controller holds the bus is a repeated START, whose address is the next S0 write. Bytes are
// traced on the bus when they are started, with the acknowledge the receiver will give; a
// byte that gets no acknowledge from a fault is not handed to the slave. Only the write
// direction is modelled: a read address is acknowledged by its slave, later bytes are not.
class Emulator final : public PortLibrary {
  public:
    explicit Emulator(std::uint32_t basePort = 0x378);
    ~Emulator() override;

    bool InitializeWinIo() override;
    void ShutdownWinIo() override;
    bool GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) override;
    bool SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) override;
    std::string Description() const override;

    void AddSlave(std::shared_ptr<I2cSlave> slave);
    Faults& GetFaults() { return faults_; }

    const std::vector<PortAccess>& PortTrace() const { return portTrace_; }
    const std::vector<BusEvent>& BusTrace() const { return busTrace_; }
    void ClearTrace();
    // Called after every bus event, e.g. to refresh a window that shows the traffic.
    void SetBusObserver(std::function<void(const BusEvent&)> observer);

    // Line and register state, for tests and the simulator window.
    std::uint8_t DataLines() const;
    std::uint8_t ControlRegister() const;
    std::uint8_t EcrMode() const;   // the ECR masked to its mode field, bits 7..5 (EPP: 0x80)
    bool InitializeCalled() const;  // InitializeWinIo has been called, whatever it returned
    int ShutdownCount() const;
    int ControllerResets() const;  // completed nInit pulses
    bool BusBusy() const;
    std::uint8_t OwnAddress() const;                        // S0'
    std::uint8_t ClockRegister() const;                     // S2
    std::uint8_t VectorRegister() const;                    // S3
    std::uint8_t ConfigRegister(std::uint8_t index) const;  // Super-I/O, as written via 0x3F1
    bool ControllerInReset() const;                         // nInit is low

  private:
    void Trace(PortAccess::Kind kind, std::uint32_t port, std::uint8_t value);
    void Emit(const BusEvent& event);
    struct State;
    std::unique_ptr<State> state_;
    Faults faults_;
    std::vector<PortAccess> portTrace_;
    std::vector<BusEvent> busTrace_;
    std::function<void(const BusEvent&)> observer_;
};

}  // namespace pcmd::sim
