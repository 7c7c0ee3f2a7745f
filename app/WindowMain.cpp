#include "app/WindowMain.h"

#include <QApplication>
#include <QGuiApplication>

#include "app/PacketApp.h"
#include "app/StartupWarmUp.h"
#include "app/WindowStartGuard.h"
#include "cli/CommandLine.h"
#include "commands/NamedRegisters.h"

namespace pcmd {

int RunWindow(const WindowStart& start,
              const std::function<void(QDialog& mainWindow)>& beforeWindow) {
    // This library has its own copy of the bindings: it starts from the run's.
    MapBindings() = *start.bindings;
    StartupWarmUp warmUp;
    WindowStartGuard guard(start.edition->program);
    QApplication app(*start.argc, start.argv);
    guard.Started();
    warmUp.ApplicationStarted();
    QGuiApplication::setDesktopFileName(QString::fromLatin1(start.edition->desktopFile));
    return RunPacketApp(*start.ports, *start.counter, beforeWindow, start.diagnose,
                        BusSetup{start.catalog, start.startAdapter}, start.file);
}

}  // namespace pcmd
