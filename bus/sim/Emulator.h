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
    // STOP, or a new START, ends the transfer.
    virtual void End() {}
};

// A slave with a bank of registers: the first byte after the address sets the register
// pointer, every further byte is stored at the pointer, which then moves on by one.
class RegisterFileSlave final : public I2cSlave {
public:
    explicit RegisterFileSlave(std::uint8_t address, std::size_t registerCount = 256);

    bool Matches(std::uint8_t addressByte) const override;
    void Begin() override;
    bool Receive(std::uint8_t byte) override;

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

// Ways the simulated hardware can misbehave.
struct Faults {
    bool libraryUnavailable = false;      // InitializeWinIo fails; port accesses fail
    bool controllerAbsent = false;        // no PCF8584 behind the port: EPP reads float high
    bool silentUntilSecondReset = false;  // the controller ignores the bus until its second reset
    bool busHeldBusy = false;             // another master holds the bus: BB stays 0
    std::optional<int> noAckFromByte;     // no acknowledge from byte k on; 0 is the address byte
    int statusReadsPerTransfer = 1;       // status reads that still show PIN = 1 after each byte
};

// The parallel port at a base address with its ECR and EPP cycles, the Super-I/O index/data
// pair, a PCF8584 behind the EPP address and data registers, and an I2C bus of slaves.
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
    std::uint8_t EcrMode() const;  // bits 7..5 of the ECR
    bool InitializeCalled() const;
    int ShutdownCount() const;
    int ControllerResets() const;  // completed nInit pulses
    bool BusBusy() const;
    std::uint8_t OwnAddress() const;  // S0'
    std::uint8_t ClockRegister() const;  // S2

private:
    struct State;
    std::unique_ptr<State> state_;
    Faults faults_;
    std::vector<PortAccess> portTrace_;
    std::vector<BusEvent> busTrace_;
};

}  // namespace pcmd::sim
