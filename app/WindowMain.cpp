#include "app/WindowMain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QThreadPool>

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
    // Qt fills large stretched frames (a tall group box) and converts large images in bands
    // on its global thread pool: one thread per core, each kept half a minute with its stack
    // and a malloc arena of its own. These windows are small; one band at a time is as quick.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    warmUp.ApplicationStarted();
    QGuiApplication::setDesktopFileName(QString::fromLatin1(start.edition->desktopFile));
    return RunPacketApp(*start.ports, *start.counter, beforeWindow, start.diagnose,
                        BusSetup{start.catalog, start.startAdapter}, start.file);
}

}  // namespace pcmd
