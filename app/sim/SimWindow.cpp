// The simulator's window library: its bus log opens at start, below the main window, and the
// fault bench beside it, both once the main window is on screen.
#include "app/sim/SimWindow.h"

#include "app/AfterFirstPaint.h"
#include "app/BusLogWindow.h"
#include "app/ToolWindow.h"
#include "app/WindowMain.h"
#include "app/sim/ChipChoices.h"
#include "app/sim/FaultBench.h"
#include "commands/NamedRegisters.h"

namespace {

// The bench added, removed or moved a chip: remembered for the next run, its maps bound.
void ChipsChanged(const pcmd::SimWindowParts& parts) {
    std::vector<pcmd::ChipChoice> choices;
    for (const auto& chip : *parts.chips) {
        choices.push_back({std::string(chip->Kind()), chip->Address()});
    }
    pcmd::SaveChipChoices(choices);
    pcmd::BindChipMaps(pcmd::MapBindings(), *parts.chips);
}

std::function<void(QDialog&)> BusLogAndBench(const pcmd::WindowStart& start) {
    const auto* parts = static_cast<const pcmd::SimWindowParts*>(start.editionParts);
    return [parts](QDialog& mainWindow) {
        pcmd::AfterFirstPaint(mainWindow, [parts, &mainWindow] {
            pcmd::BusLogWindow* log = pcmd::FindBusLog(mainWindow);
            log->Open(false);
            pcmd::FaultBench& bench =
                pcmd::ShowFaultBench(mainWindow, *parts->emulator, parts->files, log->PlacedFrame(),
                                     parts->chips, [parts] { ChipsChanged(*parts); });
            // The main window's menu and keys work on the bench too.
            pcmd::ShareWindowMenu(bench, mainWindow);
            pcmd::KeepPlace(bench);
        });
    };
}

}  // namespace

PCMD_DEFINE_WINDOW_ENTRY(BusLogAndBench)
