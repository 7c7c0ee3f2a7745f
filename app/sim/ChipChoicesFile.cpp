// The saved chip choice read without Qt, so that the simulator's commands start without it: the
// settings file SaveChipChoices writes through QSettings, in its INI form.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/sim/ChipChoices.h"
#include "bus/sim/Chips.h"
#include "core/ByteText.h"
#include "files/BoundedRead.h"

namespace pcmd {

namespace {

constexpr std::string_view kSection = "[simulator]";
constexpr std::string_view kKey = "chips";
// More than any settings file of ours holds: a larger one is taken as holding no choice.
constexpr std::size_t kMostSettingsBytes = 16U << 20;
// How QSettings writes an empty list.
constexpr std::string_view kEmptyList = "@Invalid()";

bool KnownKind(const std::string& kind) {
    for (const sim::ChipKind& known : sim::ChipKinds()) {
        if (known.kind == kind) {
            return true;
        }
    }
    return false;
}

// Where QSettings keeps the simulator's user settings: the user's configuration folder, found
// once per process as QSettings finds it.
std::string FindSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = std::string(home) + "/.config";
    } else {
        return {};
    }
    return folder + "/packet-command/packet-command-sim.ini";
}

const std::string& SettingsPath() {
    static const std::string path = FindSettingsPath();
    return path;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of simulator/chips, or nothing when the file does not hold one.
std::optional<std::string> SavedValue() {
    const std::string path = SettingsPath();
    if (path.empty()) {
        return std::nullopt;
    }
    // Read by the system calls: a C++ file stream would set up the run-time's locales for
    // every command of the simulator.
    const FileRead read = ReadFileBytes(path, kMostSettingsBytes);
    if (!read) {
        return std::nullopt;
    }
    const std::string_view contents = read->View();
    bool inSection = false;
    for (std::size_t at = 0; at < contents.size();) {
        const std::size_t end = std::min(contents.find('\n', at), contents.size());
        const std::string_view text = Trimmed(contents.substr(at, end - at));
        at = end + 1;
        if (text.starts_with('[')) {
            inSection = text == kSection;
            continue;
        }
        const std::size_t equals = text.find('=');
        if (inSection && equals != std::string_view::npos &&
            Trimmed(text.substr(0, equals)) == kKey) {
            return std::string(Trimmed(text.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<ChipChoice> DefaultChipChoices() {
    std::vector<ChipChoice> choices;
    for (const sim::ChipKind& kind : sim::ChipKinds()) {
        choices.push_back({std::string(kind.kind), kind.defaultAddress});
    }
    return choices;
}

std::vector<ChipChoice> LoadChipChoices() {
    const std::optional<std::string> value = SavedValue();
    if (!value) {
        return DefaultChipChoices();
    }
    // A list of entries "kind@Dev" ("lm75@92"), apart by commas.
    std::vector<ChipChoice> choices;
    if (*value == kEmptyList) {
        return choices;
    }
    std::string_view rest = *value;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view entry = Trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        const std::size_t at = entry.find('@');
        if (at == std::string_view::npos) {
            continue;
        }
        const std::string kind(entry.substr(0, at));
        const auto address = ParseByte(entry.substr(at + 1));
        if (KnownKind(kind) && address) {
            choices.push_back({kind, static_cast<std::uint8_t>(*address & 0xFE)});
        }
    }
    return choices;
}

}  // namespace pcmd
