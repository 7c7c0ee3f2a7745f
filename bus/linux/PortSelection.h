#pragma once

#include <memory>

#include "bus/PortLibrary.h"

namespace pcmd {

// Chooses the real port library once, at process start, before any thread exists: raw port
// I/O when permitted, else ppdev, else a library whose InitializeWinIo fails. Never null.
std::unique_ptr<PortLibrary> AcquirePortLibrary();

}  // namespace pcmd
