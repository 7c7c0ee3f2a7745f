#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bus/TransferReport.h"
#include "core/TextOut.h"

// The outcome lines of the command line in the form a script asks for: text as a person reads
// it, CSV, or one JSON object per line.
namespace pcmd {

enum class OutcomeFormat { Text, Csv, Jsonl };

// "text", "csv" or "jsonl"; nothing for any other name.
std::optional<OutcomeFormat> ParseOutcomeFormat(std::string_view name);

// A value of an outcome field: null, true/false, a whole number, a number or a text.
using OutcomeValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

struct OutcomeField {
    std::string name;  // CSV column and JSON key
    OutcomeValue value;
};

// One outcome line: text is the line the text form prints; fields are what CSV and jsonl give,
// in column order. The lines of one command carry the same field names.
struct Outcome {
    std::string text;
    std::vector<OutcomeField> fields;
};

// Writes outcome lines to out. CSV starts with a header row of "time" and the first line's
// field names, and later lines give their values by those names; jsonl gives each line as one
// object, "time" first. The time is UTC with its offset, "2026-12-25T14:03:07.125+00:00".
// Text lines are written as they are, without a time. Each line is flushed as it is written.
class OutcomeWriter {
  public:
    OutcomeWriter(TextOut& out, OutcomeFormat format) : out_(out), format_(format) {}

    void Write(const Outcome& outcome, std::chrono::system_clock::time_point time);
    void Write(const Outcome& outcome) { Write(outcome, std::chrono::system_clock::now()); }

    OutcomeFormat Format() const { return format_; }

  private:
    TextOut& out_;
    OutcomeFormat format_;
    std::vector<std::string> columns_;  // CSV: the header's field names, once written
};

// A time as outcome lines give it: UTC with its offset and milliseconds.
std::string FormatUtcTime(std::chrono::system_clock::time_point time);

// The outcome of one bus report (a message, a controller reset, the Reset PCF decision): its
// text is FormatReportLine's; its fields are kind, source, address, bytes, outcome, code,
// acknowledged and duration_ms.
Outcome BusReportOutcome(const BusReport& report);

}  // namespace pcmd
