// The simulator's fault knobs as Python sees them.
#include "python/SimulatorKnobs.h"

#include <stdexcept>

namespace pcmd::python {

// Translates between the simulator's fault knobs, which hold plain ints, and the values Python
// code uses for them. KnobNamed finds a knob or raises KeyError listing the valid names; KnobValue
// then converts a setting for reading and KnobSetting checks one for writing. The two must agree
// on -1, which stands for a byte index knob that is off and appears as None.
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
            // Index 0 is a real position, so only a negative value counts as off.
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
        // Returned ahead of the range test below, so None works whatever the knob's minimum is.
        return -1;
    }
    // Python's bool is a subclass of int, so True passes here and becomes 1; a float is refused.
    if (!py::isinstance<py::int_>(value)) {
        throw py::type_error(std::string(knob.name) + " takes " +
                             (knob.kind == sim::KnobKind::Switch ? "True or False" : "an int"));
    }
    const int number = value.cast<int>();
    // Both bounds are included.
    if (number < knob.minimum || number > knob.maximum) {
        throw std::invalid_argument(std::string(knob.name) + " takes " +
                                    std::to_string(knob.minimum) + ".." +
                                    std::to_string(knob.maximum) +
                                    (knob.kind == sim::KnobKind::ByteIndex ? " or None" : "") +
                                    ", not " + std::to_string(number));
    }
    return number;
}

}  // namespace pcmd::python
