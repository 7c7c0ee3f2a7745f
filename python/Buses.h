#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bus/BusMaster.h"
#include "bus/I2cTransfer.h"
#include "bus/PerformanceCounter.h"
#include "bus/TransferReport.h"
#include "bus/sim/Chips.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "bus/sim/SimulatorSlaves.h"
#include "commands/BusLog.h"

// The buses the Python module opens, and what one SMBus call asks of them: the call as the
// transfer the command line makes for it, its failure as the errno the kernel's fault codes give.
// Nothing here knows Python; the bindings translate.
namespace pcmd::python {

// Which exception a failure raises; each keeps its errno.
enum class Fault : std::uint8_t {
    NotAcknowledged,  // ENXIO (address) or EREMOTEIO (a byte after it)
    ArbitrationLost,  // EAGAIN
    TimedOut,         // ETIMEDOUT: a byte's wait, or the wait for the bus to be this call's
    BusBusy,          // EBUSY: the bus never became free, or a kernel driver holds the address
    BusError,         // EIO: a misplaced START or STOP
    NotSupported,     // EOPNOTSUPP: the adapter cannot put this on its bus
    NeedsForce,       // EPERM: kept off the bus by a safety rule unless forced
    NoPortAccess,     // EACCES: the port library gives no access
    AdapterError,     // whatever else the adapter or its driver reports
    Invalid,          // EINVAL: an argument the bus cannot take (an address above 0x7F)
    BadPec,           // EBADMSG: the packet error code read does not match the bytes
    NoSuchBus,        // ENOENT: no such adapter or port
};

class CallError : public std::runtime_error {
  public:
    CallError(Fault fault, int error, const std::string& text)
        : std::runtime_error(text), fault_(fault), error_(error) {}
    Fault GetFault() const { return fault_; }
    int Error() const { return error_; }

  private:
    Fault fault_;
    int error_;
};

// Why a transfer did not go as meant, or nothing when it went out whole with STOP.
std::optional<CallError> FailureOf(const TransferReport& report);

// The simulator's time: the steady clock, or a manual one that moves only when the bus waits
// (a pause, the reset pulse, a wait for a byte) or when it is advanced by hand.
class SimClock {
  public:
    explicit SimClock(bool manual);
    bool Manual() const { return manual_; }
    std::chrono::steady_clock::time_point Now() const;
    // Time since the simulator started.
    std::chrono::nanoseconds Elapsed() const { return Now() - start_; }
    // Lets the time pass: sleeps on the steady clock, moves the manual one on.
    void Sleep(std::chrono::nanoseconds time);
    // Moves the manual clock on; false on the steady clock, which cannot be moved.
    bool Advance(std::chrono::nanoseconds time);

  private:
    bool manual_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds moved_{0};
};

// A chip model on the simulated bus: its kind as sim::ChipKinds() names it, its address byte.
struct ChipPlace {
    std::string kind;
    std::uint8_t dev = 0;
};

// The simulated hardware: the emulator with the simulator's slaves, its i2c-dev adapters, its
// clock and the lock every bus and control of it takes.
class Simulator {
  public:
    // chips: the chip models besides the fixed slaves; nothing for one of every kind at its
    // default address. Throws std::invalid_argument for an unknown kind.
    Simulator(bool manualClock, const std::optional<std::vector<ChipPlace>>& chips = std::nullopt);
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    std::timed_mutex& Lock() { return lock_; }
    sim::Emulator& Emulator() { return emulator_; }
    sim::SimI2cDev& I2cSys() { return i2cSys_; }
    SimClock& Clock() { return clock_; }
    PerformanceCounter& Counter() { return *counter_; }
    // The chip models on the bus (the caller holds the lock: the bench may move them).
    const std::vector<std::shared_ptr<sim::Chip>>& Chips() const { return chips_; }

    // The port library is opened for the first bus on the PCF8584 and closed after the last.
    bool OpenPorts();
    void ClosePorts();

  private:
    std::timed_mutex lock_;
    SimClock clock_;
    std::unique_ptr<PerformanceCounter> counter_;
    sim::Emulator emulator_;
    sim::SimulatorSlaves slaves_;
    sim::SimI2cDev i2cSys_{emulator_};
    std::vector<std::shared_ptr<sim::Chip>> chips_;
    int portUsers_ = 0;
};

// The simulator SMBus("sim") and the other string forms of "sim" use: one for the process, as a
// machine has one set of buses.
std::shared_ptr<Simulator> DefaultSimulator();

// SMBus packet error checking as the kernel does it over plain I2C: a CRC-8 (x^8 + x^2 + x + 1)
// over every byte on the wire, the address bytes included.
std::uint8_t SmbusPec(std::uint8_t crc, std::span<const std::uint8_t> bytes);
// The transfer with its packet error code: a write's code byte after its last byte, or one
// byte more read after a read's last.
I2cTransfer WithPec(const I2cTransfer& transfer);
// The bytes a transfer with its code read, without the code, or why the code does not match.
std::vector<std::uint8_t> CheckPec(const I2cTransfer& sent, const TransferReport& report);

// smbus2's function bits (linux/i2c.h's I2C_FUNC_*) of what this module can do on a bus.
unsigned long PcfFunctions();
unsigned long I2cDevFunctions(unsigned long adapterFunctions);

// The bus log's reports as they came, the newest BusLog::kMaxRows of them, made into rows only
// when they are read: a call pays for a copy of its report into a slot whose buffers the
// report before it left, not for the row's texts.
class ReportLog {
  public:
    void Add(const BusReport& report);
    std::size_t Size() const { return size_; }
    BusLogRow Row(std::size_t index) const;
    // Every row, as the bus log holds them, for its text and CSV forms.
    BusLog Rows() const;
    void Clear() { first_ = size_ = 0; }

  private:
    struct Entry {
        std::chrono::system_clock::time_point time;
        BusReport report;
    };
    const Entry& At(std::size_t index) const { return ring_[(first_ + index) % ring_.size()]; }

    std::vector<Entry> ring_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

// One open bus: a master on the simulator or on the machine, its bus log, and the lock its
// calls take (the simulator's, shared with its controls).
class OpenBus {
  public:
    // master lives as long as keep, which holds whatever it needs; closed runs when the bus is
    // closed, under its lock.
    OpenBus(std::shared_ptr<Simulator> simulator, std::shared_ptr<std::timed_mutex> lock,
            std::shared_ptr<void> keep, BusMaster& master, unsigned long functions,
            std::function<void()> closed = {});
    ~OpenBus();
    OpenBus(const OpenBus&) = delete;
    OpenBus& operator=(const OpenBus&) = delete;

    // "PCF8584 at 0x378", "i2c-1".
    std::string Name() const { return master_.Name(); }
    unsigned long Functions() const { return functions_; }
    std::timed_mutex& Lock() { return *lock_; }
    ReportLog& Log() { return log_; }
    BusMaster& Master() { return master_; }
    // The simulator behind the bus, or nothing for a real one.
    const std::shared_ptr<Simulator>& Simulated() const { return simulator_; }
    // Whether a call on the bus never waits on the wall clock, so that it may keep the GIL: an
    // i2c-dev adapter of a simulator on the manual clock, whose pauses only move that clock on.
    bool NeverWaits() const { return neverWaits_; }
    void SetNeverWaits(bool never) { neverWaits_ = never; }
    // The master's preparation and the transfer, as the command line's read and transfer do;
    // the caller holds the lock.
    TransferReport Run(const I2cTransfer& transfer, bool force);
    // What the master reports to: the bus log.
    BusObserver Observer() {
        return [this](const BusReport& report) { log_.Add(report); };
    }

  private:
    std::shared_ptr<Simulator> simulator_;
    std::shared_ptr<std::timed_mutex> lock_;
    std::shared_ptr<void> keep_;
    BusMaster& master_;
    unsigned long functions_;
    std::function<void()> closed_;
    bool neverWaits_ = false;
    ReportLog log_;
};

// Opens the bus a name gives: "sim" (the PCF8584 of the simulator), "sim:i2c:N" (its i2c-dev
// adapters), "/dev/i2c-N" or "i2c:N" (the machine's adapter), "ppdev:/dev/parportN", "ppdev" or
// "auto" (the PCF8584 through ppdev). "raw" is refused: raw port I/O would need a capability on
// the interpreter. Throws CallError (an OSError) when the bus cannot be opened, and
// std::invalid_argument for a name that is none of these.
std::unique_ptr<OpenBus> OpenNamedBus(std::string_view name,
                                      const std::shared_ptr<Simulator>& simulator);
// Opens /dev/i2c-N of the machine.
std::unique_ptr<OpenBus> OpenI2cNumber(int number);

// Why raw port I/O is not offered, for the error and the documentation.
inline constexpr std::string_view kNoRawPortIo =
    "raw port I/O is not offered from Python: it would need CAP_SYS_RAWIO on the interpreter; "
    "use \"ppdev:/dev/parportN\" (group lp) or an i2c-dev adapter (group i2c)";

}  // namespace pcmd::python
