#pragma once

#include <QAction>
#include <QMessageBox>
#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "app/ReadWindow.h"
#include "app/RegistersWindow.h"
#include "bus/BusAdapter.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Emulator.h"
#include "commands/MasterRegisterBus.h"
#include "tests/support/SteppingCounter.h"

namespace pcmd::test {

// The main window on the emulator with the simulator's register file at A0, the bus log, the
// scan, registers and read windows and "Verify after Send" installed as the application does,
// the bus log following the selection.
struct ToolWindowsRig {
    ToolWindowsRig() {
        emulator.AddSlave(a0);
        emulator.InitializeWinIo();
        buses.selection.SetObserver(log.Observer());
        dialog = std::make_unique<PacketDialog>(buses.selection, emulator);
        dialog->SetShowMessage(
            [](QMessageBox::Icon, const QString&, const QString&, const QString&) {});
        InstallBusLog(*dialog, log);
        registers = std::make_unique<MasterRegisterBus>(buses.selection);
        InstallRegisterTools(*dialog, *registers, &log);
        InstallReadWindow(*dialog, buses.selection,
                          [this](const std::vector<std::pair<int, std::string>>& texts) {
                              dialog->PutFields(texts);
                          });
        dialog->InstallVerifyAfterSend();
        dialog->show();
        dialog->Initialize();
    }
    ~ToolWindowsRig() {
        dialog.reset();
        buses.selection.SetObserver({});
    }
    ToolWindowsRig(const ToolWindowsRig&) = delete;
    ToolWindowsRig& operator=(const ToolWindowsRig&) = delete;

    // The main window's context-menu command of that name, or nullptr.
    QAction* Item(const char* name) const {
        for (QAction* action : dialog->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                return action;
            }
        }
        return nullptr;
    }

    sim::Emulator emulator;
    std::shared_ptr<sim::RegisterFileSlave> a0 = sim::MakeSimulatorRegisterFile(0xA0);
    SteppingCounter counter{1'000'000, 5000};
    BusAdapter bus{emulator, counter};
    WindowBuses buses{bus};
    BusLogModel log;
    std::unique_ptr<MasterRegisterBus> registers;
    std::unique_ptr<PacketDialog> dialog;
};

}  // namespace pcmd::test
