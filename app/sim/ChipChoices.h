#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The chips the simulator puts on its bus besides its fixed slaves, as the user last chose them
// in the fault bench: kept in the user's settings, the same for the window and the command line.
namespace pcmd {

struct ChipChoice {
    std::string kind;      // as sim::ChipKinds() names it: "lm75"
    std::uint8_t address;  // the address byte, bit 0 clear
    bool operator==(const ChipChoice&) const = default;
};

// One chip of every kind at its default address.
std::vector<ChipChoice> DefaultChipChoices();
// The saved choice; the defaults when none was saved. Entries of unknown kinds are left out.
std::vector<ChipChoice> LoadChipChoices();
void SaveChipChoices(const std::vector<ChipChoice>& choices);

}  // namespace pcmd
