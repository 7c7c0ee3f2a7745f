#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus/I2cTransfer.h"
#include "bus/TransferReport.h"
#include "commands/OutcomeFormat.h"
#include "commands/RegisterBus.h"
#include "commands/RegisterCommands.h"
#include "commands/ScriptCommands.h"
#include "commands/ScriptStep.h"
#include "maps/Bindings.h"
#include "maps/RegisterMap.h"

// dump, watch and read where a register map is bound to the device: registers by name, their
// values decoded, their fields; and the reads a script or the Python module makes by name.
namespace pcmd {

// The text views stay within this many columns; longer field lists go on to more lines.
inline constexpr std::size_t kNamedColumns = 80;

// One register of a map as read: its bytes, or why they are missing.
struct NamedValue {
    const maps::Register* reg = nullptr;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<maps::Decoded> Decoded() const;
};

struct NamedSnapshot {
    std::uint8_t dev = 0;
    std::shared_ptr<const maps::RegisterMap> map;
    std::vector<NamedValue> values;       // the map's registers at addresses from..to, in order
    bool addressNotAcknowledged = false;  // a read found nobody answering the address
};

// One register read through its map: the pointer bytes, then width bytes in one read.
RegisterBytes ReadNamedRegister(RegisterBus& bus, std::uint8_t dev, const maps::RegisterMap& map,
                                const maps::Register& reg);

// The map's registers from..to of dev, one read each (a device need not move its pointer on
// from one register to the next); the first failure goes to *error with the register's name.
NamedSnapshot ReadNamedSnapshot(RegisterBus& bus, std::uint8_t dev,
                                std::shared_ptr<const maps::RegisterMap> map, int from, int to,
                                std::string* error = nullptr,
                                const std::function<bool()>& stop = {});

// The dump as text: a line naming the device and its map, then per register its address, name,
// bytes and decoded value, its fields after it (on more lines where 80 columns are too few).
std::string FormatNamedDump(const NamedSnapshot& snapshot);
// The dump's outcome lines for CSV and jsonl: dev, register, hex and decimal as the plain dump,
// then name, value (decoded, with its unit), number (in the unit) and fields.
std::vector<Outcome> NamedDumpOutcomes(const NamedSnapshot& snapshot);

// One register (or field) that changed between two samples, decoded.
struct NamedChange {
    std::string name;  // "temperature" or "config.mode"
    std::optional<std::string> before;
    std::optional<std::string> after;  // nothing: not read this time
    const NamedValue* value = nullptr;
};
// The changes from before to after (every register on the first sample): a register with
// fields is named by the fields that changed, one without by itself.
std::vector<NamedChange> NamedChanges(const NamedSnapshot* before, const NamedSnapshot& after);
// "14:03:07.125  temperature: 23.5 °C -> 24 °C  config.mode: comparator -> interrupt", cut into
// lines of at most 80 columns, the later ones indented.
std::string FormatNamedWatch(std::chrono::system_clock::time_point time,
                             const std::vector<NamedChange>& changes);
std::vector<Outcome> NamedWatchOutcomes(double seconds, const std::vector<NamedChange>& changes);

// The bindings of register maps to devices that the command line and the windows use: the
// remembered ones over the edition's defaults (the simulator binds its chips' maps).
maps::Bindings& MapBindings();

// dump and watch with the device's bound map; where none is bound they are the plain ones.
int NamedDumpAndReport(RegisterBus& bus, const maps::Bindings& bindings, std::uint8_t dev, int from,
                       int to, Terminal& terminal);
int NamedWatchAndReport(RegisterBus& bus, const maps::Bindings& bindings,
                        const WatchRequest& request, Terminal& terminal,
                        const WatchSleep& sleep = {});

// The decoded registers of bytes read from register first on: the register at first, and after
// it the next while one-byte registers follow each other. One "name = value (fields)" a line.
std::vector<std::string> DecodedReadLines(const maps::RegisterMap& map, unsigned first,
                                          std::span<const std::uint8_t> bytes);

// A read's outcome with the decoded registers of the bytes it read, where the transfer wrote the
// map's register address and then read: the lines after the text, and "decoded" for CSV and
// jsonl ("temperature = 23.5 °C; ..."). Nothing is added to any other transfer.
void AnnotateRead(Outcome& outcome, const maps::RegisterMap& map, const I2cTransfer& transfer,
                  const TransferReport& report);

// Register names for scripts (read temperature@0x49 expect ..., poll config.mode@92 until 1)
// through bindings, which must outlive the lookup.
RegisterNames NamedRegisterLookup(const maps::Bindings& bindings);

// A register (or field) by name, read and decoded: "temperature@0x49", "config.mode@92".
struct NamedReading {
    maps::Resolved where;
    std::vector<std::uint8_t> bytes;
    std::uint64_t raw = 0;         // the field's bits, or the register's value
    std::optional<double> number;  // in the unit, where the map converts
    std::string text;              // decoded: "23.5 °C", "interrupt"
};
Result<NamedReading> ReadByName(RegisterBus& bus, const maps::Bindings& bindings,
                                std::string_view name, std::optional<std::uint8_t> dev = {});

}  // namespace pcmd
