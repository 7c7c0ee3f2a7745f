#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bus/PortChoice.h"
#include "bus/PortLibrary.h"
#include "bus/kernel/LinuxSys.h"
#include "core/TextOut.h"

namespace pcmd {

// Raw port I/O belongs to this group: the capability the binary may carry is kept only for root
// and the group's members, and dropped for everyone else before any port is touched.
inline constexpr std::string_view kRawIoGroup = "packet-command";

// Drops the raw-I/O capability at once unless the user is root or a member of kRawIoGroup.
void DropRawIoUnlessPermitted(LinuxSys& sys);

// Chooses the real port library once, at process start, before any thread exists: raw port
// I/O when permitted, else ppdev, else a library whose InitializeWinIo fails. Never null.
// Reports the choice, and why the others were not taken, on standard error.
std::unique_ptr<PortLibrary> AcquirePortLibrary(const PortChoice& choice = {});

// AcquirePortLibrary over the given system calls, reporting to log. Raw I/O is tried only for
// root and the members of kRawIoGroup; every capability is dropped right after the raw attempt
// (or before anything, without one), so ppdev and the rest of the run work without privileges. A
// way named in choice is the only one tried: when it cannot be used the library fails to
// initialise, log says why and what to do, and no other is taken.
std::unique_ptr<PortLibrary> SelectPortLibrary(LinuxSys& sys, TextOut& log,
                                               const PortChoice& choice = {});

}  // namespace pcmd
