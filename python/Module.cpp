// The packet_command Python module: smbus2's SMBus and i2c_msg over the buses of this program,
// the simulator with its fault knobs, the per-byte reports, the scan, the dump and the bus log.
#include <linux/i2c.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus/Hex.h"
#include "bus/I2cTransfer.h"
#include "bus/TransferReport.h"
#include "bus/sim/Chips.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Faults.h"
#include "commands/BusLog.h"
#include "commands/BusScan.h"
#include "commands/MasterRegisterBus.h"
#include "commands/RegisterBus.h"
#include "commands/RegisterDump.h"
#include "commands/Script.h"
#include "commands/ScriptReport.h"
#include "commands/ScriptRunner.h"
#include "python/Buses.h"

namespace py = pybind11;

namespace pcmd::python {

namespace {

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

Exceptions& Classes() {
    static Exceptions* classes = new Exceptions();
    return *classes;
}

// The exception a failure raises, made but not raised.
py::object ExceptionOf(const CallError& error) {
    return Classes().Of(error.GetFault())(error.Error(), error.what());
}

py::object MakeException(py::module_& m, const char* name, const char* doc,
                         std::vector<py::handle> bases) {
    py::tuple tuple(bases.size());
    for (std::size_t i = 0; i < bases.size(); ++i) {
        tuple[i] = py::reinterpret_borrow<py::object>(bases[i]);
    }
    const std::string qualified = std::string("packet_command.") + name;
    PyObject* made = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, tuple.ptr(), nullptr);
    if (made == nullptr) {
        throw py::error_already_set();
    }
    py::object cls = py::reinterpret_steal<py::object>(made);
    m.attr(name) = cls;
    return cls;
}

// Runs work with the GIL released and the bus's lock held; the lock is waited for at most
// timeout seconds when one is given.
template <class Work>
auto Locked(std::timed_mutex& lock, std::optional<double> timeout, Work&& work) {
    py::gil_scoped_release released;
    std::unique_lock hold(lock, std::defer_lock);
    if (timeout) {
        if (*timeout < 0) {
            throw std::invalid_argument("timeout must not be negative");
        }
        if (!hold.try_lock_for(std::chrono::duration<double>(*timeout))) {
            throw CallError(Fault::TimedOut, ETIMEDOUT,
                            "the bus stayed in use by another call for the whole time-out");
        }
    } else {
        hold.lock();
    }
    return work();
}

std::uint8_t CheckByte(int value, const char* what) {
    if (value < 0 || value > 0xFF) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) +
                                    " is not a byte (0..255)");
    }
    return static_cast<std::uint8_t>(value);
}

std::uint16_t CheckWord(int value) {
    if (value < 0 || value > 0xFFFF) {
        throw std::invalid_argument("value " + std::to_string(value) +
                                    " is not a 16-bit word (0..65535)");
    }
    return static_cast<std::uint16_t>(value);
}

void CheckBlock(std::size_t length) {
    if (length > kBlockMax) {
        throw std::invalid_argument("Data length cannot exceed 32 bytes");
    }
}

// The Dev byte of a 7-bit address, the direction bit clear.
std::uint8_t DevOf(int address7) {
    if (address7 < 0 || address7 > kLastAddress7) {
        throw CallError(
            Fault::Invalid, EINVAL,
            "address " + std::to_string(address7) + " is not a 7-bit I2C address (0x00..0x7F)");
    }
    return static_cast<std::uint8_t>(address7 << 1);
}

// Byte buffers from what Python code passes for bytes: a list of ints, bytes, bytearray or a
// str (each character one byte, as smbus2 takes it).
std::vector<std::uint8_t> BufferOf(const py::handle& buffer) {
    if (py::isinstance<py::str>(buffer)) {
        const std::string text = buffer.cast<std::string>();
        return {text.begin(), text.end()};
    }
    if (py::isinstance<py::bytes>(buffer) || py::isinstance<py::bytearray>(buffer)) {
        const std::string raw =
            py::isinstance<py::bytes>(buffer)
                ? buffer.cast<std::string>()
                : std::string(PyByteArray_AsString(buffer.ptr()),
                              static_cast<std::size_t>(PyByteArray_Size(buffer.ptr())));
        return {raw.begin(), raw.end()};
    }
    std::vector<std::uint8_t> bytes;
    for (const py::handle item : buffer) {
        bytes.push_back(CheckByte(item.cast<int>(), "byte"));
    }
    return bytes;
}

py::bytes BytesOf(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// smbus2's i2c_msg: one segment of i2c_rdwr, its buffer filled by a read.
struct I2cMsg {
    std::uint16_t addr = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> buf;
};

// The transfer of i2c_msg segments to one address; *list gets the messages, for the reads.
I2cTransfer TransferOf(const py::args& msgs, const std::string& call, std::vector<I2cMsg*>* list) {
    for (const py::handle h : msgs) {
        list->push_back(h.cast<I2cMsg*>());
    }
    if (list->empty()) {
        throw CallError(Fault::Invalid, EINVAL, call + " takes at least one i2c_msg");
    }
    I2cTransfer transfer{DevOf(list->front()->addr), {}};
    for (const I2cMsg* msg : *list) {
        if (msg->addr != list->front()->addr) {
            throw CallError(Fault::NotSupported, EOPNOTSUPP,
                            call + ": every message of a transfer goes to one address here");
        }
        if ((msg->flags & ~kI2cMsgRead) != 0) {
            throw CallError(Fault::NotSupported, EOPNOTSUPP,
                            call + ": only plain reads and writes (flags 0 or I2C_M_RD)");
        }
        transfer.segments.push_back(msg->flags & kI2cMsgRead ? I2cSegment::Read(msg->buf.size())
                                                             : I2cSegment::Write(msg->buf));
    }
    return transfer;
}

std::string OutcomeName(ByteOutcome outcome) {
    switch (outcome) {
        case ByteOutcome::Acknowledged:
            return "acknowledged";
        case ByteOutcome::NotAcknowledged:
            return "not acknowledged";
        case ByteOutcome::NotCompleted:
            return "not completed";
        case ByteOutcome::Skipped:
            return "skipped";
        case ByteOutcome::ArbitrationLost:
            return "arbitration lost";
        case ByteOutcome::BusError:
            return "bus error";
        case ByteOutcome::CycleFailed:
            return "cycle failed";
        case ByteOutcome::Unknown:
            break;
    }
    return "unknown";
}

std::string FailureKindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::NotAcknowledged:
            return "not acknowledged";
        case FailureKind::NeedsForce:
            return "needs force";
        case FailureKind::Error:
            break;
    }
    return "error";
}

std::optional<double> Seconds(const std::optional<std::chrono::nanoseconds>& time) {
    if (!time) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(*time).count();
}

// One segment of a report: its address byte and bytes.
struct Segment {
    ByteReport address;
    std::vector<ByteReport> bytes;
};

std::vector<Segment> SegmentsOf(const TransferReport& report) {
    std::vector<Segment> segments;
    if (!report.busBusy) {
        segments.push_back({report.address, report.bytes});
    }
    for (const SegmentReport& s : report.repeated) {
        segments.push_back({s.address, s.bytes});
    }
    return segments;
}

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
        OpenBus& bus = Bus();
        const bool force = forced.value_or(this->force);
        address = transfer.address >> 1;
        return Locked(bus.Lock(), timeout, [&] { return bus.Run(transfer, force); });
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

// The fault knobs of a simulator, by name.
struct FaultKnobs {
    std::shared_ptr<Simulator> simulator;
};

const sim::Knob& KnobNamed(const std::string& name) {
    const sim::Knob* knob = sim::FindKnob(name);
    if (knob == nullptr) {
        std::string names;
        for (const sim::Knob& k : sim::FaultKnobs()) {
            names += (names.empty() ? "" : ", ") + std::string(k.name);
        }
        throw py::key_error("no fault knob \"" + name + "\" (the knobs: " + names + ")");
    }
    return *knob;
}

std::string KindName(sim::KnobKind kind) {
    switch (kind) {
        case sim::KnobKind::Switch:
            return "switch";
        case sim::KnobKind::Count:
            return "count";
        case sim::KnobKind::ByteIndex:
            break;
    }
    return "byte index";
}

py::object KnobValue(const sim::Knob& knob, int value) {
    switch (knob.kind) {
        case sim::KnobKind::Switch:
            return py::bool_(value != 0);
        case sim::KnobKind::ByteIndex:
            return value < 0 ? py::object(py::none()) : py::object(py::int_(value));
        case sim::KnobKind::Count:
            break;
    }
    return py::int_(value);
}

int KnobSetting(const sim::Knob& knob, const py::object& value) {
    if (value.is_none()) {
        if (knob.kind != sim::KnobKind::ByteIndex) {
            throw std::invalid_argument(std::string(knob.name) +
                                        " cannot be None (only byte "
                                        "index knobs are turned off so)");
        }
        return -1;
    }
    if (!py::isinstance<py::int_>(value)) {
        throw py::type_error(std::string(knob.name) + " takes " +
                             (knob.kind == sim::KnobKind::Switch ? "True or False" : "an int"));
    }
    const int number = value.cast<int>();
    if (number < knob.minimum || number > knob.maximum) {
        throw std::invalid_argument(std::string(knob.name) + " takes " +
                                    std::to_string(knob.minimum) + ".." +
                                    std::to_string(knob.maximum) +
                                    (knob.kind == sim::KnobKind::ByteIndex ? " or None" : "") +
                                    ", not " + std::to_string(number));
    }
    return number;
}

// How the module reaches one kind of device on the simulated bus: a table row per kind, tried in
// order, so a new kind of device needs one row. A device no row knows is listed with what it
// says of itself.
struct SlaveKind {
    // The kind's name when the slave is of this kind, else nothing.
    std::optional<std::string> (*kind)(sim::I2cSlave& slave);
    // The registers (or memory bytes) the module can read; 0 for none.
    std::size_t (*count)(sim::I2cSlave& slave);
    std::uint8_t (*get)(sim::I2cSlave& slave, std::size_t index);
    void (*set)(sim::I2cSlave& slave, std::size_t index, std::uint8_t value);  // nullptr: fixed
    std::uint8_t (*dev)(sim::I2cSlave& slave);
    void (*move)(sim::I2cSlave& slave, std::uint8_t dev);
};

template <class T>
T* As(sim::I2cSlave& slave) {
    return dynamic_cast<T*>(&slave);
}

// The register file a fixed slave of the simulator keeps.
sim::RegisterFileSlave& FileOf(sim::I2cSlave& slave) {
    if (auto* file = As<sim::RegisterFileSlave>(slave)) {
        return *file;
    }
    if (auto* changing = As<sim::ChangingSlave>(slave)) {
        changing->Advance();
        return *changing->File();
    }
    return *As<sim::EepromSlave>(slave)->File();
}

template <class T>
std::optional<std::string> Named(sim::I2cSlave& slave, const char* name) {
    return As<T>(slave) ? std::optional<std::string>(name) : std::nullopt;
}

std::optional<std::string> ChipKindOf(sim::I2cSlave& slave) {
    auto* chip = As<sim::Chip>(slave);
    return chip ? std::optional<std::string>(chip->Kind()) : std::nullopt;
}

constexpr SlaveKind kRegisterFileRow{
    nullptr,
    [](sim::I2cSlave& s) { return FileOf(s).RegisterCount(); },
    [](sim::I2cSlave& s, std::size_t i) { return FileOf(s).Register(i); },
    [](sim::I2cSlave& s, std::size_t i, std::uint8_t v) { FileOf(s).SetRegister(i, v); },
    [](sim::I2cSlave& s) { return static_cast<std::uint8_t>(FileOf(s).Address() & 0xFE); },
    [](sim::I2cSlave& s, std::uint8_t dev) { FileOf(s).SetAddress(dev); },
};

SlaveKind FileRow(std::optional<std::string> (*kind)(sim::I2cSlave&)) {
    SlaveKind row = kRegisterFileRow;
    row.kind = kind;
    return row;
}

constexpr auto kChipDev = [](sim::I2cSlave& s) { return As<sim::Chip>(s)->Address(); };
constexpr auto kChipMove = [](sim::I2cSlave& s, std::uint8_t dev) {
    As<sim::Chip>(s)->SetAddress(dev);
};

const std::vector<SlaveKind>& SlaveKinds() {
    static const std::vector<SlaveKind> kinds{
        FileRow([](sim::I2cSlave& s) { return Named<sim::RegisterFileSlave>(s, "register file"); }),
        FileRow([](sim::I2cSlave& s) { return Named<sim::ChangingSlave>(s, "changing"); }),
        FileRow([](sim::I2cSlave& s) { return Named<sim::EepromSlave>(s, "eeprom"); }),
        // A serial EEPROM's memory.
        {[](sim::I2cSlave& s) { return As<sim::SerialEeprom>(s) ? ChipKindOf(s) : std::nullopt; },
         [](sim::I2cSlave& s) { return As<sim::SerialEeprom>(s)->Layout().size; },
         [](sim::I2cSlave& s, std::size_t i) { return As<sim::SerialEeprom>(s)->Byte(i); },
         [](sim::I2cSlave& s, std::size_t i, std::uint8_t v) {
             As<sim::SerialEeprom>(s)->SetByte(i, v);
         },
         kChipDev, kChipMove},
        // A real-time clock's registers, brought up to its clock; the bus sets them.
        {[](sim::I2cSlave& s) { return As<sim::RealTimeClock>(s) ? ChipKindOf(s) : std::nullopt; },
         [](sim::I2cSlave&) { return sim::RealTimeClock::kSize; },
         [](sim::I2cSlave& s, std::size_t i) { return As<sim::RealTimeClock>(s)->Register(i); },
         nullptr, kChipDev, kChipMove},
        // Any other chip: its address; its state through its own properties.
        {&ChipKindOf, [](sim::I2cSlave&) { return std::size_t{0}; }, nullptr, nullptr, kChipDev,
         kChipMove},
    };
    return kinds;
}

struct PySlave {
    std::shared_ptr<Simulator> simulator;
    std::shared_ptr<sim::I2cSlave> slave;
    const SlaveKind* row = nullptr;  // nothing: a device no row knows
    std::string kind = "device";

    template <class Work>
    auto Hold(Work&& work) const {
        return Locked(simulator->Lock(), std::nullopt, std::forward<Work>(work));
    }
    const SlaveKind& Row() const {
        if (row == nullptr) {
            throw py::type_error("the module knows no address or registers of this device (" +
                                 slave->Describe() + ")");
        }
        return *row;
    }
    std::size_t Count() const { return Row().count(*slave); }
    template <class T>
    T& Chip(const char* what) const {
        T* chip = As<T>(*slave);
        if (chip == nullptr) {
            throw py::type_error(std::string(what) + ": this device is a " + kind);
        }
        return *chip;
    }
};

std::vector<PySlave> SlavesOf(const std::shared_ptr<Simulator>& simulator) {
    std::vector<PySlave> slaves;
    for (const auto& slave : simulator->Emulator().Bus().Slaves()) {
        PySlave found{simulator, slave};
        for (const SlaveKind& row : SlaveKinds()) {
            if (auto kind = row.kind(*slave)) {
                found.row = &row;
                found.kind = *kind;
                break;
            }
        }
        slaves.push_back(std::move(found));
    }
    return slaves;
}

std::size_t RegisterIndex(const PySlave& slave, int index) {
    const auto count = static_cast<int>(slave.Count());
    if (count == 0) {
        throw py::type_error("this device (" + slave.kind + ") has no registers the module reads");
    }
    if (index < 0) {
        index += count;
    }
    if (index < 0 || index >= count) {
        throw py::index_error("register " + std::to_string(index) + " is outside 0.." +
                              std::to_string(count - 1));
    }
    return static_cast<std::size_t>(index);
}

std::string EventText(const sim::BusEvent& event) {
    switch (event.kind) {
        case sim::BusEvent::Kind::Start:
            return "S";
        case sim::BusEvent::Kind::Stop:
            return "P";
        case sim::BusEvent::Kind::Byte:
            break;
    }
    return HexDigits(event.value, 2) + (event.acknowledged ? "+" : "-");
}

std::optional<ProbeChoice> ProbeChoiceNamed(const std::string& method) {
    if (method == "auto") {
        return ProbeChoice::Auto;
    }
    if (method == "quick") {
        return ProbeChoice::QuickWrite;
    }
    if (method == "read") {
        return ProbeChoice::ReadByte;
    }
    return std::nullopt;
}

std::string ProbeOutcomeName(ProbeOutcome outcome) {
    switch (outcome) {
        case ProbeOutcome::Answered:
            return "answered";
        case ProbeOutcome::NoAnswer:
            return "no answer";
        case ProbeOutcome::BusBusy:
            return "bus busy";
        case ProbeOutcome::InUse:
            return "in use";
        case ProbeOutcome::Failed:
            return "failed";
        case ProbeOutcome::Unsupported:
            return "unsupported";
        case ProbeOutcome::Refused:
            break;
    }
    return "refused";
}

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

std::size_t RowIndex(std::size_t size, long index) {
    const long n = static_cast<long>(size);
    if (index < 0) {
        index += n;
    }
    if (index < 0 || index >= n) {
        throw py::index_error("bus log row " + std::to_string(index) + " out of range");
    }
    return static_cast<std::size_t>(index);
}

// The simulator's clock as a script's: a wait moves a manual clock on instead of sleeping.
class SimScriptClock final : public ScriptClock {
  public:
    explicit SimScriptClock(SimClock& clock) : clock_(clock) {}
    std::chrono::nanoseconds Now() override { return clock_.Elapsed(); }
    void WaitUntil(std::chrono::nanoseconds until) override {
        const std::chrono::nanoseconds now = clock_.Elapsed();
        if (until > now) {
            clock_.Sleep(until - now);
        }
    }

  private:
    SimClock& clock_;
};

// "file:line:column", where a script's step stands.
std::string PlaceText(const Script& script, const ScriptPlace& place) {
    std::string text = FormatScriptError(script, {place, ""});
    while (!text.empty() && (text.back() == ' ' || text.back() == ':')) {
        text.pop_back();
    }
    return text;
}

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

constexpr const char* kModuleDoc =
    R"(Packet Command's buses from Python, through smbus2's interface.

SMBus(bus) opens a bus as smbus2 does, and more of them:
  1, "/dev/i2c-1", "i2c:1"   an i2c-dev adapter of this machine (group i2c)
  "sim"                      the simulator's PCF8584 on its parallel port, with its slaves:
                             register files at 0x50 (Dev A0) and 0x20 (Dev 40), a device whose
                             registers change at 0x48 (Dev 90), an EEPROM at 0x51 (Dev A2)
  "sim:i2c:0", "sim:i2c:1"   the simulator's i2c-dev adapters on the same bus: a USB adapter
                             with plain I2C, and an SMBus host that does SMBus calls only
  "ppdev:/dev/parport0"      the PCF8584 on a parallel port through ppdev (group lp)
  "auto"                     the PCF8584 through the ppdev port at 0x378
Raw port I/O ("raw") is not offered from Python: it would need CAP_SYS_RAWIO on the interpreter.

Every call on the PCF8584 is the transfer the command line makes for it, with the same port
sequences, the reset before each message and the pause after a write. Addresses are 7-bit.
Failures raise OSError subclasses that keep the kernel's errno: NackError (ENXIO, EREMOTEIO),
ArbitrationLost (EAGAIN), BusTimeout (ETIMEDOUT), BusBusy (EBUSY), BusError (EIO),
NotSupported (EOPNOTSUPP), NeedsForce (EPERM), NoPortAccess (EACCES, EPERM), PecError
(EBADMSG), NoSuchBus (ENOENT), InvalidRequest (EINVAL), AdapterError.
Every call takes timeout=None: the longest it waits, in seconds, for the bus to be free of
other calls (threads sharing the bus or the simulator).

Simulator() is a simulator of its own, with its fault knobs, slaves, clock and wire trace.)";

void BindExceptions(py::module_& m) {
    Exceptions& c = Classes();
    const py::handle os = PyExc_OSError;
    c.base = MakeException(m, "I2cError",
                           "A bus call failed; errno is the kernel's fault code for it.", {os});
    c.nack = MakeException(m, "NackError",
                           "No acknowledge: ENXIO for the address, EREMOTEIO for a byte after it.",
                           {c.base});
    c.arbitration = MakeException(m, "ArbitrationLost",
                                  "Another master won the bus during the transfer (EAGAIN).",
                                  {c.base, PyExc_BlockingIOError});
    c.timeout = MakeException(m, "BusTimeout",
                              "A byte's wait timed out (a slave stretching the clock, a stuck "
                              "bus), or the bus stayed in use for the call's time-out "
                              "(ETIMEDOUT).",
                              {c.base, PyExc_TimeoutError});
    c.busy = MakeException(m, "BusBusy",
                           "The bus never became free, or a kernel driver holds the address "
                           "(EBUSY).",
                           {c.base});
    c.busError = MakeException(m, "BusError",
                               "A misplaced START or STOP cut the transfer off (EIO).", {c.base});
    c.unsupported = MakeException(
        m, "NotSupported", "The bus cannot put this call on its wires (EOPNOTSUPP).", {c.base});
    c.needsForce = MakeException(m, "NeedsForce",
                                 "Kept off the bus by a safety rule (a reserved address, or "
                                 "0x50..0x57 on an SMBus host): pass force=True (EPERM).",
                                 {c.base, PyExc_PermissionError});
    c.noAccess = MakeException(m, "NoPortAccess",
                               "The port library gives no access to the parallel port "
                               "(EACCES, EPERM).",
                               {c.base, PyExc_PermissionError});
    c.adapter = MakeException(m, "AdapterError",
                              "The adapter or its driver failed; errno says how.", {c.base});
    c.invalid = MakeException(m, "InvalidRequest",
                              "An argument the bus cannot take, such as an address above 0x7F "
                              "(EINVAL).",
                              {c.base});
    c.badPec = MakeException(
        m, "PecError", "The packet error code read does not match the bytes (EBADMSG).", {c.base});
    c.noSuchBus = MakeException(m, "NoSuchBus",
                                "No such adapter or port (ENOENT), as smbus2's open raises "
                                "FileNotFoundError.",
                                {c.base, PyExc_FileNotFoundError});
    c.script = MakeException(m, "ScriptError",
                             "A script that cannot run: every error with file:line:column; "
                             "nothing was sent.",
                             {PyExc_ValueError});
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const CallError& e) {
            const py::object value = py::make_tuple(e.Error(), std::string(e.what()));
            PyErr_SetObject(Classes().Of(e.GetFault()).ptr(), value.ptr());
        }
    });
}

void BindMessage(py::module_& m) {
    py::class_<I2cMsg>(m, "i2c_msg",
                       "One message of i2c_rdwr, as smbus2 has it: made by i2c_msg.read or "
                       "i2c_msg.write; iterate it or take bytes() of it for the buffer, which a "
                       "read fills.")
        .def_static(
            "read",
            [](int address, int length) {
                if (length < 0) {
                    throw std::invalid_argument("a read's length is 0 or more");
                }
                return I2cMsg{static_cast<std::uint16_t>(address), kI2cMsgRead,
                              std::vector<std::uint8_t>(static_cast<std::size_t>(length))};
            },
            py::arg("address"), py::arg("length"),
            "Prepares an i2c read of length bytes from the 7-bit address.")
        .def_static(
            "write",
            [](int address, const py::object& buf) {
                return I2cMsg{static_cast<std::uint16_t>(address), 0, BufferOf(buf)};
            },
            py::arg("address"), py::arg("buf"),
            "Prepares an i2c write of buf (a list of byte values, bytes or a str) to the 7-bit "
            "address.")
        .def_readwrite("addr", &I2cMsg::addr, "The 7-bit address.")
        .def_readwrite("flags", &I2cMsg::flags, "I2C_M_RD (1) for a read, 0 for a write.")
        .def_property_readonly(
            "len", [](const I2cMsg& msg) { return msg.buf.size(); }, "The buffer's length.")
        .def_property_readonly(
            "buf", [](const I2cMsg& msg) { return BytesOf(msg.buf); }, "The buffer, as bytes.")
        .def(
            "__len__", [](const I2cMsg& msg) { return msg.buf.size(); }, "The buffer's length.")
        .def(
            "__bytes__", [](const I2cMsg& msg) { return BytesOf(msg.buf); },
            "The buffer, as bytes.")
        .def(
            "__iter__",
            [](const I2cMsg& msg) {
                return py::iter(py::cast(std::vector<int>(msg.buf.begin(), msg.buf.end())));
            },
            "Iterates over the buffer's byte values.")
        .def(
            "__repr__",
            [](const I2cMsg& msg) {
                return "i2c_msg(" + std::to_string(msg.addr) + "," + std::to_string(msg.flags) +
                       "," + py::repr(BytesOf(msg.buf)).cast<std::string>() + ")";
            },
            "i2c_msg(addr,flags,buf).")
        .def(
            "__str__",
            [](const I2cMsg& msg) { return py::str(BytesOf(msg.buf)).cast<std::string>(); },
            "The buffer as bytes' text.");
}

void BindReports(py::module_& m) {
    py::class_<ByteReport>(m, "ByteReport", "What became of one byte of a transfer.")
        .def_readonly("value", &ByteReport::value, "The byte as it went over the bus.")
        .def_property_readonly(
            "outcome", [](const ByteReport& b) { return OutcomeName(b.outcome); },
            "\"acknowledged\", \"not acknowledged\", \"not completed\" (PIN stayed 1), "
            "\"skipped\" (not sent after a time-out), \"arbitration lost\", \"bus error\", "
            "\"cycle failed\" (an EPP cycle the port did not carry out) or "
            "\"unknown\" (an i2c-dev adapter tells only the whole transfer's outcome). A byte "
            "read carries the master's acknowledge: every one but the last is acknowledged.")
        .def_readonly("status_reads", &ByteReport::statusReads,
                      "Status reads spent waiting for the byte (0 where not counted).")
        .def("__repr__", [](const ByteReport& b) {
            return "ByteReport(" + HexDigits(b.value, 2) + ", " + OutcomeName(b.outcome) + ")";
        });
    py::class_<Segment>(m, "SegmentReport",
                        "One segment of a transfer: its address byte (bit 0 the direction) and "
                        "its bytes.")
        .def_readonly("address", &Segment::address, "The address byte as put on the bus.")
        .def_readonly("bytes", &Segment::bytes, "The bytes written or read, as ByteReport.")
        .def_property_readonly(
            "read", [](const Segment& s) { return IsReadAddress(s.address); },
            "True for a read segment.");
    py::class_<TransferReport>(m, "TransferReport",
                               "What one transfer did, byte by byte, as the bus log shows it.")
        .def_readonly("source", &TransferReport::source, "The master that sent it.")
        .def_readonly("bus_busy", &TransferReport::busBusy,
                      "The bus never became free: no START, nothing sent.")
        .def_readonly("started", &TransferReport::started, "START and the address went out.")
        .def_readonly("address", &TransferReport::address,
                      "The first segment's address byte (bit 0: read).")
        .def_readonly("bytes", &TransferReport::bytes, "The first segment's bytes.")
        .def_property_readonly("segments", &SegmentsOf,
                               "Every segment, the first and each after a repeated START.")
        .def_readonly("stop_sent", &TransferReport::stopSent, "STOP was written.")
        .def_readonly("timed_out_byte", &TransferReport::timedOutByte,
                      "The byte whose wait timed out (0 the address), or None.")
        .def_readonly("code", &TransferReport::code,
                      "WriteMessage's result on the PCF8584 (1000, 0 or 195), or None.")
        .def_readonly("failure", &TransferReport::failure,
                      "The whole transfer's failure in words, or None.")
        .def_property_readonly(
            "failure_kind", [](const TransferReport& r) { return FailureKindName(r.failureKind); },
            "\"error\", \"not acknowledged\" or \"needs force\", where failure is set.")
        .def_readonly("errno", &TransferReport::systemError,
                      "The errno of the system call that failed (i2c-dev), or None.")
        .def_property_readonly(
            "elapsed", [](const TransferReport& r) { return Seconds(r.elapsed); },
            "The transfer's own time in seconds, without the pause after it, or None.")
        .def_property_readonly(
            "data", [](const TransferReport& r) { return BytesOf(BytesRead(r)); },
            "The bytes read, as far as they were read.")
        .def_property_readonly(
            "ok", [](const TransferReport& r) { return !FailureOf(r).has_value(); },
            "True when every byte went as meant and STOP ended it.")
        .def_property_readonly(
            "error",
            [](const TransferReport& r) -> py::object {
                const std::optional<CallError> failed = FailureOf(r);
                return failed ? ExceptionOf(*failed) : py::none();
            },
            "The OSError a call raises for this outcome (NackError, BusTimeout, ...), or None.")
        .def_property_readonly(
            "line", [](const TransferReport& r) { return FormatReportLine(r); },
            "The outcome as the bus log words it: \"A0 = 0x50 W  10+ Sr A1 R+ 55+ 66-  all "
            "acknowledged, 2 bytes read, STOP\".")
        .def("__repr__", [](const TransferReport& r) {
            return "<TransferReport " + FormatReportLine(r) + ">";
        });
}

void BindLog(py::module_& m) {
    py::class_<LogRow>(m, "LogRow", "One row of the bus log.")
        .def_property_readonly(
            "time",
            [](const LogRow& r) {
                return std::chrono::duration<double>(r.row.time.time_since_epoch()).count();
            },
            "When the report arrived, in seconds since the epoch.")
        .def_property_readonly(
            "kind", [](const LogRow& r) { return r.row.kind; },
            "\"message\", \"reset\", \"Reset PCF\" or \"verify\".")
        .def_property_readonly(
            "source", [](const LogRow& r) { return r.row.source; }, "The master.")
        .def_property_readonly(
            "address", [](const LogRow& r) { return r.row.address; },
            "The address byte and its 7-bit form: \"A0 = 0x50 W\".")
        .def_property_readonly(
            "bytes", [](const LogRow& r) { return r.row.bytes; },
            "The bytes after the address with their marks: \"10+ 55-\".")
        .def_property_readonly(
            "outcome", [](const LogRow& r) { return r.row.outcome; }, "The outcome in words.")
        .def_property_readonly(
            "code", [](const LogRow& r) { return r.row.code; },
            "WriteMessage's result, \"195\"; empty for other rows.")
        .def_property_readonly(
            "duration", [](const LogRow& r) { return r.row.duration; },
            "\"0.125 ms\"; empty when the master could not time it.")
        .def_property_readonly(
            "line", [](const LogRow& r) { return FormatReportLine(r.row.report); },
            "The row as one line, as the command line prints it.")
        .def_property_readonly(
            "report",
            [](const LogRow& r) -> py::object {
                if (const auto* transfer = std::get_if<TransferReport>(&r.row.report)) {
                    return py::cast(*transfer);
                }
                return py::none();
            },
            "The TransferReport of a message row, else None.")
        .def("__repr__", [](const LogRow& r) {
            return "<LogRow " + r.row.kind + ": " + FormatReportLine(r.row.report) + ">";
        });
    py::class_<LogView>(m, "BusLog",
                        "The bus log of an SMBus: a row for every report of its master (the "
                        "controller's resets included), oldest first, at most 10000 rows.")
        .def("__len__",
             [](const LogView& v) { return v.Hold([&] { return v.bus->Log().Size(); }); })
        .def(
            "__getitem__",
            [](const LogView& v, long index) {
                return v.Hold(
                    [&] { return LogRow{v.bus->Log().Row(RowIndex(v.bus->Log().Size(), index))}; });
            },
            py::arg("index"), "Row index (negative counts from the newest).")
        .def(
            "rows",
            [](const LogView& v) {
                return v.Hold([&] {
                    std::vector<LogRow> rows;
                    for (std::size_t i = 0; i < v.bus->Log().Size(); ++i) {
                        rows.push_back({v.bus->Log().Row(i)});
                    }
                    return rows;
                });
            },
            "Every row, oldest first, as a list.")
        .def(
            "__iter__",
            [](const LogView& v) {
                return py::iter(py::cast(v.Hold([&] {
                    std::vector<LogRow> rows;
                    for (std::size_t i = 0; i < v.bus->Log().Size(); ++i) {
                        rows.push_back({v.bus->Log().Row(i)});
                    }
                    return rows;
                })));
            },
            "Iterates over the rows, oldest first.")
        .def(
            "text",
            [](const LogView& v) { return v.Hold([&] { return v.bus->Log().Rows().Text(); }); },
            "The whole log as text: a header, the marks' legend, then every row.")
        .def(
            "csv",
            [](const LogView& v) { return v.Hold([&] { return v.bus->Log().Rows().Csv(); }); },
            "The whole log as CSV with a header row.")
        .def(
            "clear", [](const LogView& v) { v.Hold([&] { v.bus->Log().Clear(); }); },
            "Empties the log.");
}

void BindScanAndDump(py::module_& m) {
    py::class_<ScanOutcome>(m, "ScanResult",
                            "A bus scan: the 7-bit addresses that answered, and the grid.")
        .def_property_readonly(
            "found",
            [](const ScanOutcome& s) {
                const std::set<std::uint8_t> found = s.scan.Found();
                return std::vector<int>(found.begin(), found.end());
            },
            "The 7-bit addresses that answered, ascending.")
        .def_property_readonly(
            "grid", [](const ScanOutcome& s) { return FormatScanGrid(s.scan); },
            "The sixteen-column grid as i2cdetect users know it.")
        .def_property_readonly(
            "lines", [](const ScanOutcome& s) { return FoundDeviceLines(s.scan); },
            "One line per device: \"0x50 (Dev A0)\".")
        .def_property_readonly(
            "methods", [](const ScanOutcome& s) { return ScanMethodLines(s.scan); },
            "Which method probed which addresses, and which were skipped and why.")
        .def_property_readonly(
            "diagnosis", [](const ScanOutcome& s) { return DiagnoseScan(s.scan); },
            "What an impossible result means (every address answering ...), or None.")
        .def_property_readonly(
            "outcomes",
            [](const ScanOutcome& s) {
                py::dict outcomes;
                for (const ScanRecord& r : s.scan.records) {
                    if (r.result) {
                        outcomes[py::int_(r.plan.address7)] = ProbeOutcomeName(r.result->outcome);
                    }
                }
                return outcomes;
            },
            "Each probed address's outcome: \"answered\", \"no answer\", \"bus busy\", "
            "\"in use\", \"failed\", \"unsupported\" or \"refused\".")
        .def("__iter__",
             [](const ScanOutcome& s) {
                 const std::set<std::uint8_t> found = s.scan.Found();
                 return py::iter(py::cast(std::vector<int>(found.begin(), found.end())));
             })
        .def("__len__", [](const ScanOutcome& s) { return s.scan.Found().size(); })
        .def("__contains__",
             [](const ScanOutcome& s, int a) {
                 return a >= 0 && a <= 0xFF &&
                        s.scan.Found().contains(static_cast<std::uint8_t>(a));
             })
        .def("__repr__", [](const ScanOutcome& s) { return FormatScanGrid(s.scan); });
    py::class_<DumpOutcome>(m, "RegisterDump",
                            "A device's registers, each read or None where its read failed.")
        .def_property_readonly(
            "first", [](const DumpOutcome& d) { return d.snapshot.from; }, "The first register.")
        .def_property_readonly(
            "last", [](const DumpOutcome& d) { return d.snapshot.To(); }, "The last register.")
        .def_property_readonly(
            "values",
            [](const DumpOutcome& d) {
                py::list values;
                for (const auto& v : d.snapshot.values) {
                    values.append(v ? py::object(py::int_(*v)) : py::object(py::none()));
                }
                return values;
            },
            "The registers first..last, None where unread.")
        .def_property_readonly(
            "text", [](const DumpOutcome& d) { return FormatDump(d.snapshot); },
            "The hex and ASCII table the command line's dump prints.")
        .def_readonly("error", &DumpOutcome::error, "The first read's failure, or None.")
        .def(
            "__getitem__",
            [](const DumpOutcome& d, int reg) -> py::object {
                if (reg < d.snapshot.from || reg > d.snapshot.To()) {
                    throw py::index_error("register " + std::to_string(reg) + " not dumped");
                }
                const auto v = d.snapshot.Value(reg);
                return v ? py::object(py::int_(*v)) : py::object(py::none());
            },
            py::arg("register"), "The register's value by its number, None where unread.")
        .def("__len__", [](const DumpOutcome& d) { return d.snapshot.values.size(); })
        .def("__repr__", [](const DumpOutcome& d) { return FormatDump(d.snapshot); });
}

void BindScripts(py::module_& m) {
    py::class_<StepOutcome>(m, "StepResult", "What one step of a script run did.")
        .def_readonly("line", &StepOutcome::line, "The outcome line the command line prints.")
        .def_readonly("place", &StepOutcome::place, "Where the step stands: \"file:line:column\".")
        .def_readonly("passed", &StepOutcome::passed, "True when the step did what it says.")
        .def_readonly("final", &StepOutcome::final,
                      "False for a failed attempt that is tried again.")
        .def_readonly("attempt", &StepOutcome::attempt, "1 for the first try.")
        .def_property_readonly(
            "written", [](const StepOutcome& o) { return BytesOf(o.written); },
            "The bytes written after the address.")
        .def_property_readonly(
            "read", [](const StepOutcome& o) { return BytesOf(o.read); },
            "The bytes read (a poll: the last read).")
        .def_readonly("detail", &StepOutcome::detail, "What it found, in words.")
        .def_readonly("bus", &StepOutcome::bus, "The bus log's line of its last transfer.")
        .def_readonly("seconds", &StepOutcome::seconds, "How long the step took.")
        .def("__repr__", [](const StepOutcome& o) { return "<StepResult " + o.line + ">"; });
    py::class_<ScriptOutcome>(m, "ScriptResult", "What a script run came to.")
        .def_property_readonly(
            "passed", [](const ScriptOutcome& o) { return o.summary.Passed(); },
            "True when every step passed and the run was not stopped.")
        .def_property_readonly(
            "steps_run", [](const ScriptOutcome& o) { return o.summary.steps; },
            "Steps that ended.")
        .def_property_readonly(
            "steps_passed", [](const ScriptOutcome& o) { return o.summary.passed; },
            "Steps that passed.")
        .def_property_readonly(
            "steps_failed", [](const ScriptOutcome& o) { return o.summary.failed; },
            "Steps that failed.")
        .def_readonly("first_failure", &ScriptOutcome::firstFailure,
                      "Where the first failed step stands, or None.")
        .def_readonly("steps", &ScriptOutcome::steps, "Every step's StepResult, in order.")
        .def_readonly("text", &ScriptOutcome::text, "The summary line the command line prints.")
        .def("__bool__", [](const ScriptOutcome& o) { return o.summary.Passed(); })
        .def("__repr__", [](const ScriptOutcome& o) { return "<ScriptResult " + o.text + ">"; });
}

void BindSmbus(py::module_& m) {
    using Opt = std::optional<bool>;
    using Time = std::optional<double>;
    const auto addr = py::arg("i2c_addr");
    const auto force = py::arg("force") = py::none();
    const auto timeout = py::arg("timeout") = py::none();
    py::class_<SMBus>(m, "SMBus",
                      "An I2C bus with smbus2's SMBus interface: SMBus(bus=None, force=False). "
                      "bus is an i2c-dev number or \"/dev/i2c-N\", or \"sim\", \"sim:i2c:0\", "
                      "\"sim:i2c:1\", \"ppdev:/dev/parportN\", \"auto\"; without it, open() "
                      "opens one later. Use it as a context manager to close it.")
        .def(py::init([](const py::object& bus, bool force) {
                 return std::make_unique<SMBus>(bus, force, nullptr);
             }),
             py::arg("bus") = py::none(), py::arg("force") = false,
             "Opens bus when given. force=True is the default for every call's force.")
        .def("open", &SMBus::Open, py::arg("bus"),
             "Opens the bus (closing one open before): an i2c-dev number, \"/dev/i2c-N\", "
             "\"sim\", \"sim:i2c:N\", \"ppdev:/dev/parportN\" or \"auto\". Raises TypeError for "
             "another type, OSError when it cannot be opened.")
        .def("close", &SMBus::Close, "Closes the bus; closing a closed bus does nothing.")
        .def(
            "__enter__", [](SMBus& b) -> SMBus& { return b; }, "Gives the bus.")
        .def(
            "__exit__",
            [](SMBus& b, const py::object&, const py::object&, const py::object&) {
                b.Close();
                return false;
            },
            "Closes the bus.")
        .def_property_readonly(
            "closed", [](const SMBus& b) { return !b.IsOpen(); }, "True when no bus is open.")
        .def_property_readonly(
            "fd", [](const SMBus&) { return py::none(); },
            "None: this module keeps the device itself.")
        .def_readwrite("force", &SMBus::force,
                       "The default of every call's force: True sends to reserved addresses "
                       "and 0x50..0x57 on an SMBus host, which the safety rules keep off the "
                       "bus otherwise.")
        .def_readonly("address", &SMBus::address, "The 7-bit address of the last call, or None.")
        .def_property_readonly("funcs", &SMBus::Funcs,
                               "The I2C_FUNC_* bits (smbus2's I2cFunc) of what this module can "
                               "do on the bus; 0 when closed.")
        .def_property(
            "pec", [](const SMBus& b) { return b.pec; }, &SMBus::SetPec,
            "Packet error checking: 0. Setting it raises OSError (\"SMBUS_PEC is "
            "not a feature\"): no bus of this module does it.")
        .def(
            "enable_pec", [](SMBus& b, bool enable) { b.SetPec(enable ? 1 : 0); },
            py::arg("enable") = true, "Sets pec; see pec.")
        .def_property_readonly(
            "name", [](SMBus& b) { return b.Bus().Name(); },
            "The bus's master: \"PCF8584 at 0x378\", \"i2c-1\".")
        .def_property_readonly(
            "log", [](SMBus& b) { return LogView{b.Shared()}; },
            "The bus log: a row for every report of the master, as the log window shows it.")
        .def(
            "write_quick",
            [](SMBus& b, int a, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_QUICK, "a quick write");
                b.Call({DevOf(a), {I2cSegment::Write({})}}, f, t);
            },
            addr, force, timeout,
            "Quick write: START, the address with the write bit, STOP. Raises NackError when "
            "nothing answers.")
        .def(
            "read_byte",
            [](SMBus& b, int a, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_READ_BYTE, "receive byte");
                return b.Smbus({DevOf(a), {I2cSegment::Read(1)}}, f, t).at(0);
            },
            addr, force, timeout, "Reads a single byte from a device (no register address).")
        .def(
            "write_byte",
            [](SMBus& b, int a, int value, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_WRITE_BYTE, "send byte");
                b.Smbus({DevOf(a), {I2cSegment::Write({CheckByte(value, "value")})}}, f, t);
            },
            addr, py::arg("value"), force, timeout, "Writes a single byte to a device.")
        .def(
            "read_byte_data",
            [](SMBus& b, int a, int reg, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_READ_BYTE_DATA, "read byte data");
                return b.Smbus(RegisterRead(DevOf(a), {CheckByte(reg, "register")}, 1), f, t).at(0);
            },
            addr, py::arg("register"), force, timeout,
            "Reads a single byte from a register: the register written, a repeated START, one "
            "byte read.")
        .def(
            "write_byte_data",
            [](SMBus& b, int a, int reg, int value, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_WRITE_BYTE_DATA, "write byte data");
                b.Smbus(
                    {DevOf(a),
                     {I2cSegment::Write({CheckByte(reg, "register"), CheckByte(value, "value")})}},
                    f, t);
            },
            addr, py::arg("register"), py::arg("value"), force, timeout,
            "Writes a byte to a register.")
        .def(
            "read_word_data",
            [](SMBus& b, int a, int reg, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_READ_WORD_DATA, "read word data");
                const auto bytes =
                    b.Smbus(RegisterRead(DevOf(a), {CheckByte(reg, "register")}, 2), f, t);
                return bytes.at(0) | (bytes.at(1) << 8);
            },
            addr, py::arg("register"), force, timeout,
            "Reads a 16-bit word from a register, low byte first on the bus.")
        .def(
            "write_word_data",
            [](SMBus& b, int a, int reg, int value, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_WRITE_WORD_DATA, "write word data");
                const std::uint16_t w = CheckWord(value);
                b.Smbus({DevOf(a),
                         {I2cSegment::Write({CheckByte(reg, "register"),
                                             static_cast<std::uint8_t>(w & 0xFF),
                                             static_cast<std::uint8_t>(w >> 8)})}},
                        f, t);
            },
            addr, py::arg("register"), py::arg("value"), force, timeout,
            "Writes a 16-bit word to a register, low byte first on the bus.")
        .def(
            "process_call",
            [](SMBus& b, int a, int reg, int value, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_PROC_CALL, "a process call");
                const std::uint16_t w = CheckWord(value);
                const auto bytes = b.Smbus({DevOf(a),
                                            {I2cSegment::Write({CheckByte(reg, "register"),
                                                                static_cast<std::uint8_t>(w & 0xFF),
                                                                static_cast<std::uint8_t>(w >> 8)}),
                                             I2cSegment::Read(2)}},
                                           f, t);
                return bytes.at(0) | (bytes.at(1) << 8);
            },
            addr, py::arg("register"), py::arg("value"), force, timeout,
            "SMBus process call: writes a 16-bit value to the register, then after a repeated "
            "START reads the 16-bit answer.")
        .def(
            "read_block_data",
            [](SMBus& b, int a, int reg, Opt, Time) -> std::vector<int> {
                DevOf(a);
                CheckByte(reg, "register");
                b.Need(I2C_FUNC_SMBUS_READ_BLOCK_DATA,
                       "an SMBus block read (the slave "
                       "sends the count)");
                return {};
            },
            addr, py::arg("register"), force, timeout,
            "SMBus block read, whose count the slave sends first. No bus of this module does "
            "it (the PCF8584 reads the counts it is given, as the kernel's driver for it): "
            "raises NotSupported (EOPNOTSUPP). read_i2c_block_data reads a count you give.")
        .def(
            "write_block_data",
            [](SMBus& b, int a, int reg, const py::object& data, Opt f, Time t) {
                std::vector<std::uint8_t> bytes = BufferOf(data);
                CheckBlock(bytes.size());
                b.Need(I2C_FUNC_SMBUS_WRITE_BLOCK_DATA, "an SMBus block write");
                bytes.insert(bytes.begin(),
                             {CheckByte(reg, "register"), static_cast<std::uint8_t>(bytes.size())});
                b.Smbus({DevOf(a), {I2cSegment::Write(std::move(bytes))}}, f, t);
            },
            addr, py::arg("register"), py::arg("data"), force, timeout,
            "SMBus block write: the register, the count, then up to 32 data bytes.")
        .def(
            "block_process_call",
            [](SMBus& b, int a, int reg, const py::object& data, Opt, Time) -> std::vector<int> {
                DevOf(a);
                CheckByte(reg, "register");
                CheckBlock(BufferOf(data).size());
                b.Need(I2C_FUNC_SMBUS_BLOCK_PROC_CALL,
                       "a block process call (the slave "
                       "sends the count)");
                return {};
            },
            addr, py::arg("register"), py::arg("data"), force, timeout,
            "SMBus block process call. No bus of this module reads a count the slave sends: "
            "raises NotSupported (EOPNOTSUPP).")
        .def(
            "read_i2c_block_data",
            [](SMBus& b, int a, int reg, int length, Opt f, Time t) {
                if (length < 0 || length > static_cast<int>(kBlockMax)) {
                    throw std::invalid_argument("Desired block length over 32 bytes");
                }
                b.Need(I2C_FUNC_SMBUS_READ_I2C_BLOCK, "read I2C block data");
                const auto bytes = b.Call(RegisterRead(DevOf(a), {CheckByte(reg, "register")},
                                                       static_cast<std::size_t>(length)),
                                          f, t);
                return std::vector<int>(bytes.begin(), bytes.end());
            },
            addr, py::arg("register"), py::arg("length"), force, timeout,
            "Reads length (up to 32) bytes from the register on: the register written, a "
            "repeated START, the bytes read.")
        .def(
            "write_i2c_block_data",
            [](SMBus& b, int a, int reg, const py::object& data, Opt f, Time t) {
                std::vector<std::uint8_t> bytes = BufferOf(data);
                CheckBlock(bytes.size());
                b.Need(I2C_FUNC_SMBUS_WRITE_I2C_BLOCK, "write I2C block data");
                bytes.insert(bytes.begin(), CheckByte(reg, "register"));
                b.Call({DevOf(a), {I2cSegment::Write(std::move(bytes))}}, f, t);
            },
            addr, py::arg("register"), py::arg("data"), force, timeout,
            "Writes up to 32 bytes from the register on.")
        .def(
            "i2c_rdwr",
            [](SMBus& b, const py::args& msgs, Opt f, Time t) {
                std::vector<I2cMsg*> list;
                const I2cTransfer transfer = TransferOf(msgs, "i2c_rdwr", &list);
                b.Need(I2C_FUNC_I2C, "plain I2C (i2c_rdwr)");
                const TransferReport report = b.Report(transfer, f, t);
                if (std::optional<CallError> failed = FailureOf(report)) {
                    throw *failed;
                }
                const std::vector<Segment> segments = SegmentsOf(report);
                for (std::size_t i = 0; i < list.size() && i < segments.size(); ++i) {
                    if (list[i]->flags & kI2cMsgRead) {
                        for (std::size_t k = 0; k < list[i]->buf.size(); ++k) {
                            list[i]->buf[k] = segments[i].bytes.at(k).value;
                        }
                    }
                }
            },
            py::kw_only(), force, timeout,
            "Combines i2c_msg reads and writes to one address in one transfer, a repeated "
            "START between them and STOP at the end; fills the read messages.")
        .def(
            "transfer",
            [](SMBus& b, const py::args& msgs, Opt f, Time t) {
                std::vector<I2cMsg*> list;
                const I2cTransfer transfer = TransferOf(msgs, "transfer", &list);
                return b.Report(transfer, f, t);
            },
            py::kw_only(), force, timeout,
            "Like i2c_rdwr, but raises nothing for what happened on the bus: gives the "
            "TransferReport with each byte's acknowledge, the bytes read, STOP and the bus "
            "log's line.")
        .def(
            "scan",
            [](SMBus& b, const std::string& method, Time t) {
                const std::optional<ProbeChoice> choice = ProbeChoiceNamed(method);
                if (!choice) {
                    throw std::invalid_argument("method is \"auto\", \"quick\" or \"read\"");
                }
                OpenBus& bus = b.Bus();
                return Locked(bus.Lock(), t, [&] {
                    MasterRegisterBus registers(bus.Master());
                    registers.Prepare();
                    return ScanOutcome{RunScan(PlanScan(*choice, registers.Abilities()),
                                               [&registers](std::uint8_t a, ProbeMethod p) {
                                                   return registers.Probe(a, p);
                                               })};
                });
            },
            py::arg("method") = "auto", timeout,
            "Probes every 7-bit address 0x08..0x77 as the command line's scan does: \"auto\" "
            "a one-byte read at 0x30-0x37 and 0x50-0x5F and a quick write elsewhere, "
            "\"quick\" or \"read\" one method everywhere.")
        .def(
            "dump",
            [](SMBus& b, int a, int first, int last, Time t) {
                const std::uint8_t dev = DevOf(a);
                if (first < 0 || last > 0xFF || first > last) {
                    throw std::invalid_argument("registers first..last within 0..255");
                }
                OpenBus& bus = b.Bus();
                return Locked(bus.Lock(), t, [&] {
                    MasterRegisterBus registers(bus.Master());
                    registers.Prepare();
                    std::string error;
                    DumpOutcome dump{ReadSnapshot(registers, dev, first, last, &error), {}};
                    if (!error.empty()) {
                        dump.error = error;
                    }
                    return dump;
                });
            },
            addr, py::arg("first") = 0, py::arg("last") = 0xFF, timeout,
            "Reads registers first..last of the device in chunks as large as the bus takes, as "
            "the command line's dump does.")
        .def(
            "run_script",
            [](SMBus& b, const std::string& path, Opt forced, bool keepGoing,
               std::optional<int> dev) {
                OpenBus& bus = b.Bus();
                ScriptOptions options;
                options.force = forced.value_or(b.force);
                if (dev) {
                    options.dev = DevOf(*dev);
                }
                ScriptRequest request;
                request.options = options;
                request.keepGoing = keepGoing;
                request.busObserver = bus.Observer();
                std::vector<ScriptStepResult> results;
                request.stepDone = [&results](const ScriptStepResult& r) { results.push_back(r); };
                std::optional<SimScriptClock> simulated;
                if (bus.Simulated()) {
                    simulated.emplace(bus.Simulated()->Clock());
                    request.clock = &*simulated;
                }
                const ScriptRunReport report = Locked(bus.Lock(), std::nullopt, [&] {
                    return RunScriptFile(path, bus.Master(), request);
                });
                if (!report.errors.empty()) {
                    std::string text;
                    for (const std::string& e : report.ErrorLines()) {
                        text += e + "\n";
                    }
                    text += path + ": " + std::to_string(report.errors.size()) +
                            (report.errors.size() == 1 ? " error" : " errors") +
                            "; nothing was sent";
                    PyErr_SetString(Classes().script.ptr(), text.c_str());
                    throw py::error_already_set();
                }
                const Script& script = report.script;
                ScriptOutcome outcome{report.summary, ScriptSummaryText(report.summary), {}, {}};
                if (report.summary.firstFailure) {
                    outcome.firstFailure = PlaceText(script, *report.summary.firstFailure);
                }
                for (const ScriptStepResult& r : results) {
                    outcome.steps.push_back({ScriptStepOutcome(script, r).text,
                                             PlaceText(script, r.step->place), r.passed, r.final,
                                             r.attempt, r.written, r.read, r.detail, r.bus,
                                             std::chrono::duration<double>(r.elapsed).count()});
                }
                return outcome;
            },
            py::arg("path"), py::arg("force") = py::none(), py::arg("keep_going") = false,
            py::arg("dev") = py::none(),
            "Runs a script file as the command line's run does: read and checked whole first "
            "(ScriptError with every file:line:column and nothing sent), then step by step on "
            "this bus, each transfer in the bus log. keep_going runs every step; dev is the "
            "7-bit address of a register list. On a simulator its waits pass on its clock. "
            "Gives a ScriptResult.")
        .def("__repr__", [](const SMBus& b) {
            return std::string("<packet_command.SMBus ") + (b.IsOpen() ? "open" : "closed") + ">";
        });
}

void BindSimulator(py::module_& m) {
    py::class_<sim::Knob>(m, "FaultKnob",
                          "One fault knob of the simulator, as the fault bench "
                          "shows it.")
        .def_property_readonly(
            "name", [](const sim::Knob& k) { return std::string(k.name); }, "The knob's name.")
        .def_property_readonly(
            "part", [](const sim::Knob& k) { return std::string(k.part); },
            "\"port library\", \"parallel port\", \"PCF8584\", \"I2C bus\" ...")
        .def_property_readonly(
            "label", [](const sim::Knob& k) { return std::string(k.label); }, "The bench's label.")
        .def_property_readonly(
            "help", [](const sim::Knob& k) { return std::string(k.help); }, "What the knob does.")
        .def_property_readonly(
            "kind", [](const sim::Knob& k) { return KindName(k.kind); },
            "\"switch\" (True/False), \"count\" (an int) or \"byte index\" "
            "(a byte number, or None for off).")
        .def_readonly("minimum", &sim::Knob::minimum, "The smallest setting.")
        .def_readonly("maximum", &sim::Knob::maximum, "The largest setting.")
        .def("__repr__",
             [](const sim::Knob& k) { return "<FaultKnob " + std::string(k.name) + ">"; });

    const auto knobNames = [] {
        std::vector<std::string> names;
        for (const sim::Knob& k : sim::FaultKnobs()) {
            names.emplace_back(k.name);
        }
        return names;
    };
    py::class_<FaultKnobs>(m, "FaultKnobs",
                           "Every fault knob of the simulator by name, as a mapping: "
                           "sim.faults[\"noAckFromByte\"] = 2 makes byte 2 and every later one "
                           "go unacknowledged; None turns a byte index knob off.")
        .def(
            "__getitem__",
            [](const FaultKnobs& f, const std::string& name) {
                const sim::Knob& knob = KnobNamed(name);
                const int value = Locked(f.simulator->Lock(), std::nullopt, [&] {
                    return knob.get(f.simulator->Emulator().GetFaults());
                });
                return KnobValue(knob, value);
            },
            py::arg("name"), "The knob's setting.")
        .def(
            "__setitem__",
            [](const FaultKnobs& f, const std::string& name, const py::object& value) {
                const sim::Knob& knob = KnobNamed(name);
                const int setting = KnobSetting(knob, value);
                Locked(f.simulator->Lock(), std::nullopt,
                       [&] { knob.set(f.simulator->Emulator().GetFaults(), setting); });
            },
            py::arg("name"), py::arg("value"),
            "Sets the knob; ValueError outside its range, KeyError for an unknown name.")
        .def("__iter__", [knobNames](const FaultKnobs&) { return py::iter(py::cast(knobNames())); })
        .def("__len__", [](const FaultKnobs&) { return sim::FaultKnobs().size(); })
        .def("__contains__", [](const FaultKnobs&,
                                const std::string& name) { return sim::FindKnob(name) != nullptr; })
        .def(
            "keys", [knobNames](const FaultKnobs&) { return knobNames(); },
            "The knobs' names, in the bench's order.")
        .def(
            "items",
            [](const FaultKnobs& f) {
                py::list items;
                const sim::Faults faults = Locked(f.simulator->Lock(), std::nullopt, [&] {
                    return f.simulator->Emulator().GetFaults();
                });
                for (const sim::Knob& k : sim::FaultKnobs()) {
                    items.append(py::make_tuple(std::string(k.name), KnobValue(k, k.get(faults))));
                }
                return items;
            },
            "(name, setting) for every knob.")
        .def(
            "info", [](const FaultKnobs&, const std::string& name) { return KnobNamed(name); },
            py::arg("name"), py::return_value_policy::reference,
            "The knob's FaultKnob: part, label, help, kind and range.")
        .def(
            "reset",
            [](const FaultKnobs& f) {
                Locked(f.simulator->Lock(), std::nullopt,
                       [&] { f.simulator->Emulator().GetFaults() = sim::Faults{}; });
            },
            "Every knob back to its start setting.")
        .def("__repr__", [](const FaultKnobs& f) {
            const sim::Faults faults = Locked(f.simulator->Lock(), std::nullopt,
                                              [&] { return f.simulator->Emulator().GetFaults(); });
            std::string text = "{";
            for (const sim::Knob& k : sim::FaultKnobs()) {
                text += (text.size() > 1 ? ", '" : "'") + std::string(k.name) +
                        "': " + py::repr(KnobValue(k, k.get(faults))).cast<std::string>();
            }
            return text + "}";
        });

    py::class_<PySlave>(m, "Slave",
                        "A device on the simulated bus: its address, and its registers where it "
                        "keeps them (slave[0x10], slave.registers); a sensor's temperature, an "
                        "expander's pins.")
        .def_readonly("kind", &PySlave::kind,
                      "\"register file\", \"changing\" (registers that move by themselves), "
                      "\"eeprom\", a chip's kind (\"24c02\", \"24c32\", \"lm75\", \"pcf8574\", "
                      "\"ds1307\"), or \"device\".")
        .def_property_readonly(
            "description",
            [](const PySlave& s) { return s.Hold([&] { return s.slave->Describe(); }); },
            "The device in a few words, as the port description lists it.")
        .def_property(
            "address",
            [](const PySlave& s) { return s.Hold([&] { return s.Row().dev(*s.slave) >> 1; }); },
            [](const PySlave& s, int a) {
                const std::uint8_t dev = DevOf(a);
                s.Hold([&] { s.Row().move(*s.slave, dev); });
            },
            "The 7-bit address; setting it moves the device, as the fault bench does.")
        .def_property_readonly(
            "dev", [](const PySlave& s) { return s.Hold([&] { return s.Row().dev(*s.slave); }); },
            "The address byte (Dev) with the write bit.")
        .def_property(
            "registers",
            [](const PySlave& s) {
                return BytesOf(s.Hold([&] {
                    std::vector<std::uint8_t> v(s.Count());
                    for (std::size_t i = 0; i < v.size(); ++i) {
                        v[i] = s.Row().get(*s.slave, i);
                    }
                    return v;
                }));
            },
            [](const PySlave& s, const py::object& data) {
                const std::vector<std::uint8_t> values = BufferOf(data);
                s.Hold([&] {
                    if (s.Row().set == nullptr) {
                        throw py::type_error("the " + s.kind + "'s registers are set over the bus");
                    }
                    if (values.size() != s.Count()) {
                        throw std::invalid_argument("the device has " + std::to_string(s.Count()) +
                                                    " registers");
                    }
                    for (std::size_t i = 0; i < values.size(); ++i) {
                        s.Row().set(*s.slave, i, values[i]);
                    }
                });
            },
            "Every register (an EEPROM's every byte) as bytes; set it with as many bytes.")
        .def(
            "__getitem__",
            [](const PySlave& s, int reg) {
                return s.Hold([&] { return s.Row().get(*s.slave, RegisterIndex(s, reg)); });
            },
            py::arg("register"), "One register's value.")
        .def(
            "__setitem__",
            [](const PySlave& s, int reg, int value) {
                const std::uint8_t v = CheckByte(value, "value");
                s.Hold([&] {
                    if (s.Row().set == nullptr) {
                        throw py::type_error("the " + s.kind + "'s registers are set over the bus");
                    }
                    s.Row().set(*s.slave, RegisterIndex(s, reg), v);
                });
            },
            py::arg("register"), py::arg("value"),
            "Sets one register, as the device itself would (nothing on the bus).")
        .def("__len__",
             [](const PySlave& s) {
                 return s.Hold([&] { return s.row ? s.Count() : std::size_t{0}; });
             })
        .def_property(
            "temperature",
            [](const PySlave& s) {
                return s.Hold(
                    [&] { return s.Chip<sim::TemperatureSensor>("temperature").Temperature(); });
            },
            [](const PySlave& s, double celsius) {
                s.Hold(
                    [&] { s.Chip<sim::TemperatureSensor>("temperature").SetTemperature(celsius); });
            },
            "A temperature sensor's temperature in degrees Celsius (-55..125).")
        .def_property(
            "inputs",
            [](const PySlave& s) {
                return s.Hold([&] { return s.Chip<sim::IoExpander>("inputs").Inputs(); });
            },
            [](const PySlave& s, int levels) {
                const std::uint8_t v = CheckByte(levels, "inputs");
                s.Hold([&] { s.Chip<sim::IoExpander>("inputs").SetInputs(v); });
            },
            "What the outside drives on an I/O expander's pins: 1 released, 0 pulled low.")
        .def_property_readonly(
            "pins",
            [](const PySlave& s) {
                return s.Hold([&] { return s.Chip<sim::IoExpander>("pins").Pins(); });
            },
            "An I/O expander's pin levels: its latch and the inputs together.")
        .def("__repr__", [](const PySlave& s) {
            return "<Slave " + s.Hold([&] { return s.slave->Describe(); }) + ">";
        });

    py::class_<sim::BusEvent>(m, "WireEvent",
                              "One event on the simulated wires: START, a byte with its "
                              "acknowledge, or STOP. str() gives \"S\", \"A0+\", \"55-\" or "
                              "\"P\".")
        .def_property_readonly(
            "kind",
            [](const sim::BusEvent& e) {
                return std::string(e.kind == sim::BusEvent::Kind::Start  ? "start"
                                   : e.kind == sim::BusEvent::Kind::Stop ? "stop"
                                                                         : "byte");
            },
            "\"start\", \"byte\" or \"stop\".")
        .def_readonly("value", &sim::BusEvent::value, "The byte on the bus.")
        .def_readonly("acknowledged", &sim::BusEvent::acknowledged,
                      "Whether a receiver pulled SDA low in the ninth clock.")
        .def("__str__", &EventText)
        .def("__repr__", [](const sim::BusEvent& e) { return "<WireEvent " + EventText(e) + ">"; });

    py::class_<PySimulator>(
        m, "Simulator",
        "The simulated hardware: an EPP parallel port with a PCF8584, the I2C bus with its "
        "slaves and two i2c-dev adapters on it, every fault knob of the fault bench, and a "
        "clock. Simulator(manual_clock=True) runs on a clock that moves only when the bus "
        "waits (pauses, the reset pulse) or when advance() moves it, so tests run fast and "
        "the devices that change with time change when you say.")
        .def(py::init([](bool manual, const std::optional<std::vector<std::pair<std::string, int>>>& chips) {
                 std::vector<ChipPlace> places;
                 if (chips) {
                     for (const auto& [kind, address] : *chips) {
                         places.push_back({kind, DevOf(address)});
                     }
                 }
                 return PySimulator{std::make_shared<Simulator>(
                     manual, chips ? std::optional<std::vector<ChipPlace>>(places) : std::nullopt)};
             }),
             py::arg("manual_clock") = false, py::arg("chips") = py::none(),
             "A simulator of its own, its knobs at their start. chips: the chip models on its "
             "bus as (kind, 7-bit address) pairs; None puts one of every kind at its default "
             "address, as the simulator program does; [] none.")
        .def(
            "open",
            [](const PySimulator& s, const std::string& bus, bool force) {
                auto opened = std::make_unique<SMBus>(py::none(), force, s.simulator);
                opened->Open(py::str(bus));
                return opened;
            },
            py::arg("bus") = "sim", py::arg("force") = false,
            "An SMBus on this simulator: \"sim\" (its PCF8584), \"sim:i2c:0\" or "
            "\"sim:i2c:1\".")
        .def_property_readonly(
            "faults", [](const PySimulator& s) { return FaultKnobs{s.simulator}; },
            "Every fault knob by name (see FaultKnobs).")
        .def_property_readonly(
            "slaves", [](const PySimulator& s) { return SlavesOf(s.simulator); },
            "The devices on the bus, in bus order.")
        .def(
            "slave",
            [](const PySimulator& s, int address) {
                const std::uint8_t dev = DevOf(address);
                for (const PySlave& slave : SlavesOf(s.simulator)) {
                    if (slave.slave->Matches(dev)) {
                        return slave;
                    }
                }
                throw py::key_error("no device at 7-bit address " + HexNumber(dev >> 1, 2));
            },
            py::arg("address"), "The device answering the 7-bit address.")
        .def(
            "hold_address",
            [](const PySimulator& s, int address) {
                const auto a7 = static_cast<std::uint8_t>(DevOf(address) >> 1);
                Locked(s.simulator->Lock(), std::nullopt,
                       [&] { s.simulator->I2cSys().HoldAddress(a7); });
            },
            py::arg("address"),
            "A kernel driver holds the 7-bit address on the i2c-dev adapters: calls to it "
            "raise BusBusy (EBUSY).")
        .def_property_readonly(
            "manual_clock", [](const PySimulator& s) { return s.simulator->Clock().Manual(); },
            "True when the clock moves only by the bus's waits and advance().")
        .def_property_readonly(
            "time",
            [](const PySimulator& s) {
                return Locked(s.simulator->Lock(), std::nullopt, [&] {
                    return std::chrono::duration<double>(s.simulator->Clock().Elapsed()).count();
                });
            },
            "Seconds since the simulator started, on its clock.")
        .def(
            "advance",
            [](const PySimulator& s, double seconds) {
                if (seconds < 0) {
                    throw std::invalid_argument("the clock moves forward only");
                }
                const bool moved = Locked(s.simulator->Lock(), std::nullopt, [&] {
                    return s.simulator->Clock().Advance(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::duration<double>(seconds)));
                });
                if (!moved) {
                    throw std::invalid_argument(
                        "this simulator runs on the steady clock: make it with "
                        "Simulator(manual_clock=True) to move its time by hand");
                }
            },
            py::arg("seconds"),
            "Moves the manual clock on: the changing device counts, an EEPROM's write cycle "
            "ends.")
        .def_property_readonly(
            "wire",
            [](const PySimulator& s) {
                return Locked(s.simulator->Lock(), std::nullopt,
                              [&] { return s.simulator->Emulator().BusTrace(); });
            },
            "The newest events on the wires, as WireEvent, oldest first.")
        .def_property_readonly(
            "wire_text",
            [](const PySimulator& s) {
                return Locked(s.simulator->Lock(), std::nullopt, [&] {
                    std::string text;
                    for (const sim::BusEvent& e : s.simulator->Emulator().BusTrace()) {
                        text += (text.empty() ? "" : " ") + EventText(e);
                    }
                    return text;
                });
            },
            "The wire trace as text: \"S A0+ 10+ S A1+ 10- P\".")
        .def_property_readonly(
            "port_trace",
            [](const PySimulator& s) {
                return Locked(s.simulator->Lock(), std::nullopt, [&] {
                    std::vector<std::tuple<std::string, std::uint32_t, int>> trace;
                    for (const sim::PortAccess& a : s.simulator->Emulator().PortTrace()) {
                        trace.emplace_back(a.kind == sim::PortAccess::Kind::Read ? "r" : "w",
                                           a.port, a.value);
                    }
                    return trace;
                });
            },
            "The newest port accesses as (\"r\" or \"w\", port, value), oldest first.")
        .def_property_readonly(
            "port_open",
            [](const PySimulator& s) {
                return Locked(s.simulator->Lock(), std::nullopt,
                              [&] { return s.simulator->Emulator().IsOpen(); });
            },
            "Whether the port library is open: while an SMBus on \"sim\" is.")
        .def(
            "clear_trace",
            [](const PySimulator& s) {
                Locked(s.simulator->Lock(), std::nullopt,
                       [&] { s.simulator->Emulator().ClearTrace(); });
            },
            "Empties the wire and port traces.")
        .def_property_readonly(
            "description",
            [](const PySimulator& s) {
                return Locked(s.simulator->Lock(), std::nullopt, [&] {
                    return s.simulator->Emulator().Description() + "; " +
                           s.simulator->Emulator().SlaveList();
                });
            },
            "The port and its slaves in words.")
        .def("__repr__", [](const PySimulator& s) {
            return "<packet_command.Simulator " +
                   Locked(s.simulator->Lock(), std::nullopt,
                          [&] { return s.simulator->Emulator().SlaveList(); }) +
                   ">";
        });
    m.def(
        "default_simulator", [] { return PySimulator{DefaultSimulator()}; },
        "The simulator that SMBus(\"sim\") and SMBus(\"sim:i2c:N\") open, one for the process "
        "as a machine has one set of buses: set its knobs to make those buses fail.");
}

}  // namespace

void Bind(py::module_& m) {
    m.doc() = kModuleDoc;
    BindExceptions(m);
    BindMessage(m);
    BindReports(m);
    BindLog(m);
    BindScanAndDump(m);
    BindScripts(m);
    BindSmbus(m);
    BindSimulator(m);
    m.attr("I2C_M_RD") = kI2cMsgRead;
    m.attr("RAW_PORT_IO") = std::string(kNoRawPortIo);
}

}  // namespace pcmd::python

PYBIND11_MODULE(packet_command, m) {
    pcmd::python::Bind(m);
}
