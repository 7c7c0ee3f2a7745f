#pragma once

#include <cstdint>

#include "bus/AdapterCheck.h"
#include "bus/PortLibrary.h"
#include "bus/kernel/LinuxSys.h"

namespace pcmd {

// What the adapter check is told about the real port library in use, from the kernel's
// parport entries under /proc/sys/dev/parport: under ppdev the port's modes (a warning when
// EPP is missing), under raw I/O whether a kernel driver is using the port (devices/active
// other than "none"), and for no access the reason's fix.
PortDiagnostics DiagnosePort(LinuxSys& sys, const PortLibrary& ports, std::int32_t base);

}  // namespace pcmd
