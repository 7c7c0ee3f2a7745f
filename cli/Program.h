#pragma once

#include <functional>
#include <string>

#include "bus/AdapterCheck.h"
#include "bus/BusMaster.h"
#include "bus/PerformanceCounter.h"
#include "bus/PortLibrary.h"
#include "cli/CommandLine.h"
#include "cli/WindowStart.h"
#include "commands/ScriptCommands.h"
#include "maps/Bindings.h"

namespace pcmd {

// What an edition brings to the shared start-up.
class EditionBus {
  public:
    virtual ~EditionBus() = default;
    // The port library for the command's choice. Called at most once, while the process still
    // has a single thread.
    virtual PortLibrary& Ports(const CommandLine& command) = 0;
    // Called instead of Ports when the run needs no port, also while single-threaded.
    virtual void WithoutPorts() {}
    // --list-ports: one line per port on out; gives the exit status.
    virtual int ListPorts(Terminal& terminal) = 0;
    // What the adapter check is told about the port library Ports gave.
    virtual PortDiagnostics Diagnose(PortLibrary& ports) = 0;
    // The I2C adapters --port i2c:N and "Choose bus..." can use; nothing where there are none.
    virtual BusCatalog* I2cAdapters() { return nullptr; }
    // What --help says the simulated bus holds; nothing for the real adapter.
    virtual std::string Slaves() const { return {}; }
    // The register maps bound by default: the simulator binds each chip's map to its address.
    virtual void BindDefaultMaps(maps::Bindings& bindings) const { (void)bindings; }
    // Loads the edition's window library and runs the window; the exit status.
    virtual int RunWindow(const WindowStart& start) = 0;
};

// One whole run of an edition: reads the command line before anything else, runs a command
// without loading the window (or Qt) at all, or loads the window library and opens the window
// when a display can be had. Gives the exit status.
int RunProgram(int argc, char** argv, const Edition& edition, EditionBus& bus);

// A bus command or --check on I2C adapter N of catalog (--port i2c:N); the exit status.
int RunI2cCommand(const CommandLine& command, BusCatalog* catalog, Terminal& terminal);

// A bus command or --check on the port library; the exit status.
int RunBusCommand(const CommandLine& command, PortLibrary& ports, PerformanceCounter& counter,
                  const std::function<PortDiagnostics()>& diagnose, Terminal& terminal);

}  // namespace pcmd
