#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "bus/TransferReport.h"
#include "commands/BusLogRow.h"

// The bus log: every report of the bus master as a row of words, with text and CSV forms.
namespace pcmd {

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

}  // namespace pcmd
