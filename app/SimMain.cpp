#include <QDialog>
#include <memory>
#include <utility>
#include <vector>

#include "app/AfterFirstPaint.h"
#include "app/BusLogWindow.h"
#include "app/NamedRegisterView.h"
#include "app/Program.h"
#include "app/sim/ChipChoices.h"
#include "app/sim/FaultBench.h"
#include "bus/kernel/I2cDev.h"
#include "bus/sim/Chips.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "bus/sim/SimulatorSlaves.h"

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
        bindings.ClearDefaults();
        for (const auto& chip : chips_) {
            bindings.SetDefault(chip->Address(), std::string(chip->Kind()));
        }
    }

    void BeforeWindow(QDialog& mainWindow) override {
        // The simulator opens its bus log at start, below the main window, and the fault
        // bench beside it; both once the main window is on screen.
        pcmd::AfterFirstPaint(mainWindow, [this, &mainWindow] {
            pcmd::BusLogWindow* log = pcmd::FindBusLog(mainWindow);
            log->Open(false);
            pcmd::ShowFaultBench(mainWindow, emulator_, slaves_.Files(), log->PlacedFrame(),
                                 &chips_, [this] { ChipsChanged(); });
        });
    }

    // The emulator's register files behind simulated i2c-dev adapters, on the same bus.
    pcmd::BusCatalog* I2cAdapters() override { return &i2c_; }

  private:
    // The bench added, removed or moved a chip: remembered for the next run.
    void ChipsChanged() {
        std::vector<pcmd::ChipChoice> choices;
        for (const auto& chip : chips_) {
            choices.push_back({std::string(chip->Kind()), chip->Address()});
        }
        pcmd::SaveChipChoices(choices);
        BindDefaultMaps(pcmd::MapBindings());
    }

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
