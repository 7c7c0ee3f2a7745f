#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/BusScan.h"
#include "commands/RegisterBus.h"
#include "commands/ScriptCommands.h"

// The command line's scan, dump and watch over a register bus.
namespace pcmd {

// scan: the grid, one line per device in both forms, the methods and the skipped addresses,
// and a diagnosis of an impossible result; with quiet only the 7-bit addresses found, one a
// line; with the terminal's CSV or jsonl one outcome per device. kExitSuccess when at least
// one device answered.
int ScanAndReport(RegisterBus& bus, ProbeChoice choice, bool quiet, Terminal& terminal);

// dump: registers from..to of dev as the hex + ASCII table, or one outcome per register in
// the terminal's CSV or jsonl. kExitSuccess when every register was read; a device that does
// not answer its address gets the address hint.
int DumpAndReport(RegisterBus& bus, std::uint8_t dev, int from, int to, Terminal& terminal);

struct WatchRequest {
    std::uint8_t dev = 0;
    int first = 0;  // ADR
    int count = 1;  // COUNT registers from ADR
    std::chrono::milliseconds every{100};
    std::optional<int> times;  // samples to take; nothing: until stopped
};

// Waits for the given time, or less when the user asks to stop; the real one sleeps.
using WatchSleep = std::function<void(std::chrono::milliseconds)>;

// watch: reads the registers every interval, a timestamped line with the first values and one
// whenever a value changes (or in CSV or jsonl one outcome per changed register: time,
// seconds, register, value). Ends after times
// samples or, once terminal.stopRequested says so, after the read under way. kExitSuccess when
// at least one sample was read.
int WatchAndReport(RegisterBus& bus, const WatchRequest& request, Terminal& terminal,
                   const WatchSleep& sleep = {});

// The end of a dump: kExitSuccess, or why on standard error ("nothing read", or the registers
// shown XX), with the address hint where hint says the address was not acknowledged, and
// kExitFailure.
int DumpOutcome(std::uint8_t dev, const std::string& error, bool nothingRead, bool hint,
                Terminal& terminal);
// Waits until sample number sample of a watch is due (began + sample * every): through sleep
// when given, else sleeping until then unless the user asks to stop. The first is due at once.
void WaitForSample(std::chrono::steady_clock::time_point began, int sample,
                   std::chrono::milliseconds every, const WatchSleep& sleep,
                   const Terminal& terminal);

}  // namespace pcmd
