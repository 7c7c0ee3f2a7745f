#pragma once

#include <memory>
#include <ostream>

#include "bus/PortLibrary.h"
#include "bus/linux/LinuxSys.h"

namespace pcmd {

// Chooses the real port library once, at process start, before any thread exists: raw port
// I/O when permitted, else ppdev, else a library whose InitializeWinIo fails. Never null.
// Reports the choice, and why the others were not taken, on standard error.
std::unique_ptr<PortLibrary> AcquirePortLibrary();

// AcquirePortLibrary over the given system calls, reporting to log. Every capability is
// dropped right after the raw attempt, whatever its outcome, so ppdev and the rest of the run
// work without privileges.
std::unique_ptr<PortLibrary> SelectPortLibrary(LinuxSys& sys, std::ostream& log);

}  // namespace pcmd
