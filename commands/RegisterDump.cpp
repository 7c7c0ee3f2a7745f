#include "commands/RegisterDump.h"

#include <algorithm>
#include <cmath>

#include "bus/Hex.h"
#include "commands/AddressForms.h"
#include "commands/LogTime.h"
#include "core/Rounding.h"

namespace pcmd {

namespace {

constexpr int kDumpColumns = 16;

bool Prints(std::uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

std::string ValueText(const std::optional<std::uint8_t>& value) {
    return value ? HexDigits(*value, 2) : std::string("XX");
}

}  // namespace

std::optional<std::uint8_t> RegisterSnapshot::Value(int reg) const {
    if (reg < from || reg > To()) {
        return std::nullopt;
    }
    return values[static_cast<std::size_t>(reg - from)];
}

std::vector<RegisterChunk> PlanChunks(int from, int to, int most) {
    from = std::clamp(from, 0, kRegisterCount - 1);
    to = std::clamp(to, 0, kRegisterCount - 1);
    most = std::max(most, 1);
    std::vector<RegisterChunk> chunks;
    for (int first = from; first <= to; first += most) {
        chunks.push_back({first, std::min(most, to - first + 1)});
    }
    return chunks;
}

std::string HexAsciiTable(unsigned first, const std::vector<std::optional<std::uint8_t>>& values,
                          int labelDigits) {
    std::string text(static_cast<std::size_t>(labelDigits) + 1, ' ');
    for (int c = 0; c < kDumpColumns; ++c) {
        text += "  " + HexDigits(static_cast<std::uint32_t>(c));
    }
    text += "    0123456789ABCDEF\n";
    if (values.empty()) {
        return text;
    }
    const unsigned last = first + static_cast<unsigned>(values.size()) - 1;
    const unsigned mask = labelDigits >= 8 ? ~0U : (1U << (4 * labelDigits)) - 1;
    for (unsigned row = first - first % kDumpColumns; row <= last; row += kDumpColumns) {
        std::string hex;
        std::string ascii;
        for (unsigned c = 0; c < kDumpColumns; ++c) {
            const unsigned at = row + c;
            if (at < first || at > last) {
                hex += "   ";
                ascii += ' ';
                continue;
            }
            const std::optional<std::uint8_t>& v = values[at - first];
            hex += " " + ValueText(v);
            ascii += v && Prints(*v) ? static_cast<char>(*v) : '.';
        }
        text += HexDigits(row & mask, labelDigits) + ":" + hex + "    " + ascii;
        while (text.back() == ' ') {
            text.pop_back();
        }
        text += '\n';
    }
    return text;
}

std::string FormatDump(const RegisterSnapshot& s) {
    return DevForm(s.dev) + ", registers " + HexDigits(static_cast<std::uint32_t>(s.from), 2) +
           "-" + HexDigits(static_cast<std::uint32_t>(s.To()), 2) + "\n" +
           HexAsciiTable(static_cast<unsigned>(s.from), s.values, 2);
}

std::vector<Outcome> DumpOutcomes(const RegisterSnapshot& s) {
    std::vector<Outcome> outcomes;
    for (int reg = s.from; reg <= s.To(); ++reg) {
        if (const std::optional<std::uint8_t> v = s.Value(reg)) {
            const std::string regText = HexNumber(static_cast<std::uint32_t>(reg), 2);
            outcomes.push_back({regText + " " + HexDigits(*v, 2),
                                {{"dev", HexDigits(s.dev, 2)},
                                 {"register", regText},
                                 {"hex", HexNumber(*v, 2)},
                                 {"decimal", std::int64_t{*v}}}});
        }
    }
    return outcomes;
}

std::vector<RegisterChange> ChangedRegisters(const RegisterSnapshot* before,
                                             const RegisterSnapshot& after) {
    std::vector<RegisterChange> changes;
    for (int reg = after.from; reg <= after.To(); ++reg) {
        const std::optional<std::uint8_t> now = after.Value(reg);
        if (before == nullptr) {
            changes.push_back({reg, std::nullopt, now, true});
            continue;
        }
        const std::optional<std::uint8_t> then = before->Value(reg);
        if (then != now) {
            changes.push_back({reg, then, now});
        }
    }
    return changes;
}

std::string FormatWatchLine(std::chrono::system_clock::time_point time,
                            const std::vector<RegisterChange>& changes) {
    std::string line = FormatTimeOfDay(time);
    for (const RegisterChange& c : changes) {
        line += "  " + HexDigits(static_cast<std::uint32_t>(c.reg), 2) + ": ";
        if (!c.first) {
            line += ValueText(c.before) + " -> ";
        }
        line += ValueText(c.after);
    }
    return line;
}

std::vector<Outcome> WatchOutcomes(double seconds, const std::vector<RegisterChange>& changes) {
    std::vector<Outcome> outcomes;
    // To the millisecond, as the times are given.
    seconds = RoundHalfAway(seconds * 1000.0) / 1000.0;
    for (const RegisterChange& c : changes) {
        const std::string regText = HexNumber(static_cast<std::uint32_t>(c.reg), 2);
        Outcome o{regText + " " + ValueText(c.after),
                  {{"seconds", seconds},
                   {"register", regText},
                   {"hex", std::monostate{}},
                   {"decimal", std::monostate{}}}};
        if (c.after) {
            o.fields[2].value = HexNumber(*c.after, 2);
            o.fields[3].value = std::int64_t{*c.after};
        }
        outcomes.push_back(std::move(o));
    }
    return outcomes;
}

}  // namespace pcmd
