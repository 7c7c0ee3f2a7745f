#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "bus/TransferReport.h"

// One row of the bus log: a report of the bus master as words, and its plain line form.
namespace pcmd {

// Marks after a byte: "+" acknowledged, "-" not acknowledged, "?" not completed (PIN stayed 1),
// "(..)" not sent after a time-out, "~" arbitration lost, "!" bus error, none where the master
// cannot tell.
// In a transfer, "Sr" is a repeated START, followed by the address byte with R (read) or W; a
// byte read carries the master's mark: + for every byte but the last, - for the last.
inline constexpr std::string_view kByteMarksLegend =
    "+ acknowledged, - not acknowledged, ? not completed (PIN stayed 1), (..) not sent, "
    "~ arbitration lost, ! bus error; Sr repeated START, R read, W write; a byte read has the "
    "master's mark";

struct BusLogRow {
    std::chrono::system_clock::time_point time;
    std::string kind;      // "message", "reset", "Reset PCF" or "verify"
    std::string source;    // the master, e.g. "PCF8584 at 0x378"
    std::string address;   // the address byte and its 7-bit form: "A0 = 0x50 W"
    std::string bytes;     // the bytes after the address with their marks: "10+ 55-"
    std::string outcome;   // in words: "no acknowledge at byte 2 (wait timed out), STOP"
    std::string code;      // WriteMessage's result, "195"; empty for other rows
    std::string duration;  // "0.125 ms"; empty when the master could not time it
    BusReport report;      // what the row was made from
};

// The row of one report, stamped with the time it arrived.
BusLogRow MakeBusLogRow(const BusReport& report, std::chrono::system_clock::time_point time);

// What a row's first column shows: a message row its address, every other row its kind.
const std::string& FirstColumn(const BusLogRow& row);

// One report as one plain line without a time or a line break, for a terminal:
//   "A0 = 0x50 W  10+ 55+  all acknowledged, STOP  code 195  0.125 ms"
//   "A0 = 0x50 W  10+ 20- (30)  no acknowledge at byte 2 (wait timed out), byte 3 not sent,
//    STOP  code 0"
//   "A0 = 0x50 W  10+ Sr A1 R+ 55+ 66-  all acknowledged, 2 bytes read, STOP"
//   "reset  controller answered (read back 0x55)"
//   "Reset PCF  r1 0x55, r2 0x55: PCF 8584 Ok"
// Fields are separated by two spaces; empty fields are left out. The byte marks are
// kByteMarksLegend's.
std::string FormatReportLine(const BusReport& report);

}  // namespace pcmd
