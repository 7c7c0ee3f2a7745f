#include "bus/linux/ParportListing.h"

#include <algorithm>
#include <charconv>

#include "bus/Hex.h"
#include "bus/Registers.h"

namespace pcmd {

namespace {

constexpr std::string_view kDeviceDirectory = "/dev";

// The decimal numbers at the start of text, apart by blanks: base-addr holds the I/O base and
// the extended-register base. Reading stops at the first thing that is not such a number.
std::vector<std::int64_t> LeadingNumbers(std::string_view text) {
    std::vector<std::int64_t> numbers;
    const char* at = text.data();
    const char* end = at + text.size();
    for (;;) {
        while (at != end && (*at == ' ' || *at == '\t')) {
            ++at;
        }
        std::int64_t value = 0;
        const auto [stop, error] = std::from_chars(at, end, value);
        if (error != std::errc() || stop == at) {
            return numbers;
        }
        numbers.push_back(value);
        at = stop;
    }
}

}  // namespace

std::vector<std::string> ModeNames(std::string_view text) {
    std::vector<std::string> modes;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view name = TrimmedAttribute(text.substr(0, comma));
        if (!name.empty()) {
            modes.emplace_back(name);
        }
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return modes;
}

bool ParportEntry::HasMode(std::string_view mode) const {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

std::vector<ParportEntry> ListParportEntries(LinuxSys& sys) {
    std::vector<std::string> devices = sys.ListDirectory(std::string(kDeviceDirectory));
    std::sort(devices.begin(), devices.end());
    std::vector<ParportEntry> ports;
    for (const std::string& name : sys.ListDirectory(kParportProcDirectory)) {
        const auto number = ParportNumber(name);
        if (!number) {
            continue;
        }
        ParportEntry port;
        port.number = *number;
        const std::string entry = std::string(kParportProcDirectory) + "/" + name;
        if (const auto text = sys.ReadFile(entry + "/base-addr")) {
            const std::vector<std::int64_t> numbers = LeadingNumbers(*text);
            if (!numbers.empty()) {
                port.base = numbers[0];
            }
            // The kernel writes -1 (or nothing) when the port has no ECP registers.
            if (numbers.size() > 1 && numbers[1] > 0) {
                port.extended = numbers[1];
            }
        }
        if (const auto text = sys.ReadFile(entry + "/modes")) {
            port.modes = ModeNames(*text);
        }
        port.deviceNode = std::binary_search(devices.begin(), devices.end(), name);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const ParportEntry& a, const ParportEntry& b) { return a.number < b.number; });
    return ports;
}

std::optional<std::string> FindParportDevice(LinuxSys& sys, std::int32_t base) {
    for (const ParportEntry& port : ListParportEntries(sys)) {
        if (port.base == base) {
            return std::string(kDeviceDirectory) + "/" + std::string(kParportPrefix) +
                   std::to_string(port.number);
        }
    }
    return std::nullopt;
}

std::string FormatParportEntry(const ParportEntry& port) {
    std::string line = std::string(kDeviceDirectory) + "/" + std::string(kParportPrefix) +
                       std::to_string(port.number);
    line += "  base " + (port.base ? HexNumber(static_cast<std::uint32_t>(*port.base))
                                   : std::string("unknown"));
    if (port.extended) {
        line += "  extended " + HexNumber(static_cast<std::uint32_t>(*port.extended));
    }
    std::string modes;
    for (const std::string& mode : port.modes) {
        modes += (modes.empty() ? "" : ",") + mode;
    }
    line += "  modes " + (modes.empty() ? std::string("unknown") : modes);
    line += port.HasMode("EPP") ? "  EPP yes" : "  EPP no";
    if (port.base == kLpt1Base) {
        line += "  adapter port";
    }
    if (!port.deviceNode) {
        line += "  no device node (modprobe ppdev)";
    }
    return line;
}

}  // namespace pcmd
