#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bus/sim/Devices.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/I2cBus.h"

// The slaves the simulator puts on its bus, in one place for the program and the Python module.
namespace pcmd::sim {

// A device whose counter and sensor registers move by themselves, and an EEPROM.
inline constexpr std::uint8_t kSimulatorChanging = 0x90;
inline constexpr std::uint8_t kSimulatorEeprom = 0xA2;

// The register files at Dev A0 and 40 (with their start contents), the changing device at Dev 90
// and the EEPROM at Dev A2, each on the emulator's bus.
struct SimulatorSlaves {
    std::shared_ptr<RegisterFileSlave> target;
    std::shared_ptr<RegisterFileSlave> second;
    std::shared_ptr<ChangingSlave> changing;
    std::shared_ptr<EepromSlave> eeprom;

    // The register files behind them, in bus order, as the fault bench lists them.
    std::vector<std::shared_ptr<RegisterFileSlave>> Files() const {
        return {target, second, changing->File(), eeprom->File()};
    }
};

// Puts the simulator's slaves on the emulator's bus; the devices that change with time take it
// from clock (the steady clock when empty).
SimulatorSlaves AddSimulatorSlaves(Emulator& emulator, const DeviceClock& clock = {});

}  // namespace pcmd::sim
