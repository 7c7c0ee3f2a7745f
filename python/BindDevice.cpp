// Named register access from Python: bus.device(0x49) gives a Device whose read("temperature"),
// read("config.mode") and write("tos", 80.0) go through the register map bound to the address,
// each a transfer on the bus as the command line's named read makes it.
#include <dlfcn.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bus/Hex.h"
#include "commands/AddressForms.h"
#include "commands/MasterRegisterBus.h"
#include "commands/NamedRegisters.h"
#include "maps/Bindings.h"
#include "maps/RegisterMap.h"
#include "python/Bindings.h"

namespace pcmd::python {

namespace {

// A register or field name the device's map does not have, or no map at all.
class UnknownName : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A write to a register its map says is read-only.
class ReadOnly : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The object lives on the heap and is never deleted, so no destructor drops a Python reference at
// process exit, when the interpreter may already be gone. It is a null handle until BindDevices
// fills it, and the exception translator reads it from here.
py::object& UnknownClass() {
    static py::object* cls = new py::object();
    return *cls;
}
// Kept the same way as UnknownClass: made on first use, filled once by BindDevices and never
// destroyed.
py::object& ReadOnlyClass() {
    static py::object* cls = new py::object();
    return *cls;
}

// The shipped maps beside the module: the build tree's copy, or the installed package's.
void AddModuleMapFolders() {
    // The initialiser of a function-local static runs once, even with several threads calling, so
    // repeated calls of device() do not add the folders again. A false result is kept too: a
    // failed lookup is not tried again.
    static const bool added = [] {
        Dl_info info{};
        // The address of a function compiled into this module makes dladdr report the module's own
        // shared library, wherever it was installed or built.
        if (dladdr(reinterpret_cast<void*>(&AddModuleMapFolders), &info) == 0 ||
            info.dli_fname == nullptr) {
            return false;
        }
        // Both relative paths start from the folder that holds the library, not from the working
        // directory of the Python process. lexically_normal folds ".." by text alone, without
        // looking at the disk.
        const std::filesystem::path dir = std::filesystem::path(info.dli_fname).parent_path();
        for (const char* relative : {PCMD_PYTHON_MAPS_INSTALLED, PCMD_PYTHON_MAPS_BUILT}) {
            maps::AddMapFolder((dir / relative).lexically_normal().string());
        }
        return true;
    }();
    (void)added;
}

// Sets the observer of the bus's master to one that logs each report as before and keeps the
// first failed transfer's failure, so a failed read raises the errno of what happened on the bus.
class ReportCapture {
  public:
    // Build one only while the bus's lock is held, as the lambdas passed to Held do, because it
    // replaces the master's observer. The observer captures this, so the object has to stay where
    // it was built; that is why copying is deleted.
    explicit ReportCapture(OpenBus& bus) : bus_(bus) {
        bus_.Master().SetObserver([this](const BusReport& report) {
            bus_.Log().Add(report);
            // A successful transfer leaves failed_ empty, so a later failure can still fill it;
            // once it is filled, later ones are logged but not kept. With the results good, failed
            // A, failed B, the failure raised is A's.
            if (const auto* transfer = std::get_if<TransferReport>(&report);
                transfer != nullptr && !failed_) {
                failed_ = FailureOf(*transfer);
            }
        });
    }
    // Puts back the bus's own observer, also when an exception leaves the scope. Without this the
    // master would go on calling a lambda whose this is gone.
    ~ReportCapture() { bus_.Master().SetObserver(bus_.Observer()); }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    // The failure to raise: the fault and errno of the first failed transfer, in words naming
    // the register.
    CallError Failure(const std::string& text) const {
        // The fault and errno come from the bus, while the words are the caller's, which name the
        // register or the device.
        if (failed_) {
            return CallError(failed_->GetFault(), failed_->Error(), text);
        }
        // The operation failed although no failed transfer was reported, so there is no errno to
        // pass on and a general I/O error stands in.
        return CallError(Fault::AdapterError, EIO, text);
    }

  private:
    OpenBus& bus_;
    std::optional<CallError> failed_;
};

// A device on a bus, named through a register map.
struct Device {
    // The bus pointer below points into this Python object, so the reference held here is what
    // keeps that pointer valid. Dropping it would let Python free the SMBus under a living Device.
    py::object owner;  // the SMBus, kept open as long as the Device
    SMBus* bus = nullptr;
    // The address in its shifted form, one bit above the 7-bit address Python sees: 0x92 here is
    // 0x49 there. Code that faces Python shifts it right by one, while the maps and transfers take
    // it as it stands.
    std::uint8_t dev = 0;
    std::optional<std::string> kind;  // map= given; else the binding the bus's program uses
    // Made for this Device by device(), starting from what MapBindings() gave at that moment.
    // Refresh changes it, so use it inside Held, where Refresh has just run under the lock.
    std::shared_ptr<maps::Bindings> bindings;

    // The bindings as they stand now: the remembered ones over the simulator's chips, each
    // bound at its address (which the bench may have moved), and the map given over both.
    void Refresh(OpenBus& open) {
        // Without a simulator there are no chips to ask, and the defaults stay as they are.
        if (const std::shared_ptr<Simulator>& simulator = open.Simulated()) {
            // The defaults are cleared before they are set again; otherwise a chip that moved from
            // one address to another would leave its map bound at the old one too.
            bindings->ClearDefaults();
            for (const auto& chip : simulator->Chips()) {
                bindings->SetDefault(chip->Address(), std::string(chip->Kind()));
            }
        }
        if (kind) {
            bindings->Set({*kind, dev});
        }
    }

    // Turns a name into its map, register and, for a dotted name, field. Both ways of failing
    // become UnknownName, so Python sees UnknownRegister. Call it inside Held, after Refresh, so
    // that it looks at the current bindings.
    maps::Resolved Resolve(const std::string& name) const {
        auto where = bindings->Resolve(name, dev);
        if (!where) {
            throw UnknownName(where.error());
        }
        // A name can itself carry a device, and then dev is not what decides. Such a name is
        // refused here, so a Device never reads or writes at an address other than its own.
        if (where->dev != dev) {
            throw UnknownName("register \"" + name + "\" names another device than this one (" +
                              DevForm(dev) + ")");
        }
        return *where;
    }

    // Runs work(open bus, register bus) under the bus's lock with the GIL released.
    template <class Work>
    auto Held(std::optional<bool> forced, std::optional<double> timeout, Work&& work) {
        // The local shared_ptr keeps the OpenBus alive until work returns, even if another Python
        // thread lets go of it while the GIL is released.
        const std::shared_ptr<OpenBus> held = bus->Shared();
        OpenBus& open = *held;
        // A force given with the call wins in both directions: force=False turns it off for one
        // call although bus.force is set, and None falls back to bus.force.
        const bool force = forced.value_or(bus->force);
        bus->address = dev >> 1;
        return Locked(open.Lock(), timeout, [&] {
            // Refreshing comes after the lock is taken and before work, so each hold starts from
            // the bindings of that moment and nothing has to be remembered between calls.
            Refresh(open);
            // Where the register bus asks whether to go on with a hazardous transfer, the answer
            // is the force flag; nobody is prompted.
            MasterRegisterBus registers(
                open.Master(), [force](const I2cTransfer&, const Hazard&) { return force; });
            registers.Prepare();
            // work runs without the GIL, so it must neither create nor touch Python objects. It
            // returns plain C++ values, and the callers turn them into Python ones after Held is
            // back.
            return work(open, registers, force);
        });
    }

    NamedReading Read(const std::string& name, std::optional<bool> forced,
                      std::optional<double> timeout) {
        return Held(forced, timeout, [&](OpenBus& open, RegisterBus& registers, bool) {
            // The result is dropped on purpose: this call is here for its exceptions. ReadByName
            // reports a bad name as an error text like any other, which would end as a bus
            // failure; checked first, it raises UnknownName.
            Resolve(name);
            ReportCapture capture(open);
            auto reading = ReadByName(registers, *bindings, name, dev);
            if (!reading) {
                // The exception is built from capture before unwinding destroys it and restores
                // the observer.
                throw capture.Failure(reading.error());
            }
            return std::move(*reading);
        });
    }

    // Writes the register's bytes after its pointer bytes, in one message.
    static void Put(OpenBus& open, bool force, const maps::Resolved& where,
                    const std::vector<std::uint8_t>& bytes) {
        // A one-byte pointer 0x03 followed by the bytes 0x50 0x00 goes out as 03 50 00. Splitting
        // it would start a second message, whose first data byte a device would usually take as a
        // new pointer.
        std::vector<std::uint8_t> message = where.Pointer();
        message.insert(message.end(), bytes.begin(), bytes.end());
        const TransferReport report =
            open.Run(I2cTransfer{where.dev, {I2cSegment::Write(std::move(message))}}, force);
        // The report of this one transfer is at hand, so no ReportCapture is needed. The failure
        // keeps its fault and errno and gains the register's name in front of its text.
        if (std::optional<CallError> failed = FailureOf(report)) {
            throw CallError(failed->GetFault(), failed->Error(),
                            where.reg->name + " of " + DevForm(where.dev) + ": " + failed->what());
        }
    }

    // write and write_raw call this before they send anything. It refuses ReadOnly alone; a
    // write-1-to-clear register passes.
    static void CheckWritable(const maps::Resolved& where) {
        if (where.reg->access == maps::Access::ReadOnly) {
            throw ReadOnly("the register " + where.reg->name + " of the map " + where.map->kind +
                           " (" + DevForm(where.dev) + ") is read-only");
        }
    }
};

// Puts ", " between the names and none at the ends; an empty list gives an empty string, which
// BitsOf avoids by testing names first.
std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// The conversion that applies to a reading: the field's, or the register's.
const maps::Conversion& ConversionOf(const maps::Resolved& where) {
    // A field never falls back to its register's conversion, even when it has none of its own: the
    // register's scale applies to the whole number, not to a few of its bits.
    return where.field != nullptr ? where.field->conversion : where.reg->conversion;
}

// A conversion that gives whole numbers only (BCD, a count): its values are ints in Python.
bool Whole(const maps::Conversion& conversion) {
    // The unit, the scale and the offset must all agree. No unit, scale 1 and offset 0 give an
    // int; scale 0.5 gives a float, and so does scale 1 with a unit, so that a temperature does
    // not change its type from one reading to the next.
    return conversion.unit.empty() && conversion.scale == std::floor(conversion.scale) &&
           conversion.offset == std::floor(conversion.offset);
}

std::string NameOf(const maps::Resolved& where) {
    return where.reg->name + (where.field != nullptr ? "." + where.field->name : std::string());
}

// Tries the cases in order: a named field value, raw bits without a conversion, then the converted
// number as int or float. It creates Python objects, so call it after Held has returned and the
// GIL is held again.
py::object ValueOf(const NamedReading& reading) {
    const maps::Resolved& where = reading.where;
    // Bits without a name in the field's list do not fail here; they go on to the numeric cases
    // below.
    if (where.field != nullptr && where.field->values.contains(reading.raw)) {
        return py::str(reading.text);
    }
    const maps::Conversion& conversion = ConversionOf(where);
    if (!conversion.given) {
        return py::int_(reading.raw);
    }
    // The map converts, but these bits gave no number. Raising keeps a caller who expects a number
    // from getting text or raw bits in its place.
    if (!reading.number) {
        throw std::invalid_argument(NameOf(where) + " of " + DevForm(where.dev) + " reads " +
                                    reading.text + " (read_raw gives its bytes)");
    }
    if (Whole(conversion)) {
        // Rounds rather than cuts off, so a product that comes out as 58.9999999 in floating point
        // still gives 59.
        return py::int_(static_cast<long long>(std::llround(*reading.number)));
    }
    return py::float_(*reading.number);
}

// The field's or register's raw bits for a value from Python: an enumeration's name, a number
// in the unit where the map converts, else the bits as an int.
std::uint64_t BitsOf(const maps::Resolved& where, const py::handle& value) {
    // The number of bits Encode may fill: a field's own width, or 16 for a register two bytes
    // wide.
    const unsigned bits = where.field != nullptr ? where.field->Width() : where.reg->width * 8;
    // A text is looked up among the field's names and nowhere else, so "2" is not read as a
    // number. A whole register has no names, and the message then says that it takes a number.
    if (py::isinstance<py::str>(value)) {
        const std::string text = value.cast<std::string>();
        std::vector<std::string> names;
        if (where.field != nullptr) {
            for (const auto& [raw, name] : where.field->values) {
                if (name == text) {
                    // The name's bits are already raw, so they skip the conversion and Encode.
                    return raw;
                }
                names.push_back("\"" + name + "\"");
            }
        }
        throw std::invalid_argument(
            NameOf(where) + " takes " +
            (names.empty() ? std::string("a number, not a name") : Join(names) + " or a number") +
            ", not \"" + text + "\"");
    }
    // In Python bool is a subclass of int, so True would pass the int test; it has to be refused
    // by a test of its own.
    if (py::isinstance<py::bool_>(value) ||
        (!py::isinstance<py::int_>(value) && !py::isinstance<py::float_>(value))) {
        throw py::type_error(NameOf(where) + " takes a number or a name, not " +
                             py::str(py::type::of(value)).cast<std::string>());
    }
    // A copy, because the next step may replace it. For a field with named values the default
    // Conversion takes over, so a number given there stands for the same raw bits its names stand
    // for.
    maps::Conversion conversion = ConversionOf(where);
    if (!conversion.given || (where.field != nullptr && !where.field->values.empty())) {
        conversion = maps::Conversion{};
    }
    const double number = value.cast<double>();
    // Without a conversion 2.0 is accepted as 2, while 1.5 is refused instead of being rounded
    // without notice.
    if (!conversion.given && number != std::floor(number)) {
        throw std::invalid_argument(NameOf(where) + " takes a whole number, not " +
                                    maps::FormatNumber(number));
    }
    auto raw = maps::Encode(conversion, number, bits);
    if (!raw) {
        // An error from Encode reaches Python as ValueError, which is what pybind11 makes of
        // std::invalid_argument.
        throw std::invalid_argument(NameOf(where) + ": " + raw.error());
    }
    return *raw;
}

const char* kDeviceDoc =
    R"(A device on a bus named through a register map: SMBus.device(address, map=None).

The map is the one given (map="lm75") or the one bound to the address, as the command line
binds it: the user's bindings (--map lm75@0x48, remembered), and on the simulator each chip's
map at its address. Maps come from ~/.config/packet-command/maps, then the shipped ones.

Names: "temperature" a register, "config.mode" a field of it. Every read and write is a transfer
on the bus (the register address written, then a repeated START and the read), in the bus log;
a failure raises the OSError subclass its bus fault gives, never a value.

read() gives the value decoded:
  a register or field the map converts    float in its unit (temperature -> 23.5, in °C);
                                          int where the conversion has whole steps and no unit
                                          (BCD: seconds.second -> 59)
  a field with named values               the name as str (config.mode -> "interrupt");
                                          an int where the bits have no name
  anything else                           the bits as an int (config -> 0x02))";

}  // namespace

// Creates the two exception classes, then the translator that raises them, then the Device class,
// and last adds device() to SMBus. SMBus must already be registered with pybind11 when this runs,
// because its type is looked up at the end.
void BindDevices(py::module_& m) {
    using Opt = std::optional<bool>;
    using Time = std::optional<double>;
    const auto name = py::arg("name");
    const auto force = py::arg("force") = py::none();
    const auto timeout = py::arg("timeout") = py::none();
    {
        const py::tuple lookup = py::make_tuple(py::handle(PyExc_LookupError));
        // PyErr_NewExceptionWithDoc returns a new reference, so it is stolen, not borrowed;
        // borrowing would leak one count. LookupError as the base lets a caller catch it as a
        // failed lookup.
        UnknownClass() = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
            "packet_command.UnknownRegister",
            "A register or field the device's map does not have, or no map bound to the device; "
            "the message names the map and the names it knows.",
            lookup.ptr(), nullptr));
        // With ValueError as the base, one except clause covers both a value that does not fit and
        // a register that cannot be written.
        const py::tuple value = py::make_tuple(py::handle(PyExc_ValueError));
        ReadOnlyClass() = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
            "packet_command.ReadOnlyRegister",
            "A write to a register its map says is read-only (access = \"ro\"); nothing was sent.",
            value.ptr(), nullptr));
        // A null result means that Python has already set an error; error_already_set carries that
        // one out of the module's initialisation.
        if (!UnknownClass() || !ReadOnlyClass()) {
            throw py::error_already_set();
        }
        m.attr("UnknownRegister") = UnknownClass();
        m.attr("ReadOnlyRegister") = ReadOnlyClass();
    }
    // Exceptions not caught here leave the lambda again, and pybind11 hands them to the
    // translators registered before. Without this one, both classes would arrive as plain
    // RuntimeError, their C++ base.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const UnknownName& e) {
            PyErr_SetString(UnknownClass().ptr(), e.what());
        } catch (const ReadOnly& e) {
            PyErr_SetString(ReadOnlyClass().ptr(), e.what());
        }
    });

    py::class_<Device>(m, "Device", kDeviceDoc)
        .def_property_readonly(
            "address", [](const Device& d) { return d.dev >> 1; }, "The 7-bit address.")
        .def_property_readonly(
            "map",
            [](Device& d) {
                // A plain lookup still goes through Held, because Refresh changes the bindings and
                // has to run under the lock.
                return d.Held(std::nullopt, std::nullopt, [&](OpenBus&, RegisterBus&, bool) {
                    return d.bindings->KindAt(d.dev);
                });
            },
            "The kind of the map bound now (\"lm75\"), or None.")
        .def_property_readonly(
            "map_file",
            [](Device& d) {
                return d.Held(std::nullopt, std::nullopt, [&](OpenBus&, RegisterBus&, bool) {
                    const auto map = d.bindings->MapAt(d.dev);
                    // The file name is copied out, so the result does not depend on the map after
                    // the hold ends.
                    return map ? std::optional(map->file) : std::nullopt;
                });
            },
            "The file the bound map was read from, or None.")
        .def(
            "registers",
            [](Device& d) {
                return d.Held(std::nullopt, std::nullopt, [&](OpenBus&, RegisterBus&, bool) {
                    std::string error;
                    const auto map = d.bindings->MapAt(d.dev, &error);
                    if (!map) {
                        // An empty error means that nothing is bound to the address; a text means
                        // that a map was meant but could not be had, and it says why.
                        throw UnknownName(error.empty()
                                              ? "no register map is bound to " + DevForm(d.dev) +
                                                    " (pass map=\"KIND\")"
                                              : error);
                    }
                    std::vector<std::string> names;
                    for (const maps::Register& reg : map->registers) {
                        names.push_back(reg.name);
                    }
                    return names;
                });
            },
            "The map's register names, in address order.")
        .def(
            "fields",
            [](Device& d, const std::string& reg) {
                return d.Held(std::nullopt, std::nullopt, [&](OpenBus&, RegisterBus&, bool) {
                    // A dotted name works as well: "config.mode" resolves to the register config
                    // and lists all of its fields.
                    const maps::Resolved where = d.Resolve(reg);
                    std::vector<std::string> names;
                    for (const maps::Field& field : where.reg->fields) {
                        names.push_back(field.name);
                    }
                    return names;
                });
            },
            py::arg("register"), "The field names of a register (none: an empty list).")
        .def(
            "read",
            [](Device& d, const std::string& n, Opt f, Time t) {
                // The transfer runs in Read with the GIL released; the Python value is made
                // afterwards, with it held.
                const NamedReading reading = d.Read(n, f, t);
                return ValueOf(reading);
            },
            name, py::kw_only(), force, timeout,
            "Reads the register (\"temperature\") or field (\"config.mode\") and gives its "
            "decoded value: a float in the unit, an int, or a field's value name (see Device).")
        .def(
            "values",
            [](Device& d, Opt f, Time t) {
                // Every register read as the command line's dump reads them, one read each.
                const NamedSnapshot snapshot =
                    d.Held(f, t, [&](OpenBus& open, RegisterBus& registers, bool) {
                        std::string error;
                        const auto map = d.bindings->MapAt(d.dev, &error);
                        if (!map) {
                            throw UnknownName(error.empty()
                                                  ? "no register map is bound to " + DevForm(d.dev)
                                                  : error);
                        }
                        ReportCapture capture(open);
                        NamedSnapshot read =
                            ReadNamedSnapshot(registers, d.dev, map, 0, 0xFFFF, &error);
                        // Throws inside the hold, so the values read up to the failure are dropped
                        // with the snapshot.
                        if (!error.empty()) {
                            throw capture.Failure(DevForm(d.dev) + ": " + error);
                        }
                        return read;
                    });
                py::dict values;
                for (const NamedValue& value : snapshot.values) {
                    const std::optional<maps::Decoded> decoded = value.Decoded();
                    if (!decoded) {
                        continue;  // not read: only where a failure raised above
                    }
                    // Rebuilds what a read by name would have returned, with no field set, so that
                    // ValueOf applies the same rules as for read() and both give equal types.
                    NamedReading reading;
                    reading.where.map = snapshot.map;
                    reading.where.reg = value.reg;
                    reading.where.dev = d.dev;
                    reading.bytes = *value.bytes;
                    reading.raw = decoded->raw;
                    reading.number = decoded->number;
                    reading.text = decoded->text;
                    values[py::str(value.reg->name)] = ValueOf(reading);
                }
                return values;
            },
            py::kw_only(), force, timeout,
            "Reads every register of the map, one read each as the command line's dump makes "
            "them, and gives a dict of their values as read() gives them, in address order; "
            "the first failure raises (no partial dict).")
        .def(
            "read_text",
            [](Device& d, const std::string& n, Opt f, Time t) { return d.Read(n, f, t).text; },
            name, py::kw_only(), force, timeout,
            "Reads the register or field and gives its value as the command line prints it: "
            "\"23.5 °C\", \"interrupt\", \"0x1F\".")
        .def(
            "read_raw",
            [](Device& d, const std::string& n, Opt f, Time t) {
                return BytesOf(d.Read(n, f, t).bytes);
            },
            name, py::kw_only(), force, timeout,
            "Reads the register (for a field: the register it is in) and gives its bytes as they "
            "came off the bus.")
        .def(
            "write",
            [](Device& d, const std::string& n, const py::object& value, Opt f, Time t) {
                // The value's bits are worked out with the GIL held, before the bus is taken.
                const maps::Resolved where =
                    d.Held(f, t, [&](OpenBus&, RegisterBus&, bool) { return d.Resolve(n); });
                // Checked before the value is converted, so a read-only register raises
                // ReadOnlyRegister even when the value is bad as well.
                Device::CheckWritable(where);
                const std::uint64_t bits = BitsOf(where, value);
                // The lock was released after the first hold, because BitsOf needs the GIL. In
                // between, another thread may have changed the bindings, so the name is resolved
                // again.
                d.Held(f, t, [&](OpenBus& open, RegisterBus& registers, bool forced) {
                    const maps::Resolved now = d.Resolve(n);
                    // The bits were worked out with the first map's conversion and field
                    // positions; under another map they could mean something else or land in
                    // another place.
                    if (now.map != where.map) {
                        throw UnknownName("the map of " + DevForm(d.dev) + " changed meanwhile");
                    }
                    std::uint64_t raw = bits;
                    if (const maps::Field* field = now.field) {
                        // A field 2 bits wide with low 1 gives (1 << 2) - 1 = 3, shifted to 0x06.
                        // A width of 64 is handled apart, because shifting a 64-bit number by 64
                        // is undefined in C++.
                        const std::uint64_t mask =
                            (field->Width() >= 64 ? ~0ULL : (1ULL << field->Width()) - 1)
                            << field->low;
                        raw = bits << field->low;
                        // Write-1-to-clear bits are written alone: a 1 elsewhere would clear it.
                        if (now.reg->access != maps::Access::WriteOneToClear) {
                            // Lives for the read alone: it is gone before Put, which reports its
                            // own failure, so the write is seen by the bus's usual observer.
                            ReportCapture capture(open);
                            const RegisterBytes read =
                                ReadNamedRegister(registers, d.dev, *now.map, *now.reg);
                            if (read.error) {
                                throw capture.Failure(now.reg->name + " of " + DevForm(d.dev) +
                                                      ": " + *read.error);
                            }
                            // Keeps the register's other bits. With mask 0x06, the value 2 gives
                            // raw 0x04; a register that reads 0x81 contributes 0x81 & ~0x06 =
                            // 0x81, and 0x85 is written. The read and the write share one hold, so
                            // no other holder of the lock can write in between.
                            raw |= maps::Assemble(*now.reg, read.bytes) & ~mask;
                        }
                    }
                    Device::Put(open, forced, now, maps::Disassemble(*now.reg, raw));
                });
            },
            name, py::arg("value"), py::kw_only(), force, timeout,
            "Writes a register or field where its map's access allows (ReadOnlyRegister for a "
            "read-only one): a number in the unit where the map converts (write(\"tos\", 80.0)), "
            "a field's value name (write(\"config.mode\", \"interrupt\")) or its bits as an int. "
            "A field is read, changed and written back in one hold of the bus (a "
            "write-1-to-clear field is written alone). ValueError for a value the bits cannot "
            "hold.")
        .def(
            "write_raw",
            [](Device& d, const std::string& n, const py::object& data, Opt f, Time t) {
                // The bytes are copied out of the Python object while the GIL is held; the lambda
                // then uses just the vector. With no value to convert, one hold is enough for the
                // lookup, the checks and the write.
                const std::vector<std::uint8_t> bytes = BufferOf(data);
                d.Held(f, t, [&](OpenBus& open, RegisterBus&, bool forced) {
                    const maps::Resolved where = d.Resolve(n);
                    // The bytes replace the whole register, so a field name is refused rather than
                    // overwriting its neighbours.
                    if (where.field != nullptr) {
                        throw std::invalid_argument("write_raw takes a register, not a field: " +
                                                    NameOf(where));
                    }
                    Device::CheckWritable(where);
                    // The length must match exactly: a two-byte register takes two bytes, and
                    // neither one nor three. Nothing is padded or cut.
                    if (bytes.size() != where.reg->width) {
                        throw std::invalid_argument(
                            where.reg->name + " is " + std::to_string(where.reg->width) +
                            " bytes wide, not " + std::to_string(bytes.size()));
                    }
                    Device::Put(open, forced, where, bytes);
                });
            },
            name, py::arg("data"), py::kw_only(), force, timeout,
            "Writes the register's bytes as given (as many as it is wide), where its map's "
            "access allows.")
        .def("__repr__", [](Device& d) {
            std::string text = "<packet_command.Device " + HexNumber(d.dev >> 1, 2);
            // Returns before Held, which needs an open bus, so printing a Device still works after
            // its bus was closed.
            if (!d.bus->IsOpen()) {
                return text + ", its bus closed>";
            }
            const auto kind = d.Held(std::nullopt, std::nullopt, [&](OpenBus&, RegisterBus&, bool) {
                return d.bindings->KindAt(d.dev);
            });
            return text + " map " + kind.value_or("none") + ">";
        });

    // Gets the class object pybind11 already has for SMBus, with a reference of its own, so that a
    // method can be added from here.
    auto smbus = py::reinterpret_borrow<py::class_<SMBus>>(py::type::of<SMBus>());
    smbus.def(
        "device",
        [](const py::object& self, int address, std::optional<std::string> kind) {
            // Comes before the first MapAt, so that the shipped maps can be found when the kind is
            // looked up.
            AddModuleMapFolders();
            // self is stored as the owner and the pointer is taken from the same object, so the
            // two cannot disagree.
            Device d{self, &self.cast<SMBus&>(), DevOf(address), std::move(kind),
                     std::make_shared<maps::Bindings>(MapBindings())};
            // The map must be there now: a name that finds none fails here, not at the first read.
            d.Held(std::nullopt, std::nullopt, [&](OpenBus&, RegisterBus&, bool) {
                std::string error;
                if (!d.bindings->MapAt(d.dev, &error)) {
                    std::string kinds = Join(maps::MapKinds());
                    throw UnknownName(error.empty()
                                          ? "no register map is bound to " + DevForm(d.dev) +
                                                ": pass map=\"KIND\" (the kinds: " + kinds + ")"
                                          : error);
                }
                return 0;
            });
            return d;
        },
        py::arg("address"), py::arg("map") = py::none(),
        "The device at the 7-bit address, named through a register map: the map kind given "
        "(\"lm75\"), or the one bound to the address (on the simulator each chip's own). "
        "UnknownRegister when there is none. See Device.");
}

}  // namespace pcmd::python
