#pragma once

#include "bus/kernel/LinuxSys.h"

namespace pcmd {

// The process's real system calls; lives for the whole run.
LinuxSys& RealLinuxSys();

}  // namespace pcmd
