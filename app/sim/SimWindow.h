#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bus/sim/Chips.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Emulator.h"
#include "maps/Bindings.h"

namespace pcmd {

// What the simulator hands its window library besides the window's start: the emulator, the
// register files the fault bench shows, and the chip models on the bus, which the bench adds,
// removes and moves.
struct SimWindowParts {
    sim::Emulator* emulator;
    std::vector<std::shared_ptr<sim::RegisterFileSlave>> files;
    std::vector<std::shared_ptr<sim::Chip>>* chips;
};

// Each chip's register map bound by default at its address, in place of the earlier defaults.
inline void BindChipMaps(maps::Bindings& bindings,
                         const std::vector<std::shared_ptr<sim::Chip>>& chips) {
    bindings.ClearDefaults();
    for (const auto& chip : chips) {
        bindings.SetDefault(chip->Address(), std::string(chip->Kind()));
    }
}

}  // namespace pcmd
