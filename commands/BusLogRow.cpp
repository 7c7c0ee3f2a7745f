/*
 * Turns one bus report into a row of words, and that row into a single line. MakeBusLogRow picks
 * the words by the report's type and leaves the fields that type lacks empty. FormatReportLine
 * builds a row the same way and skips its empty fields, so a terminal line and a log row share
 * their wording.
 */
#include "commands/BusLogRow.h"

#include <charconv>
#include <optional>
#include <variant>

#include "bus/Hex.h"
#include "bus/Registers.h"
#include "commands/ReportWords.h"

namespace pcmd {

namespace {

// Nanoseconds divided by 1e6 give milliseconds with three decimals: 125000 ns becomes "0.125 ms".
std::string DurationText(const std::optional<std::chrono::nanoseconds>& elapsed) {
    if (!elapsed) {
        return {};
    }
    // to_chars, not printf: Qt's application object sets the C library's locale from the
    // environment, and a decimal comma would change the lines scripts read.
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, static_cast<double>(elapsed->count()) / 1e6,
                      std::chars_format::fixed, 3);
    // to_chars writes no terminating null, so the string is built from the range up to end.
    return error == std::errc() ? std::string(text, end) + " ms" : std::string();
}

}  // namespace

BusLogRow MakeBusLogRow(const BusReport& report, std::chrono::system_clock::time_point time) {
    BusLogRow row;
    row.time = time;
    row.report = report;
    if (const auto* t = std::get_if<TransferReport>(&report)) {
        row.kind = "message";
        row.source = t->source;
        row.address = AddressText(t->address.value);
        row.bytes = BytesText(*t);
        row.outcome = TransferOutcome(*t);
        // A code of 0 becomes "0"; only a missing code leaves the field empty, which drops it from
        // the printed lines.
        row.code = t->code ? std::to_string(*t->code) : std::string();
        row.duration = DurationText(t->elapsed);
    } else if (const auto* r = std::get_if<ResetReport>(&report)) {
        row.kind = "reset";
        row.source = r->source;
        row.outcome = ResetOutcome(*r);
        row.duration = DurationText(r->elapsed);
    } else if (const auto* d = std::get_if<DetectionReport>(&report)) {
        row.kind = "Reset PCF";
        row.source = d->source;
        row.outcome = DetectionOutcome(*d);
    } else if (const auto* v = std::get_if<VerifyReport>(&report)) {
        row.kind = "verify";
        row.source = v->source;
        // Clearing the read bit shows the address byte in its write form.
        row.address = AddressText(v->address & ~kReadBit);
        std::string bytes;
        for (const std::uint8_t b : v->read) {
            bytes += (bytes.empty() ? "" : " ") + HexDigits(b, 2);
        }
        row.bytes = bytes;
        row.outcome = VerifyOutcome(*v);
    }
    return row;
}

// Returns a reference into row, so the row must outlive its use.
const std::string& FirstColumn(const BusLogRow& row) {
    return std::holds_alternative<TransferReport>(row.report) ? row.address : row.kind;
}

// The empty time is harmless because the line never prints it. A hint set on a BusLog does not
// appear here.
std::string FormatReportLine(const BusReport& report) {
    const BusLogRow row = MakeBusLogRow(report, {});
    const std::string& first = FirstColumn(row);
    std::string line;
    for (const std::string& field :
         {first, row.bytes, row.outcome, row.code.empty() ? std::string() : "code " + row.code,
          row.duration}) {
        if (field.empty()) {
            continue;
        }
        if (!line.empty()) {
            line += "  ";
        }
        line += field;
    }
    return line;
}

}  // namespace pcmd
