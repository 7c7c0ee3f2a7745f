/*
 * Plans, runs and reports a probe of the 7-bit addresses on an I2C bus. PlanScan gives each
 * address a method or a reason to skip it, RunScan takes that plan through the caller's probe
 * function, and the resulting ScanResult is what the diagnosis, the grid and the line lists read.
 * When the master turns a planned probe down, RunScan rewrites the record as a skipped one, so
 * ScanMethodLines lists it with its reason. Nothing is kept from one call to the next.
 */
#include "commands/BusScan.h"

#include <map>

#include "bus/AdapterCheck.h"
#include "bus/Hex.h"
#include "commands/AddressForms.h"

namespace pcmd {

namespace {

// Sixteen columns make the column the low hex digit of the address and the row label its high
// digit.
constexpr int kGridColumns = 16;

// Where the default plan reads instead of writing: EEPROMs (a quick write can start a write
// cycle or, on some, flip write protection) and the 0x30-0x37 range of write-only devices.
bool ReadByDefault(std::uint8_t address7) {
    // Both ends of each range count: 0x37 is read, while 0x38 gets a quick write.
    return (address7 >= 0x30 && address7 <= 0x37) || (address7 >= 0x50 && address7 <= 0x5F);
}

std::string MethodName(ProbeMethod method) {
    return method == ProbeMethod::QuickWrite ? "quick write (START, address W, STOP)"
                                             : "one-byte read (START, address R, 1 byte, STOP)";
}

// "0x08-0x2F, 0x38-0x4F": the addresses as runs.
std::string Runs(const std::vector<std::uint8_t>& addresses) {
    // Here i is the start of a run and j its last address, so 08, 09, 0A, 20 gives "0x08-0x0A,
    // 0x20". Only neighbours in the list are compared, so the addresses must come in ascending
    // order to be joined into full runs.
    std::string text;
    for (std::size_t i = 0; i < addresses.size();) {
        std::size_t j = i;
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1) {
            ++j;
        }
        text += (text.empty() ? "" : ", ") + HexNumber(addresses[i], 2);
        if (j > i) {
            text += "-" + HexNumber(addresses[j], 2);
        }
        i = j + 1;
    }
    return text;
}

// Each return is two characters wide, blanks included, because FormatScanGrid puts the cells side
// by side with one space between them.
std::string Cell(const ScanRecord* record, std::uint8_t address7) {
    if (record == nullptr || !record->result) {
        return "  ";
    }
    switch (record->result->outcome) {
        case ProbeOutcome::Answered:
            return HexDigits(address7, 2);
        case ProbeOutcome::NoAnswer:
            return "--";
        case ProbeOutcome::InUse:
            return "UU";
        case ProbeOutcome::BusBusy:
            return "BB";
        case ProbeOutcome::Failed:
            return "!!";
        // RunScan clears results with these two outcomes and keeps only the skip reason, so they
        // are drawn like an address that has no result.
        case ProbeOutcome::Unsupported:
        case ProbeOutcome::Refused:
            return "  ";
    }
    return "  ";
}

}  // namespace

ProbeMethod ChosenMethod(std::uint8_t address7, ProbeChoice choice) {
    switch (choice) {
        case ProbeChoice::QuickWrite:
            return ProbeMethod::QuickWrite;
        case ProbeChoice::ReadByte:
            return ProbeMethod::ReadByte;
        case ProbeChoice::Auto:
            break;
    }
    return ReadByDefault(address7) ? ProbeMethod::ReadByte : ProbeMethod::QuickWrite;
}

std::vector<PlannedProbe> PlanScan(ProbeChoice choice, const ProbeAbilities& abilities) {
    std::vector<PlannedProbe> plan;
    for (int a = kFirstScanAddress; a <= kLastScanAddress; ++a) {
        PlannedProbe probe;
        probe.address7 = static_cast<std::uint8_t>(a);
        const ProbeMethod method = ChosenMethod(probe.address7, choice);
        // The method is settled before the abilities are looked at. With Auto on a master that can
        // only read, 0x50 is planned as a read and 0x40 is skipped.
        const bool can =
            method == ProbeMethod::QuickWrite ? abilities.quickWrite : abilities.readByte;
        if (can) {
            probe.method = method;
        } else {
            probe.skipped = method == ProbeMethod::QuickWrite
                                ? "the adapter cannot do a quick write"
                                : "the adapter cannot do a one-byte read";
        }
        plan.push_back(std::move(probe));
    }
    return plan;
}

// The set puts the addresses in ascending order, whatever the order of the records.
std::set<std::uint8_t> ScanResult::Found() const {
    std::set<std::uint8_t> found;
    for (const ScanRecord& r : records) {
        if (r.result && r.result->outcome == ProbeOutcome::Answered) {
            found.insert(r.plan.address7);
        }
    }
    return found;
}

ScanResult RunScan(const std::vector<PlannedProbe>& plan, const Prober& probe,
                   const std::function<bool()>& stop) {
    ScanResult scan;
    // Methods turned down so far in this run, with the master's words. Later addresses planned
    // with such a method take those words as their skip reason without a call to the probe.
    std::map<ProbeMethod, std::string> cannot;
    for (const PlannedProbe& p : plan) {
        // Asked before a record is made, so the last record is the last address dealt with;
        // ScanMethodLines works out the unreached range from it.
        if (stop && stop()) {
            break;
        }
        ScanRecord record{p, std::nullopt};
        if (p.method && cannot.contains(*p.method)) {
            record.plan.skipped = cannot[*p.method];
            record.plan.method.reset();
        } else if (p.method) {
            record.result = probe(p.address7, *p.method);
            if (record.result->outcome == ProbeOutcome::Unsupported) {
                cannot[*p.method] = record.result->detail;
                record.plan.skipped = record.result->detail;
                record.plan.method.reset();
                record.result.reset();
            } else if (record.result->outcome == ProbeOutcome::Refused) {
                // A refusal concerns this address alone, so the method is not entered in cannot
                // and the next address is still probed with it.
                record.plan.skipped = record.result->detail;
                record.plan.method.reset();
                record.result.reset();
            }
        }
        // Has to be read before the record is moved away. The busy record is still stored, which
        // is how the grid comes to show "BB" at the address where the scan ended.
        const bool busy = record.result && record.result->outcome == ProbeOutcome::BusBusy;
        scan.records.push_back(std::move(record));
        if (busy) {
            scan.stoppedOnBusyBus = true;
            break;
        }
    }
    return scan;
}

std::optional<std::string> DiagnoseScan(const ScanResult& scan) {
    if (scan.stoppedOnBusyBus) {
        return "the bus stays busy, nothing was probed: " +
               std::string(VerdictText(CheckVerdict::BusHeldBusy)) + "; check " +
               std::string(VerdictFix(CheckVerdict::BusHeldBusy));
    }
    // Only a clear yes or no from an address counts; held addresses and failures say nothing about
    // the whole bus.
    std::size_t probed = 0;
    std::size_t answered = 0;
    for (const ScanRecord& r : scan.records) {
        if (r.result && (r.result->outcome == ProbeOutcome::Answered ||
                         r.result->outcome == ProbeOutcome::NoAnswer)) {
            ++probed;
            answered += r.result->outcome == ProbeOutcome::Answered ? 1 : 0;
        }
    }
    // Without this return, a scan with no clear results would fall through to the "no device
    // answered" text, since answered is 0 then too.
    if (probed == 0) {
        return std::nullopt;
    }
    // More than one probe is required, because a single probed address that answers is an ordinary
    // result.
    if (answered == probed && probed > 1) {
        return "every address answered: SDA held low, or a device answers every address";
    }
    if (answered == 0) {
        return "no device answered: check power, pull-ups and the cable";
    }
    return std::nullopt;
}

std::string FormatScanGrid(const ScanResult& scan) {
    // The pointers refer to elements of scan.records, which stays unchanged during the call. If an
    // address occurs twice, the later record is shown.
    std::map<std::uint8_t, const ScanRecord*> byAddress;
    for (const ScanRecord& r : scan.records) {
        byAddress[r.plan.address7] = &r;
    }
    std::string grid = "   ";
    for (int c = 0; c < kGridColumns; ++c) {
        grid += "  " + HexDigits(static_cast<std::uint32_t>(c));
    }
    grid += '\n';
    for (int row = 0; row <= kHighest7BitAddress; row += kGridColumns) {
        std::string line = HexDigits(static_cast<std::uint32_t>(row), 2) + ":";
        for (int c = 0; c < kGridColumns; ++c) {
            const auto a = static_cast<std::uint8_t>(row + c);
            const auto it = byAddress.find(a);
            line += " " + Cell(it == byAddress.end() ? nullptr : it->second, a);
        }
        // Blank cells at the end of a row are trimmed, so a row with no visible cell shrinks to
        // its label, such as "00:".
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        grid += line + '\n';
    }
    return grid;
}

std::vector<std::string> FoundDeviceLines(const ScanResult& scan) {
    std::vector<std::string> lines;
    for (const std::uint8_t a : scan.Found()) {
        lines.push_back(SevenBitForm(a));
    }
    return lines;
}

std::vector<std::string> ScanMethodLines(const ScanResult& scan) {
    // Addresses are grouped by method or by the exact text of the reason, so two reasons that
    // differ in one character get separate lines.
    std::map<ProbeMethod, std::vector<std::uint8_t>> byMethod;
    std::map<std::string, std::vector<std::uint8_t>> skipped;
    for (const ScanRecord& r : scan.records) {
        if (r.plan.method) {
            byMethod[*r.plan.method].push_back(r.plan.address7);
        } else {
            skipped[r.plan.skipped].push_back(r.plan.address7);
        }
    }
    std::vector<std::string> lines;
    for (const auto& [method, addresses] : byMethod) {
        lines.push_back("probed " + Runs(addresses) + " by " + MethodName(method));
    }
    lines.push_back("skipped " + HexNumber(0, 2) + "-" + HexNumber(kFirstScanAddress - 1, 2) +
                    " and " + HexNumber(kLastScanAddress + 1, 2) + "-" +
                    HexNumber(kHighest7BitAddress, 2) +
                    ": reserved (general call, CBUS, 10-bit addressing and others)");
    for (const auto& [why, addresses] : skipped) {
        lines.push_back("skipped " + Runs(addresses) + ": " + why);
    }
    // If the last record is 0x20, the line says 0x21-0x77. A scan stopped before its first record
    // gets no such line.
    if (!scan.records.empty() && scan.records.back().plan.address7 < kLastScanAddress) {
        lines.push_back("not reached " + HexNumber(scan.records.back().plan.address7 + 1u, 2) +
                        "-" + HexNumber(kLastScanAddress, 2) + ": the scan ended early");
    }
    return lines;
}

}  // namespace pcmd
