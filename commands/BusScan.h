#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/AddressForms.h"

// The bus scan: which 7-bit addresses answer, probed the way the common scan tools do by
// default, and what an impossible result means.
namespace pcmd {

// How one address is probed.
enum class ProbeMethod : std::uint8_t {
    QuickWrite,  // START, the address with the write bit, STOP: no data at all
    ReadByte,    // START, the address with the read bit, one byte read without ACK, STOP
};

// Which method the user asked for.
enum class ProbeChoice : std::uint8_t {
    Auto,        // a one-byte read at 0x30-0x37 and 0x50-0x5F, a quick write elsewhere
    QuickWrite,  // a quick write everywhere
    ReadByte,    // a one-byte read everywhere
};

// What the master can put on the bus.
struct ProbeAbilities {
    bool quickWrite = true;
    bool readByte = true;
};

// One address of the plan: the method, or why it is not probed.
struct PlannedProbe {
    std::uint8_t address7 = 0;
    std::optional<ProbeMethod> method;
    std::string skipped;  // set when method is not
};

// The method the choice gives an address, before the master's abilities are asked.
ProbeMethod ChosenMethod(std::uint8_t address7, ProbeChoice choice);
// Every address 0x08..0x77 with its method; an address whose method the master cannot do is
// skipped with the reason (automatic choice does not fall back to the other method: a quick
// write can upset a device where a read is asked for, and a read can upset one where a write
// is).
std::vector<PlannedProbe> PlanScan(ProbeChoice choice, const ProbeAbilities& abilities);

// What a probe found.
enum class ProbeOutcome : std::uint8_t {
    Answered,     // the address was acknowledged
    NoAnswer,     // not acknowledged
    BusBusy,      // the bus never became free: nothing was sent
    InUse,        // a kernel driver holds the address: not probed
    Failed,       // anything else the master reports (arbitration lost, bus error, time-out)
    Unsupported,  // the master cannot put this method on its bus: nothing was sent
    Refused,      // not sent to this address without the user's say-so (a hazard)
};

struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::NoAnswer;
    std::string detail;  // the master's words for a failure
};

struct ScanRecord {
    PlannedProbe plan;
    std::optional<ProbeResult> result;  // nothing for a skipped address
};

struct ScanResult {
    std::vector<ScanRecord> records;
    bool stoppedOnBusyBus = false;  // the scan ended early: the bus stays busy

    // The 7-bit addresses that answered, ascending.
    std::set<std::uint8_t> Found() const;
};

// Runs one probe on the bus.
using Prober = std::function<ProbeResult(std::uint8_t address7, ProbeMethod method)>;
// Probes the plan in address order; the first probe that finds the bus busy ends the scan
// (every further probe would wait out its time-out the same way). A method the master turns
// down as one it cannot do is skipped, with its words, from then on. stop, when set, is asked
// before each probe and ends the scan there.
ScanResult RunScan(const std::vector<PlannedProbe>& plan, const Prober& probe,
                   const std::function<bool()>& stop = {});

// What an impossible result means, or nothing for an ordinary one.
std::optional<std::string> DiagnoseScan(const ScanResult& scan);

// The sixteen-column grid: a row per 0x10 addresses, "--" for no answer, the address for one
// that answered, "UU" for one a driver holds, "BB" bus busy, "!!" a failure, blank where not
// probed.
std::string FormatScanGrid(const ScanResult& scan);
// One line per device that answered: "0x50 (Dev A0)".
std::vector<std::string> FoundDeviceLines(const ScanResult& scan);
// Which method probed which addresses and which were skipped, and why, one line each.
std::vector<std::string> ScanMethodLines(const ScanResult& scan);

}  // namespace pcmd
