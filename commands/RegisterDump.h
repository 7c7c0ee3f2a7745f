#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/OutcomeFormat.h"

// A device's registers read in chunks and shown as a table, and the same registers watched
// for changes.
namespace pcmd {

inline constexpr int kRegisterCount = 256;

// Registers from..to of a device, each read or not (nothing where the read failed).
struct RegisterSnapshot {
    std::uint8_t dev = 0;  // the address byte
    int from = 0;
    std::vector<std::optional<std::uint8_t>> values;  // values[i] is register from + i
    bool addressNotAcknowledged = false;              // nobody answered the address

    int To() const { return from + static_cast<int>(values.size()) - 1; }
    std::optional<std::uint8_t> Value(int reg) const;
};

// One read of the dump: count registers from first.
struct RegisterChunk {
    int first = 0;
    int count = 0;
    bool operator==(const RegisterChunk&) const = default;
};

// Registers from..to (within 0..255) in chunks of at most most registers each (at least 1).
std::vector<RegisterChunk> PlanChunks(int from, int to, int most);

// The sixteen-column hex table with an ASCII column ("." for bytes that do not print), a row
// per sixteen registers; cells outside from..to are blank, a register that could not be read
// is "XX". The first line names the device in both address forms and the range.
std::string FormatDump(const RegisterSnapshot& snapshot);
// The table of FormatDump without its first line: values[i] at address first + i, rows
// labelled with their first address in labelDigits hex digits.
std::string HexAsciiTable(unsigned first, const std::vector<std::optional<std::uint8_t>>& values,
                          int labelDigits);
// The snapshot as outcome lines for CSV and jsonl: dev, register, hex and decimal, one per
// register read.
std::vector<Outcome> DumpOutcomes(const RegisterSnapshot& snapshot);

// One register whose value changed between two reads.
struct RegisterChange {
    int reg = 0;
    std::optional<std::uint8_t> before;  // nothing: not read before
    std::optional<std::uint8_t> after;
    bool first = false;  // the first sample: there was no before
    bool operator==(const RegisterChange&) const = default;
};

// The registers that differ between before and after (a register read once and not the other
// time counts as changed); every register of after when there is no before.
std::vector<RegisterChange> ChangedRegisters(const RegisterSnapshot* before,
                                             const RegisterSnapshot& after);

// One line of the watch: "14:03:07.125  00: 05 -> 06  01: 33 -> 34".
std::string FormatWatchLine(std::chrono::system_clock::time_point time,
                            const std::vector<RegisterChange>& changes);
// The outcome lines of one sample for CSV and jsonl, one per changed register: the seconds
// since the watch began, the register and its value in hex and decimal (null when not read).
std::vector<Outcome> WatchOutcomes(double seconds, const std::vector<RegisterChange>& changes);

}  // namespace pcmd
