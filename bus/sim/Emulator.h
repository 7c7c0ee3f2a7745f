#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/AdapterCheck.h"
#include "bus/PortLibrary.h"
#include "bus/sim/Faults.h"
#include "bus/sim/I2cBus.h"
#include "bus/sim/ParallelPort.h"
#include "bus/sim/Pcf8584.h"

namespace pcmd::sim {

// One access of a port, as the port library saw it.
struct PortAccess {
    enum class Kind : std::uint8_t { Read, Write };
    Kind kind = Kind::Read;
    std::uint32_t port = 0;
    std::uint8_t value = 0;
    bool operator==(const PortAccess&) const = default;
};

// The simulated hardware as a port library: the parallel port, the PCF8584 behind its EPP
// cycles and the I2C bus with its slaves, with a trace of the newest port accesses and bus
// events. Each trace keeps at least the newest TraceLimit() entries and never twice as many:
// a long run (the command line plays any number of messages) holds a bounded amount.
//
// Port accesses succeed only between a successful InitializeWinIo and ShutdownWinIo, with size
// 1, and only at the port's registers (see ParallelPort). A failed access is not traced and
// leaves *value untouched; it never reached the hardware, except for an unanswered EPP cycle
// failed as ppdev fails it, which still set the port's time-out bit, and for the one access
// Faults::failedAccess names when failedAccessReaches says it was carried out (it is traced).
class Emulator final : public PortLibrary {
  public:
    explicit Emulator(std::uint32_t basePort = 0x378);
    ~Emulator() override;
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    bool InitializeWinIo() override;
    void ShutdownWinIo() override;
    bool GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) override;
    bool SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) override;
    std::string Description() const override;
    bool IsOpen() const override { return initialized_; }
    // The slaves on the simulated bus, each as it describes itself, apart by commas.
    std::string SlaveList() const;
    // What the adapter check is told about this port: simulated, or no access while the
    // library is not open.
    PortDiagnostics Diagnostics() const;

    void AddSlave(std::shared_ptr<I2cSlave> slave);
    void RemoveSlave(const I2cSlave* slave) { bus_.RemoveSlave(slave); }
    Faults& GetFaults() { return faults_; }

    static constexpr std::size_t kTraceLimit = 1U << 16;

    const std::vector<PortAccess>& PortTrace() const { return portTrace_; }
    const std::vector<BusEvent>& BusTrace() const { return busTrace_; }
    void ClearTrace();
    std::size_t TraceLimit() const { return traceLimit_; }
    // Sets how many of the newest entries each trace keeps at least (1 or more).
    void SetTraceLimit(std::size_t limit);

    // The three parts, for tests and the simulator window.
    const ParallelPort& Port() const { return port_; }
    const Pcf8584& Controller() const { return controller_; }
    const I2cBus& Bus() const { return bus_; }
    // The bus itself, for another master on it (the simulated i2c-dev adapters).
    I2cBus& Bus() { return bus_; }

    // Line and register state, for tests and the simulator window.
    std::uint8_t DataLines() const { return port_.DataLines(); }
    std::uint8_t ControlRegister() const { return port_.ControlRegister(); }
    std::uint8_t EcrMode() const { return port_.EcrMode(); }     // ECR bits 7..5 (EPP: 0x80)
    bool InitializeCalled() const { return initializeCalled_; }  // whatever it returned
    int ShutdownCount() const { return shutdowns_; }
    int ControllerResets() const { return controller_.Resets(); }  // completed nInit pulses
    bool BusBusy() const { return controller_.BusBusy(); }
    std::uint8_t OwnAddress() const { return controller_.OwnAddress(); }          // S0'
    std::uint8_t ClockRegister() const { return controller_.ClockRegister(); }    // S2
    std::uint8_t VectorRegister() const { return controller_.VectorRegister(); }  // S3
    // Super-I/O, as written via 0x3F1.
    std::uint8_t ConfigRegister(std::uint8_t index) const { return port_.ConfigRegister(index); }
    bool ControllerInReset() const { return controller_.InReset(); }  // nInit is low
    bool EppTimeout() const { return port_.EppTimeout(); }            // status bit 0

  private:
    void Trace(PortAccess::Kind kind, std::uint32_t port, std::uint8_t value);
    // Whether the access just made was an EPP cycle nobody answered that the library fails,
    // as ppdev does (Faults::eppTimeoutFailsCycle).
    bool CycleFailed();
    // Counts this access and says whether it is the one Faults::failedAccess names.
    bool ChosenAccessFails();
    void Emit(const BusEvent& event);

    // Declared in the order they are built: each part holds a reference to the ones above it.
    Faults faults_;
    std::vector<PortAccess> portTrace_;
    std::vector<BusEvent> busTrace_;
    std::size_t traceLimit_ = kTraceLimit;
    I2cBus bus_;
    Pcf8584 controller_;
    ParallelPort port_;
    bool initializeCalled_ = false;
    bool initialized_ = false;
    int shutdowns_ = 0;
    // The failedAccess setting the count below runs for, and the accesses counted since.
    std::optional<int> failedAccessArmed_;
    int accessesSinceArmed_ = 0;
};

}  // namespace pcmd::sim
