#pragma once

// The simulator's fault knobs as Python sees them: found by name, their values as Python
// objects (a switch as a bool, a byte index as an int or None) and a Python value checked
// against the knob's range before it is set.
#include <string>

#include "bus/sim/Faults.h"
#include "python/Bindings.h"

namespace pcmd::python {

// The fault knobs of a simulator, by name.
struct FaultKnobs {
    std::shared_ptr<Simulator> simulator;
};

// The knob of that name; a KeyError that lists every knob where there is none.
const sim::Knob& KnobNamed(const std::string& name);
// "switch", "count" or "byte index".
std::string KindName(sim::KnobKind kind);
// A knob's setting as Python shows it.
py::object KnobValue(const sim::Knob& knob, int value);
// A Python value as the knob's setting; TypeError or ValueError where it does not fit.
int KnobSetting(const sim::Knob& knob, const py::object& value);

}  // namespace pcmd::python
