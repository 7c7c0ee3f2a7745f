// The simulator from Python: its fault knobs by name, its slaves through a table of device
// kinds, its clock and its wire trace.
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "bus/Hex.h"
#include "bus/sim/Chips.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Faults.h"
#include "python/Bindings.h"
#include "python/SimulatorKnobs.h"

namespace pcmd::python {

namespace {

// How the module reaches one kind of device on the simulated bus: a table row per kind, tried in
// order, so a new kind of device needs one row. A device no row knows is listed with what it
// says of itself.
struct SlaveKind {
    // The kind's name when the slave is of this kind, else nothing.
    std::optional<std::string> (*kind)(sim::I2cSlave& slave);
    // The registers (or memory bytes) the module can read; 0 for none.
    std::size_t (*count)(sim::I2cSlave& slave);
    // Called with an index that RegisterIndex or the loop over Count() has already bounded. It may
    // be nullptr in a row whose count is 0, because no index gets that far.
    std::uint8_t (*get)(sim::I2cSlave& slave, std::size_t index);
    void (*set)(sim::I2cSlave& slave, std::size_t index, std::uint8_t value);  // nullptr: fixed
    // Gives the address byte with bit 0 clear, not the 7-bit address: a device at 0x50 gives 0xA0.
    // The address property shifts it right by one.
    std::uint8_t (*dev)(sim::I2cSlave& slave);
    // Takes the same form as dev returns, so callers pass a 7-bit address through DevOf first.
    void (*move)(sim::I2cSlave& slave, std::uint8_t dev);
};

// Uses the pointer form of dynamic_cast, which gives nullptr for a device of another type instead
// of throwing. That makes it both the type test and the access to the concrete class throughout
// this file.
template <class T>
T* As(sim::I2cSlave& slave) {
    return dynamic_cast<T*>(&slave);
}

// The register file a fixed slave of the simulator keeps.
sim::RegisterFileSlave& FileOf(sim::I2cSlave& slave) {
    // The slave may be a register file itself or a device that wraps one. This function hides the
    // difference, so the three fixed kinds can share the functions in kRegisterFileRow.
    if (auto* file = As<sim::RegisterFileSlave>(slave)) {
        return *file;
    }
    if (auto* changing = As<sim::ChangingSlave>(slave)) {
        // Advance runs before the file is handed out, and FileOf is called anew for each table
        // function, so this also happens when only the count or the address is asked for.
        changing->Advance();
        return *changing->File();
    }
    // The cast is used without a test: callers must pass one of the three types handled here. The
    // rows made by FileRow ensure that, since their kind functions accept only these types. A
    // further kind built on a register file needs its own branch above this line.
    return *As<sim::EepromSlave>(slave)->File();
}

// Serves as the match test and the label in one: a name means the slave is a T, and nothing means
// the table search goes on.
template <class T>
std::optional<std::string> Named(sim::I2cSlave& slave, const char* name) {
    return As<T>(slave) ? std::optional<std::string>(name) : std::nullopt;
}

// Accepts any sim::Chip and takes the label from the chip, so new chip models get their own names
// without a new row. Because it is so broad, the row that uses it alone has to stand last in
// SlaveKinds().
std::optional<std::string> ChipKindOf(sim::I2cSlave& slave) {
    auto* chip = As<sim::Chip>(slave);
    return chip ? std::optional<std::string>(chip->Kind()) : std::nullopt;
}

// A template row, not one to search with: its kind function is nullptr, and calling it would
// crash, so it goes into the table only through FileRow. The lambdas capture nothing and can thus
// become plain function pointers. The mask with 0xFE clears the direction bit, so a stored 0xA1
// would be given as 0xA0.
constexpr SlaveKind kRegisterFileRow{
    nullptr,
    [](sim::I2cSlave& s) { return FileOf(s).RegisterCount(); },
    [](sim::I2cSlave& s, std::size_t i) { return FileOf(s).Register(i); },
    [](sim::I2cSlave& s, std::size_t i, std::uint8_t v) { FileOf(s).SetRegister(i, v); },
    [](sim::I2cSlave& s) { return static_cast<std::uint8_t>(FileOf(s).Address() & 0xFE); },
    [](sim::I2cSlave& s, std::uint8_t dev) { FileOf(s).SetAddress(dev); },
};

// Copies the shared row and fills in the one function that differs. The shared row itself is a
// constant and stays as it is.
SlaveKind FileRow(std::optional<std::string> (*kind)(sim::I2cSlave&)) {
    SlaveKind row = kRegisterFileRow;
    row.kind = kind;
    return row;
}

// Shared by the chip rows. The cast is not tested, which holds because each of those rows matches
// through ChipKindOf, and that gives a kind only when the slave is a sim::Chip.
constexpr auto kChipDev = [](sim::I2cSlave& s) { return As<sim::Chip>(s)->Address(); };
// Relies on the same match as kChipDev and takes the address byte, so a move to 0x51 arrives as
// 0xA2.
constexpr auto kChipMove = [](sim::I2cSlave& s, std::uint8_t dev) {
    As<sim::Chip>(s)->SetAddress(dev);
};

// The search takes the first row that matches, so the order matters. Serial EEPROMs and clocks are
// chips too; if the general chip row came before them, they would be listed without any registers.
const std::vector<SlaveKind>& SlaveKinds() {
    // Built on the first call and kept until the program ends. PySlave stores plain pointers to
    // these rows, so the vector must not be changed or rebuilt afterwards.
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

// What Python holds as a Slave: the device, the simulator it belongs to and the table row that
// knows how to handle it. Row, Count and Chip do not take the lock themselves, so they are meant
// to be called from work passed to Hold.
struct PySlave {
    // Shared ownership keeps the simulator and its lock alive as long as a script holds one of its
    // slaves, even after the Simulator object itself is gone.
    std::shared_ptr<Simulator> simulator;
    std::shared_ptr<sim::I2cSlave> slave;
    const SlaveKind* row = nullptr;  // nothing: a device no row knows
    // Stays in place when no row matches, so kind can be read for every device while row is still
    // nullptr.
    std::string kind = "device";

    // Runs the work under the simulator's lock and returns its result. A task that reads or writes
    // several registers should do so in a single call, so that nothing else can take the lock
    // halfway.
    template <class Work>
    auto Hold(Work&& work) const {
        return Locked(simulator->Lock(), std::nullopt, std::forward<Work>(work));
    }
    // The one gate to the table's functions. A device no row knows raises TypeError here with its
    // own description, so callers need no null test of their own.
    const SlaveKind& Row() const {
        if (row == nullptr) {
            throw py::type_error("the module knows no address or registers of this device (" +
                                 slave->Describe() + ")");
        }
        return *row;
    }
    // Goes through Row() and so raises TypeError for an unknown device. A count of 0 means
    // something else: the device is known but has no registers the module can read.
    std::size_t Count() const { return Row().count(*slave); }
    template <class T>
    T& Chip(const char* what) const {
        // Asks for the concrete class behind a property such as temperature. On another device the
        // caller gets a TypeError naming the property and the device's kind, for example
        // "temperature: this device is a pcf8574".
        T* chip = As<T>(*slave);
        if (chip == nullptr) {
            throw py::type_error(std::string(what) + ": this device is a " + kind);
        }
        return *chip;
    }
};

// Pairs each device on the bus with its table row. The list is made afresh on each call, so it
// shows the bus as it is now, and two calls give separate PySlave objects that share the same
// devices.
std::vector<PySlave> SlavesOf(const std::shared_ptr<Simulator>& simulator) {
    std::vector<PySlave> slaves;
    for (const auto& slave : simulator->Emulator().Bus().Slaves()) {
        PySlave found{simulator, slave};
        for (const SlaveKind& row : SlaveKinds()) {
            if (auto kind = row.kind(*slave)) {
                // Points into the static table, which outlives every PySlave.
                found.row = &row;
                found.kind = *kind;
                // Stopping at the first match is essential. A serial EEPROM also satisfies the
                // general chip row further down, which would replace its row with one that has no
                // registers.
                break;
            }
        }
        // Reached without a match as well, so a device of an unknown kind is still listed, with
        // its kind left at "device".
        slaves.push_back(std::move(found));
    }
    return slaves;
}

// Turns a Python register index into a table index, with negative numbers counting from the end.
// With 8 registers, -1 becomes 7, while 8 and -9 raise IndexError. It calls Count() without
// locking, so callers do this inside Hold.
std::size_t RegisterIndex(const PySlave& slave, int index) {
    const auto count = static_cast<int>(slave.Count());
    // Tested first for two reasons: the range message below would read "0..-1", and rows with a
    // count of 0 have no get function. Raising here keeps such an index from reaching a null
    // pointer.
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

// Writes one event in the short notation of the wire trace. The same function serves str(), the
// repr and wire_text, so the three stay alike.
std::string EventText(const sim::BusEvent& event) {
    switch (event.kind) {
        case sim::BusEvent::Kind::Start:
            return "S";
        case sim::BusEvent::Kind::Stop:
            return "P";
        case sim::BusEvent::Kind::Byte:
            break;
    }
    // Only byte events get here, so value and acknowledged are not consulted for START and STOP.
    // The sign is the ninth clock: plus for an acknowledge, minus for none.
    return HexDigits(event.value, 2) + (event.acknowledged ? "+" : "-");
}

}  // namespace

// Registers the simulator's classes: the knobs, the slaves, the wire events and the Simulator that
// hands them out. Arguments are mostly checked before the lock is taken, and the shared state is
// touched only afterwards.
void BindSimulator(py::module_& m) {
    // Describes a knob without giving its current setting. The functions that read and write it
    // stay in C++, and a script changes a setting through the FaultKnobs mapping.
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

    // Shared by iteration and keys(), so both give the names in the same order. It captures
    // nothing, and the bindings keep their own copies, so it may go out of scope when this
    // function returns.
    const auto knobNames = [] {
        std::vector<std::string> names;
        for (const sim::Knob& k : sim::FaultKnobs()) {
            names.emplace_back(k.name);
        }
        return names;
    };
    // Holds just a pointer to the simulator and no settings of its own. Each object taken from the
    // same simulator therefore reads and changes the same knobs.
    py::class_<FaultKnobs>(m, "FaultKnobs",
                           "Every fault knob of the simulator by name, as a mapping: "
                           "sim.faults[\"noAckFromByte\"] = 2 makes byte 2 and every later one "
                           "go unacknowledged; None turns a byte index knob off.")
        .def(
            "__getitem__",
            [](const FaultKnobs& f, const std::string& name) {
                // The lookup comes before the lock, so an unknown name raises KeyError without
                // touching the simulator.
                const sim::Knob& knob = KnobNamed(name);
                // Only the raw integer is fetched under the lock. KnobValue then turns it into
                // what suits the knob's kind: a bool, an int, or None for a byte index that is
                // off.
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
                // The value is checked and converted before the faults are touched, so a rejected
                // setting leaves the knob as it was.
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
                // The lambda returns by value, so this is a copy of the complete settings taken
                // under one lock. The pairs below all come from that moment, and the Python
                // objects are built after the lock is no longer needed.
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
                // Assigns a newly constructed Faults over the old one. The start settings thus
                // come from that type's own defaults, and a knob added there needs no line here.
                Locked(f.simulator->Lock(), std::nullopt,
                       [&] { f.simulator->Emulator().GetFaults() = sim::Faults{}; });
            },
            "Every knob back to its start setting.")
        .def("__repr__", [](const FaultKnobs& f) {
            // Takes one copy of the settings, as items() does, so the printed values belong
            // together.
            const sim::Faults faults = Locked(f.simulator->Lock(), std::nullopt,
                                              [&] { return f.simulator->Emulator().GetFaults(); });
            std::string text = "{";
            for (const sim::Knob& k : sim::FaultKnobs()) {
                // The text begins as "{" with length 1, so the first entry gets no comma and each
                // later one does. Values are printed with Python's own repr, which gives True or
                // None as a script would write them.
                text += (text.size() > 1 ? ", '" : "'") + std::string(k.name) +
                        "': " + py::repr(KnobValue(k, k.get(faults))).cast<std::string>();
            }
            return text + "}";
        });

    // One Python class covers every kind of device. Properties that suit only some of them, such
    // as temperature or pins, raise TypeError on the rest, so a script can look at kind first.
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
                // Converted before the lock is taken, so a bad address is reported without
                // touching the device. 0x51 becomes the address byte 0xA2, the form the row's move
                // function takes.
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
                    // The vector is sized by Count(). For a chip without readable registers it is
                    // empty, the loop does not run, and the row's missing get function is never
                    // called.
                    std::vector<std::uint8_t> v(s.Count());
                    for (std::size_t i = 0; i < v.size(); ++i) {
                        v[i] = s.Row().get(*s.slave, i);
                    }
                    return v;
                }));
            },
            [](const PySlave& s, const py::object& data) {
                // The Python object is turned into plain bytes before the lock is taken, so the
                // work under the lock deals with C++ data only.
                const std::vector<std::uint8_t> values = BufferOf(data);
                s.Hold([&] {
                    // A null set function marks registers that can be read here but not written,
                    // as with the real-time clock. It has to be tested before the loop, which
                    // calls the pointer directly.
                    if (s.Row().set == nullptr) {
                        throw py::type_error("the " + s.kind + "'s registers are set over the bus");
                    }
                    // The length must match exactly, and it is tested before the first write.
                    // Seven values for a device with eight registers raise ValueError and change
                    // nothing, instead of leaving the device half written.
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
                // RegisterIndex is evaluated before get is called. A device with no registers
                // raises TypeError there, so its null get function is not reached.
                return s.Hold([&] { return s.Row().get(*s.slave, RegisterIndex(s, reg)); });
            },
            py::arg("register"), "One register's value.")
        .def(
            "__setitem__",
            [](const PySlave& s, int reg, int value) {
                // A value that does not fit a byte is refused before the lock is taken and before
                // the device or the index is looked at.
                const std::uint8_t v = CheckByte(value, "value");
                s.Hold([&] {
                    if (s.Row().set == nullptr) {
                        throw py::type_error("the " + s.kind + "'s registers are set over the bus");
                    }
                    // The index is worked out before set is called, so a bad one raises an error
                    // with no register changed. Negative indexes work here as they do for reading.
                    s.Row().set(*s.slave, RegisterIndex(s, reg), v);
                });
            },
            py::arg("register"), py::arg("value"),
            "Sets one register, as the device itself would (nothing on the bus).")
        .def("__len__",
             [](const PySlave& s) {
                 // The row is tested here because Count() would raise TypeError for an unknown
                 // device, and len() should give 0 instead. Python also uses the length as the
                 // truth value, so a slave without registers is false: test a slave against None
                 // and not with a bare "if slave".
                 return s.Hold([&] { return s.row ? s.Count() : std::size_t{0}; });
             })
        .def_property(
            "temperature",
            [](const PySlave& s) {
                // Chip() does the type test on every access and names the property in its error,
                // so a device that is not a temperature sensor raises TypeError for reading and
                // for setting alike.
                return s.Hold(
                    [&] { return s.Chip<sim::TemperatureSensor>("temperature").Temperature(); });
            },
            [](const PySlave& s, double celsius) {
                // The number is passed on as given. This binding does not test the range in the
                // help text itself; that is left to SetTemperature.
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
                // Checked as a byte because each bit stands for one pin. 0xFE, for example, pulls
                // pin 0 low and releases the other seven.
                const std::uint8_t v = CheckByte(levels, "inputs");
                s.Hold([&] { s.Chip<sim::IoExpander>("inputs").SetInputs(v); });
            },
            "What the outside drives on an I/O expander's pins: 1 released, 0 pulled low.")
        .def_property_readonly(
            "pins",
            [](const PySlave& s) {
                // Read-only, since the levels follow from the latch and the inputs. To change
                // them, a script writes to the chip over the bus or sets inputs.
                return s.Hold([&] { return s.Chip<sim::IoExpander>("pins").Pins(); });
            },
            "An I/O expander's pin levels: its latch and the inputs together.")
        .def("__repr__", [](const PySlave& s) {
            return "<Slave " + s.Hold([&] { return s.slave->Describe(); }) + ">";
        });

    // A record of one thing seen on the wires. START and STOP events have the value and
    // acknowledged attributes too, but these mean something only when kind is "byte".
    py::class_<sim::BusEvent>(m, "WireEvent",
                              "One event on the simulated wires: START, a byte with its "
                              "acknowledge, or STOP. str() gives \"S\", \"A0+\", \"55-\" or "
                              "\"P\".")
        .def_property_readonly(
            "kind",
            [](const sim::BusEvent& e) {
                // The conditional chain takes whatever is neither Start nor Stop for a byte, as
                // EventText does. A new event kind has to be added in both places.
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

    // The Python object is a thin holder of a shared pointer. The buses, knobs and slaves taken
    // from it share that simulator and do not depend on this object staying alive.
    py::class_<PySimulator>(
        m, "Simulator",
        "The simulated hardware: an EPP parallel port with a PCF8584, the I2C bus with its "
        "slaves and two i2c-dev adapters on it, every fault knob of the fault bench, and a "
        "clock. Simulator(manual_clock=True) runs on a clock that moves only when the bus "
        "waits (pauses, the reset pulse) or when advance() moves it, so tests run fast and "
        "the devices that change with time change when you say.")
        .def(py::init([](bool manual, const std::optional<std::vector<std::pair<std::string, int>>>& chips) {
                 std::vector<ChipPlace> places;
                 // None and an empty list mean different things: None asks for the default set of
                 // chips and [] for no chips. places is empty in both cases, so the constructor
                 // call below looks at chips again to tell them apart.
                 if (chips) {
                     for (const auto& [kind, address] : *chips) {
                         // Scripts give 7-bit addresses and the simulator's places take address
                         // bytes, so ("24c02", 0x50) is stored with 0xA0.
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
                // The bus is given this simulator, which is what sets it apart from SMBus("sim"),
                // where the process-wide one is used. It is created without a bus and opened in a
                // second step.
                auto opened = std::make_unique<SMBus>(py::none(), force, s.simulator);
                // If opening fails, the exception goes on to Python and the unique_ptr deletes the
                // new bus. On success, ownership passes to Python with the return value.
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
                    // The device itself decides whether it answers the address, through Matches.
                    // If several would, the first in bus order is returned.
                    if (slave.slave->Matches(dev)) {
                        return slave;
                    }
                }
                // Shows the address in the 7-bit form the caller used, by shifting the address
                // byte back: 0xA0 is reported as 0x50.
                throw py::key_error("no device at 7-bit address " + HexNumber(dev >> 1, 2));
            },
            py::arg("address"), "The device answering the 7-bit address.")
        .def(
            "hold_address",
            [](const PySimulator& s, int address) {
                // Goes through DevOf like the other address arguments of this class and is then
                // shifted back, because HoldAddress takes the 7-bit address and not the address
                // byte.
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
                // The reading follows the simulator's own clock, so with a manual clock two
                // readings are equal unless a bus wait or advance() came between them.
                return Locked(s.simulator->Lock(), std::nullopt, [&] {
                    return std::chrono::duration<double>(s.simulator->Clock().Elapsed()).count();
                });
            },
            "Seconds since the simulator started, on its clock.")
        .def(
            "advance",
            [](const PySimulator& s, double seconds) {
                // Refused before the clock is touched. Zero is allowed and adds no time. pybind11
                // turns std::invalid_argument into ValueError.
                if (seconds < 0) {
                    throw std::invalid_argument("the clock moves forward only");
                }
                // Advance reports whether the clock could be moved at all. The answer is carried
                // out of the lock, and the error is raised afterwards.
                const bool moved = Locked(s.simulator->Lock(), std::nullopt, [&] {
                    // The cast goes to whole nanoseconds and drops any fraction: 0.5 s becomes
                    // 500000000 ns, and less than one nanosecond becomes 0.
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
                // The lambda returns by value, so the script gets a copy of the trace. Later bus
                // traffic or clear_trace() does not alter a list already taken.
                return Locked(s.simulator->Lock(), std::nullopt,
                              [&] { return s.simulator->Emulator().BusTrace(); });
            },
            "The newest events on the wires, as WireEvent, oldest first.")
        .def_property_readonly(
            "wire_text",
            [](const PySimulator& s) {
                // The text is put together under a single lock, so no event can be added while the
                // loop walks the trace.
                return Locked(s.simulator->Lock(), std::nullopt, [&] {
                    std::string text;
                    for (const sim::BusEvent& e : s.simulator->Emulator().BusTrace()) {
                        // The space goes in front of each event but the first, so the text has
                        // none at either end. An empty trace gives an empty string.
                        text += (text.empty() ? "" : " ") + EventText(e);
                    }
                    return text;
                });
            },
            "The wire trace as text: \"S A0+ 10+ S A1+ 10- P\".")
        .def_property_readonly(
            "port_trace",
            [](const PySimulator& s) {
                // Each access is flattened into a tuple, so PortAccess needs no Python class of
                // its own. The order of the tuple's parts is what scripts unpack, so it must stay
                // as it is.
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
                // Clears the records only; the knobs, the devices and the clock are not touched
                // here. A test can call it before the step it wants to look at.
                Locked(s.simulator->Lock(), std::nullopt,
                       [&] { s.simulator->Emulator().ClearTrace(); });
            },
            "Empties the wire and port traces.")
        .def_property_readonly(
            "description",
            [](const PySimulator& s) {
                // Both parts are read under one lock, so the list of slaves fits the port
                // description beside it.
                return Locked(s.simulator->Lock(), std::nullopt, [&] {
                    return s.simulator->Emulator().Description() + "; " +
                           s.simulator->Emulator().SlaveList();
                });
            },
            "The port and its slaves in words.")
        .def("__repr__", [](const PySimulator& s) {
            // Lists the slaves, since they are what usually tells one simulator from another in a
            // session.
            return "<packet_command.Simulator " +
                   Locked(s.simulator->Lock(), std::nullopt,
                          [&] { return s.simulator->Emulator().SlaveList(); }) +
                   ">";
        });
    // Each call returns a new Python object around the same simulator, so two results are not
    // identical under "is" but share knobs, slaves and clock. Settings made through one stay in
    // force for later code in the process, so tests that use it should reset the knobs when they
    // finish.
    m.def(
        "default_simulator", [] { return PySimulator{DefaultSimulator()}; },
        "The simulator that SMBus(\"sim\") and SMBus(\"sim:i2c:N\") open, one for the process "
        "as a machine has one set of buses: set its knobs to make those buses fail.");
}

}  // namespace pcmd::python
