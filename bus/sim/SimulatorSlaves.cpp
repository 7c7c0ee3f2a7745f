/*
 * Builds the simulator's four slaves, puts them on the emulator's bus and returns the same shared
 * pointers, so the caller can reach the very devices that answer there.
 */
#include "bus/sim/SimulatorSlaves.h"

namespace pcmd::sim {

SimulatorSlaves AddSimulatorSlaves(Emulator& emulator, const DeviceClock& clock) {
    SimulatorSlaves slaves{
        MakeSimulatorRegisterFile(kSimulatorTarget),
        MakeSimulatorRegisterFile(kSimulatorSecond),
        std::make_shared<ChangingSlave>(kSimulatorChanging, emulator.GetFaults(), clock),
        std::make_shared<EepromSlave>(kSimulatorEeprom, emulator.GetFaults(), clock),
    };
    emulator.AddSlave(slaves.target);
    emulator.AddSlave(slaves.second);
    emulator.AddSlave(slaves.changing);
    emulator.AddSlave(slaves.eeprom);
    return slaves;
}

}  // namespace pcmd::sim
