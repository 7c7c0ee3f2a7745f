#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace pcmd {

// The way to the adapter the user asked for (--port).
struct PortChoice {
    enum class Way { Auto, Raw, Ppdev, I2c };
    Way way = Way::Auto;
    // Ppdev: the /dev/parportN named; empty for the one whose base address is 0x378.
    std::string device = {};
    // I2c: N of /dev/i2c-N.
    unsigned i2cBus = 0;
    bool operator==(const PortChoice&) const = default;
};

// Reads "auto", "raw", "ppdev", "ppdev:/dev/parportN" or "i2c:N"; anything else fails, saying
// what was expected.
Result<PortChoice> ParsePortChoice(std::string_view text);
// The choice as the user writes it: "ppdev:/dev/parport1".
std::string PortChoiceText(const PortChoice& choice);

// How the kernel names parallel ports, in /proc and in /dev: parport0, parport1, ...
inline constexpr std::string_view kParportPrefix = "parport";

// The number N of a "parportN" entry or device name, or nothing for other names ("default").
std::optional<unsigned> ParportNumber(std::string_view name);

}  // namespace pcmd
