#include "commands/BusLog.h"

#include <algorithm>
#include <array>
#include <variant>
#include <vector>

#include "commands/CsvField.h"
#include "commands/LogTime.h"

namespace pcmd {

namespace {

// Columns of a text line: time, address, bytes, outcome, code, duration.
std::array<std::string, 6> TextColumns(const BusLogRow& row) {
    const std::string& first = FirstColumn(row);
    return {FormatTimeOfDay(row.time),
            first,
            row.bytes,
            row.outcome,
            row.code.empty() ? std::string() : "code " + row.code,
            row.duration};
}

std::string TextLines(const std::deque<BusLogRow>& rows, std::span<const std::size_t> indexes) {
    std::vector<std::array<std::string, 6>> lines;
    std::array<std::size_t, 6> widths{};
    for (const std::size_t i : indexes) {
        if (i >= rows.size()) {
            continue;
        }
        lines.push_back(TextColumns(rows[i]));
        for (std::size_t c = 0; c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], lines.back()[c].size());
        }
    }
    std::string text;
    for (const auto& line : lines) {
        std::string out;
        for (std::size_t c = 0; c < line.size(); ++c) {
            if (c > 0) {
                out += "  ";
            }
            out += line[c];
            out.append(widths[c] - line[c].size(), ' ');
        }
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        text += out + "\n";
    }
    return text;
}

// first .. first + count - 1, cut to the rows there are.
std::vector<std::size_t> Range(std::size_t first, std::size_t count, std::size_t size) {
    first = std::min(first, size);
    count = std::min(count, size - first);
    std::vector<std::size_t> indexes(count);
    for (std::size_t i = 0; i < count; ++i) {
        indexes[i] = first + i;
    }
    return indexes;
}

}  // namespace

std::size_t BusLog::Add(const BusReport& report, std::chrono::system_clock::time_point time) {
    rows_.push_back(MakeBusLogRow(report, time));
    if (const auto* transfer = std::get_if<TransferReport>(&report); transfer && hint_) {
        if (const std::optional<std::string> hint = hint_(*transfer)) {
            rows_.back().outcome += "; " + *hint;
        }
    }
    std::size_t dropped = 0;
    while (rows_.size() > maxRows_) {
        rows_.pop_front();
        ++dropped;
    }
    return dropped;
}

std::string BusLog::Text(std::size_t first, std::size_t count) const {
    return TextLines(rows_, Range(first, count, rows_.size()));
}

std::string BusLog::Text(std::span<const std::size_t> rows) const {
    return TextLines(rows_, rows);
}

std::string BusLog::Text() const {
    std::string text = "Bus log: time, address, bytes, outcome, code, duration\n";
    text += "Marks: " + std::string(kByteMarksLegend) + "\n";
    return text + TextLines(rows_, Range(0, rows_.size(), rows_.size()));
}

std::string BusLog::Csv() const {
    std::string csv = "time,kind,source,address,bytes,outcome,code,duration\r\n";
    for (const BusLogRow& row : rows_) {
        const std::array<std::string, 8> fields{FormatDateTime(row.time),
                                                row.kind,
                                                row.source,
                                                row.address,
                                                row.bytes,
                                                row.outcome,
                                                row.code,
                                                row.duration};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) {
                csv += ',';
            }
            csv += CsvField(fields[i]);
        }
        csv += "\r\n";
    }
    return csv;
}

}  // namespace pcmd
