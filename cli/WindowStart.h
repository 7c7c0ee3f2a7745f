#pragma once

#include <functional>
#include <optional>
#include <string>

#include "bus/AdapterCheck.h"
#include "bus/BusMaster.h"
#include "bus/PerformanceCounter.h"
#include "bus/PortLibrary.h"
#include "maps/Bindings.h"

// What a command-line run hands to the window library when it opens the window. The window and
// Qt live in a library of their own that only a window start loads, so that a command never maps
// Qt. Both sides are built from this header in the same build.
namespace pcmd {

struct Edition;

struct WindowStart {
    int* argc;  // the process's arguments, Qt's options included, for QApplication
    char** argv;
    const Edition* edition;
    PortLibrary* ports;  // already chosen, while the process had a single thread
    PerformanceCounter* counter;
    std::function<PortDiagnostics()> diagnose;
    BusCatalog* catalog;              // the adapters "Choose bus..." offers; may be null
    std::optional<int> startAdapter;  // the adapter of --port i2c:N to start on
    std::string file;                 // loaded into the list once the window is up
    const maps::Bindings* bindings;   // the register maps bound by the command line's run
    const void* editionParts;         // what the edition's window adds (the simulator's bench)
};

// The window library's entry, its name, and the text both sides must agree on before it is
// called: a library of another build is refused rather than run with another layout of this.
using WindowEntry = int (*)(const WindowStart& start);
using WindowInterfaceEntry = const char* (*)();
inline constexpr const char* kWindowEntryName = "pcmd_window_main";
inline constexpr const char* kWindowInterfaceEntryName = "pcmd_window_interface";
#define PCMD_WINDOW_INTERFACE PCMD_VERSION "/window-start-2"

}  // namespace pcmd
