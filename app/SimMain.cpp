#include <memory>
#include <utility>
#include <vector>

#include "app/sim/ChipChoices.h"
#include "app/sim/SimWindow.h"
#include "bus/kernel/I2cDev.h"
#include "bus/sim/Chips.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "bus/sim/SimulatorSlaves.h"
#include "cli/Program.h"
#include "cli/WindowLoader.h"

namespace {

// The simulator: every command and the window run on the emulator, whatever --port says.
class SimulatedBus final : public pcmd::EditionBus {
  public:
    SimulatedBus() {
        // The chip models, as the user last chose them in the bench.
        for (const pcmd::ChipChoice& choice : pcmd::LoadChipChoices()) {
            if (auto chip = pcmd::sim::MakeChip(choice.kind, choice.address)) {
                emulator_.AddSlave(chip);
                chips_.push_back(std::move(chip));
            }
        }
    }

    pcmd::PortLibrary& Ports(const pcmd::CommandLine&) override { return emulator_; }

    int ListPorts(pcmd::Terminal& terminal) override {
        terminal.out << emulator_.Description() << '\n';
        // The simulated i2c-dev adapters --port i2c:N names, as the real edition lists its own.
        for (const std::string& line : pcmd::I2cAdapterListing(i2cSys_)) {
            terminal.out << line << '\n';
        }
        return pcmd::kExitSuccess;
    }

    pcmd::PortDiagnostics Diagnose(pcmd::PortLibrary&) override { return emulator_.Diagnostics(); }

    std::string Slaves() const override { return emulator_.SlaveList(); }

    // Each chip's map at its address, so its views decode from the first run.
    void BindDefaultMaps(pcmd::maps::Bindings& bindings) const override {
        pcmd::BindChipMaps(bindings, chips_);
    }

    int RunWindow(const pcmd::WindowStart& start) override {
        pcmd::SimWindowParts parts{&emulator_, slaves_.Files(), &chips_};
        pcmd::WindowStart withBench = start;
        withBench.editionParts = &parts;
        return pcmd::RunWindowLibrary({PCMD_WINDOW_BUILT, PCMD_WINDOW_BUILT_PROGRAM,
                                       PCMD_WINDOW_INSTALLED, PCMD_WINDOW_BESIDE_PROGRAM},
                                      withBench);
    }

    // The emulator's register files behind simulated i2c-dev adapters, on the same bus.
    pcmd::BusCatalog* I2cAdapters() override { return &i2c_; }

  private:
    pcmd::sim::Emulator emulator_;
    pcmd::sim::SimulatorSlaves slaves_ = pcmd::sim::AddSimulatorSlaves(emulator_);
    std::vector<std::shared_ptr<pcmd::sim::Chip>> chips_;
    pcmd::sim::SimI2cDev i2cSys_{emulator_};
    pcmd::I2cDevCatalog i2c_{i2cSys_};
};

}  // namespace

int main(int argc, char** argv) {
    SimulatedBus bus;
    return pcmd::RunProgram(argc, argv, pcmd::kSimulatorEdition, bus);
}
