#pragma once

// What the binding files of the packet_command module share: the exception classes, the bus
// lock taken with the GIL released, argument checks, and the objects Python holds.
#include <linux/i2c.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus/I2cTransfer.h"
#include "bus/TransferReport.h"
#include "commands/BusScan.h"
#include "commands/RegisterDump.h"
#include "commands/ScriptRunner.h"
#include "python/Buses.h"

namespace pcmd::python {

namespace py = pybind11;

// smbus2's limit for the block calls, the SMBus block's.
constexpr std::size_t kBlockMax = 32;
constexpr int kLastAddress7 = 0x7F;
constexpr unsigned kI2cMsgRead = I2C_M_RD;

// The exception classes, made once when the module is imported.
struct Exceptions {
    py::object base;
    py::object nack;
    py::object arbitration;
    py::object timeout;
    py::object busy;
    py::object busError;
    py::object unsupported;
    py::object needsForce;
    py::object noAccess;
    py::object adapter;
    py::object invalid;
    py::object badPec;
    py::object noSuchBus;
    py::object script;

    const py::object& Of(Fault fault) const {
        switch (fault) {
            case Fault::NotAcknowledged:
                return nack;
            case Fault::ArbitrationLost:
                return arbitration;
            case Fault::TimedOut:
                return timeout;
            case Fault::BusBusy:
                return busy;
            case Fault::BusError:
                return busError;
            case Fault::NotSupported:
                return unsupported;
            case Fault::NeedsForce:
                return needsForce;
            case Fault::NoPortAccess:
                return noAccess;
            case Fault::Invalid:
                return invalid;
            case Fault::BadPec:
                return badPec;
            case Fault::NoSuchBus:
                return noSuchBus;
            case Fault::AdapterError:
                break;
        }
        return adapter;
    }
};

Exceptions& Classes();

// The exception a failure raises, made but not raised.
py::object ExceptionOf(const CallError& error);

// Runs work with the GIL released and the bus's lock held; the lock is waited for at most
// timeout seconds when one is given. Work that never waits (a simulator on its manual clock,
// whose pauses only move that clock on) keeps the GIL when the lock is free at once: releasing
// and taking it back would cost more than the work, and no other thread could use the time.
template <class Work>
auto Locked(std::timed_mutex& lock, std::optional<double> timeout, Work&& work,
            bool neverWaits = false) {
    if (timeout && *timeout < 0) {
        throw std::invalid_argument("timeout must not be negative");
    }
    if (neverWaits) {
        std::unique_lock hold(lock, std::try_to_lock);
        if (hold.owns_lock()) {
            return work();
        }
    }
    py::gil_scoped_release released;
    std::unique_lock hold(lock, std::defer_lock);
    if (timeout) {
        if (!hold.try_lock_for(std::chrono::duration<double>(*timeout))) {
            throw CallError(Fault::TimedOut, ETIMEDOUT,
                            "the bus stayed in use by another call for the whole time-out");
        }
    } else {
        hold.lock();
    }
    return work();
}

// A byte, a 16-bit word, a block's length (at most 32) and a 7-bit address, or the error
// smbus2 users expect for one that is not.
std::uint8_t CheckByte(int value, const char* what);
std::uint16_t CheckWord(int value);
void CheckBlock(std::size_t length);
// The Dev byte of a 7-bit address, the direction bit clear.
std::uint8_t DevOf(int address7);
// Byte buffers from what Python code passes for bytes: a list of ints, bytes, bytearray or a
// str (each character one byte, as smbus2 takes it).
std::vector<std::uint8_t> BufferOf(const py::handle& buffer);
py::bytes BytesOf(const std::vector<std::uint8_t>& bytes);

// smbus2's i2c_msg: one segment of i2c_rdwr, its buffer filled by a read.
struct I2cMsg {
    std::uint16_t addr = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> buf;
};

// One segment of a report: its address byte and bytes.
struct Segment {
    ByteReport address;
    std::vector<ByteReport> bytes;
};

std::vector<Segment> SegmentsOf(const TransferReport& report);

// An open bus as the SMBus object holds it; closed when the object is closed or collected.
class SMBus {
  public:
    SMBus() = default;
    SMBus(const py::object& bus, bool force, std::shared_ptr<Simulator> simulator)
        : force(force), simulator_(std::move(simulator)) {
        if (!bus.is_none()) {
            Open(bus);
        }
    }
    ~SMBus() { Close(); }

    void Open(const py::object& bus) {
        std::unique_ptr<OpenBus> opened;
        if (py::isinstance<py::bool_>(bus) ||
            (!py::isinstance<py::int_>(bus) && !py::isinstance<py::str>(bus))) {
            throw py::type_error("Unexpected type(bus)=" +
                                 py::str(py::type::of(bus)).cast<std::string>());
        }
        if (py::isinstance<py::int_>(bus)) {
            const int number = bus.cast<int>();
            if (number < 0) {
                throw std::invalid_argument("an i2c-dev number is 0 or more");
            }
            py::gil_scoped_release released;
            opened = OpenI2cNumber(number);
        } else {
            const std::string name = bus.cast<std::string>();
            py::gil_scoped_release released;
            opened = OpenNamedBus(name, simulator_);
        }
        Close();
        bus_ = std::shared_ptr<OpenBus>(std::move(opened));
        address = std::nullopt;
    }

    void Close() {
        pec = 0;
        if (bus_) {
            std::shared_ptr<OpenBus> closing = std::move(bus_);
            if (Py_IsInitialized() && PyGILState_Check()) {
                py::gil_scoped_release released;
                closing.reset();
            }
        }
    }

    bool IsOpen() const { return bus_ != nullptr; }
    OpenBus& Bus() {
        if (!bus_) {
            throw CallError(Fault::AdapterError, EBADF,
                            "the bus is not open: call open(bus) first");
        }
        return *bus_;
    }
    const std::shared_ptr<OpenBus>& Shared() {
        Bus();
        return bus_;
    }

    // Runs the transfer and gives its report, whatever became of it.
    TransferReport Report(const I2cTransfer& transfer, std::optional<bool> forced,
                          std::optional<double> timeout) {
        // Held for the call: another thread may close the SMBus meanwhile.
        const std::shared_ptr<OpenBus> held = Shared();
        OpenBus& bus = *held;
        const bool force = forced.value_or(this->force);
        address = transfer.address >> 1;
        return Locked(
            bus.Lock(), timeout, [&] { return bus.Run(transfer, force); }, bus.NeverWaits());
    }

    // Runs the transfer; raises what its failure gives; the bytes read.
    std::vector<std::uint8_t> Call(const I2cTransfer& transfer, std::optional<bool> forced,
                                   std::optional<double> timeout) {
        const TransferReport report = Report(transfer, forced, timeout);
        if (std::optional<CallError> failed = FailureOf(report)) {
            throw *failed;
        }
        return BytesRead(report);
    }

    // An SMBus call, with its packet error code while pec is set, as the kernel adds it.
    std::vector<std::uint8_t> Smbus(const I2cTransfer& transfer, std::optional<bool> forced,
                                    std::optional<double> timeout) {
        if (pec == 0) {
            return Call(transfer, forced, timeout);
        }
        const I2cTransfer sent = WithPec(transfer);
        const TransferReport report = Report(sent, forced, timeout);
        if (std::optional<CallError> failed = FailureOf(report)) {
            throw *failed;
        }
        return CheckPec(sent, report);
    }

    // A call this bus cannot do is refused before the bus is touched, as the kernel does.
    void Need(unsigned long function, const char* call) {
        if ((Bus().Functions() & function) != function) {
            throw CallError(Fault::NotSupported, EOPNOTSUPP,
                            Bus().Name() + ": " + call + " is not a feature of this bus");
        }
    }

    unsigned long Funcs() const { return bus_ ? bus_->Functions() : 0; }

    void SetPec(int enable) {
        if (enable != 0 && (Funcs() & I2C_FUNC_SMBUS_PEC) == 0) {
            throw CallError(Fault::NotSupported, EOPNOTSUPP, "SMBUS_PEC is not a feature");
        }
        pec = enable != 0 ? 1 : 0;
    }

    bool force = false;
    int pec = 0;
    std::optional<int> address;

  private:
    std::shared_ptr<Simulator> simulator_;
    std::shared_ptr<OpenBus> bus_;
};

// The simulator as Python holds it.
struct PySimulator {
    std::shared_ptr<Simulator> simulator;
};

// What the bus log's row gives Python.
struct LogRow {
    BusLogRow row;
};

struct LogView {
    std::shared_ptr<OpenBus> bus;
    template <class Work>
    auto Hold(Work&& work) const {
        return Locked(bus->Lock(), std::nullopt, std::forward<Work>(work));
    }
};

// One step's result of a script run, as Python gets it.
struct StepOutcome {
    std::string line;  // the outcome line the command line's run prints
    std::string place;
    bool passed = false;
    bool final = true;
    unsigned attempt = 1;
    std::vector<std::uint8_t> written;
    std::vector<std::uint8_t> read;
    std::string detail;
    std::string bus;
    double seconds = 0;
};

struct ScriptOutcome {
    ScriptSummary summary;
    std::string text;
    std::optional<std::string> firstFailure;
    std::vector<StepOutcome> steps;
};

struct ScanOutcome {
    ScanResult scan;
};

struct DumpOutcome {
    RegisterSnapshot snapshot;
    std::optional<std::string> error;
};

void BindReports(py::module_& m);
void BindLog(py::module_& m);
void BindScanAndDump(py::module_& m);
void BindScripts(py::module_& m);
void BindSmbus(py::module_& m);
void BindSimulator(py::module_& m);
void BindDevices(py::module_& m);

}  // namespace pcmd::python
