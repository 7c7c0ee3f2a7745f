#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/PortChoice.h"
#include "bus/kernel/LinuxSys.h"

namespace pcmd {

// Where the kernel lists its parallel ports, one directory parportN each with a base-addr file.
inline constexpr const char* kParportProcDirectory = "/proc/sys/dev/parport";

// One parallel port as the kernel lists it: what its procfs entry describes.
struct ParportEntry {
    unsigned number = 0;                   // N of parportN
    std::optional<std::int64_t> base;      // I/O base address
    std::optional<std::int64_t> extended;  // base of the ECP registers, when there is one
    std::vector<std::string> modes;        // as the kernel names them: PCSPP, EPP, ECP, ...
    bool deviceNode = false;               // /dev/parportN exists: ppdev can reach it
    bool operator==(const ParportEntry&) const = default;

    bool HasMode(std::string_view mode) const;
};

// The names in a port's procfs modes file: "PCSPP,TRISTATE,EPP\n" as PCSPP, TRISTATE, EPP.
std::vector<std::string> ModeNames(std::string_view text);

// Every port listed under kParportProcDirectory, lowest number first.
std::vector<ParportEntry> ListParportEntries(LinuxSys& sys);

// The /dev/parportN whose base address is base, or nothing when no such port is registered.
std::optional<std::string> FindParportDevice(LinuxSys& sys, std::int32_t base);

// One line for a terminal, fields apart by two spaces:
//   "/dev/parport0  base 0x378  extended 0x778  modes PCSPP,TRISTATE,EPP  EPP yes  adapter port"
// "adapter port" marks the port at 0x378; "no device node (modprobe ppdev)" a port ppdev
// cannot reach yet.
std::string FormatParportEntry(const ParportEntry& port);

}  // namespace pcmd
