#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bus/TransferReport.h"

// The bus log: every report of the bus master as a row of words, with text and CSV forms.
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

// The newest rows of the bus log, oldest first, at most a fixed number of them.
class BusLog {
  public:
    static constexpr std::size_t kMaxRows = 10'000;

    explicit BusLog(std::size_t maxRows = kMaxRows) : maxRows_(maxRows < 1 ? 1 : maxRows) {}

    // Appends the report's row; returns how many of the oldest rows were dropped to stay
    // within the limit (0 or 1).
    std::size_t Add(const BusReport& report, std::chrono::system_clock::time_point time);
    std::size_t Add(const BusReport& report) {
        return Add(report, std::chrono::system_clock::now());
    }
    void Clear() { rows_.clear(); }
    // Gives a row's outcome one more sentence, such as the address hint; nothing for none.
    using Hint = std::function<std::optional<std::string>(const TransferReport& report)>;
    void SetHint(Hint hint) { hint_ = std::move(hint); }
    // Drops the oldest row, if any; a view that must announce the drop calls this before Add.
    void PopOldest() {
        if (!rows_.empty()) {
            rows_.pop_front();
        }
    }

    std::size_t Size() const { return rows_.size(); }
    std::size_t MaxRows() const { return maxRows_; }
    const BusLogRow& Row(std::size_t index) const { return rows_.at(index); }

    // Rows first .. first + count - 1 as aligned text lines, each ending in "\n"; for copying.
    std::string Text(std::size_t first, std::size_t count) const;
    // The given rows (indexes, in the order given; those out of range left out), aligned.
    std::string Text(std::span<const std::size_t> rows) const;
    // The whole log as a text file: a header line, the marks' legend, then every row.
    std::string Text() const;
    // The whole log as CSV (RFC 4180: CR LF line ends, fields quoted where they need it),
    // with a header row; the time with its date.
    std::string Csv() const;

  private:
    std::size_t maxRows_;
    std::deque<BusLogRow> rows_;
    Hint hint_;
};

// The time of day of a row in local time, "14:03:07.125".
std::string FormatTimeOfDay(std::chrono::system_clock::time_point time);
// The date and time of a row in local time, "2026-12-22 14:03:07.125".
std::string FormatDateTime(std::chrono::system_clock::time_point time);
// One CSV field, quoted when it holds a comma, a quote, a line break or edge spaces.
std::string CsvField(const std::string& field);

}  // namespace pcmd
