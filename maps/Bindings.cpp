/*
 * Turns texts such as KIND@DEV and REG.FIELD@DEV into register map lookups, and keeps which kind
 * of map goes with which device. A lookup parses the name, settles the device, gets its map and
 * then finds the register and field in it; the result holds the map and decodes the bytes read
 * from the device. A user's choice goes before a default, and maps are loaded on first use and
 * then shared by kind. The user's choices, but not the defaults, are kept between runs in a TOML
 * file.
 */
#include "maps/Bindings.h"

#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include <toml++/toml.h>

#include "bus/Hex.h"
#include "core/ByteText.h"
#include "core/Printable.h"
#include "files/BoundedRead.h"
#include "files/SafeFile.h"

namespace pcmd::maps {

namespace {

constexpr std::size_t kMaxBindingsBytes = 1U << 20;

// Names the device both ways, as the byte and as the 7-bit address: 0x92 is shown with 0x92 >> 1 =
// 0x49.
std::string DevText(std::uint8_t dev) {
    return "Dev " + HexDigits(dev, 2) + " (" + HexNumber(dev >> 1, 2) + ")";
}

}  // namespace

// "lm75@0x49" gives the kind lm75 and the device byte 0x92. The kind is not looked up here, so an
// unknown one shows only when MapAt asks for its map.
Result<Binding> ParseBinding(std::string_view text) {
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0) {
        return Failure{"map binding \"" + Printable(text) +
                       "\" must be KIND@DEV, e.g. lm75@0x49 or lm75@92"};
    }
    auto dev = ParseDevice(text.substr(at + 1));
    if (!dev) {
        return Failure{"map binding \"" + Printable(text) + "\": " + dev.error()};
    }
    Binding binding{std::string(text.substr(0, at)), *dev};
    // An empty kind stands for a deliberate choice of no map, which KindAt tells apart from no
    // choice at all.
    if (binding.kind == "none") {
        binding.kind.clear();
    }
    return binding;
}

// The device is split off before the dot is looked for: "temp.high@0x49" gives device 0x92,
// register temp and field high. Without '@' the device stays unset and Resolve needs one from its
// caller.
Result<RegisterName> ParseRegisterName(std::string_view text) {
    RegisterName name;
    std::string_view rest = text;
    if (const auto at = text.find('@'); at != std::string_view::npos) {
        auto dev = ParseDevice(text.substr(at + 1));
        if (!dev) {
            return Failure{"register \"" + Printable(text) + "\": " + dev.error()};
        }
        name.dev = *dev;
        rest = text.substr(0, at);
    }
    const auto dot = rest.find('.');
    // Without a dot, dot is npos and substr takes the whole rest as the register.
    name.reg = std::string(rest.substr(0, dot));
    if (dot != std::string_view::npos) {
        name.field = std::string(rest.substr(dot + 1));
        if (name.field.empty()) {
            return Failure{"register \"" + Printable(text) + "\": no field name after the dot"};
        }
    }
    if (name.reg.empty()) {
        return Failure{"register \"" + Printable(text) + "\" names no register"};
    }
    return name;
}

// The register's address as sent to the device, high byte first: 0x0123 gives 01 23 with two
// pointer bytes, 23 with one, and nothing with none. Needs map and reg to be set.
std::vector<std::uint8_t> Resolved::Pointer() const {
    std::vector<std::uint8_t> bytes;
    if (map->pointerBytes == 2) {
        bytes.push_back(static_cast<std::uint8_t>(reg->address >> 8));
    }
    if (map->pointerBytes >= 1) {
        bytes.push_back(static_cast<std::uint8_t>(reg->address & 0xFF));
    }
    return bytes;
}

Decoded Resolved::Decode(std::span<const std::uint8_t> bytes) const {
    // The namespace is spelled out because the member of the same name would hide the free
    // function.
    return maps::Decode(*reg, Assemble(*reg, bytes));
}

std::uint64_t Resolved::Raw(std::span<const std::uint8_t> bytes) const {
    const Decoded decoded = Decode(bytes);
    if (field != nullptr) {
        for (const DecodedField& f : decoded.fields) {
            // Compared by address, not by name: both pointers must lead into the same loaded map.
            // If the field is not among the decoded ones, the whole register's value is returned.
            if (f.field == field) {
                return f.raw;
            }
        }
    }
    return decoded.raw;
}

std::string Resolved::Text(std::span<const std::uint8_t> bytes) const {
    const Decoded decoded = Decode(bytes);
    if (field != nullptr) {
        for (const DecodedField& f : decoded.fields) {
            if (f.field == field) {
                return f.text;
            }
        }
    }
    return decoded.text;
}

void Bindings::Set(const Binding& binding) {
    // An empty kind is stored rather than erased, since the entry is what keeps a default from
    // applying.
    chosen_[binding.dev] = binding.kind;
}

void Bindings::SetDefault(std::uint8_t dev, std::string kind) {
    // The low bit is cleared as in KindAt, so a default set for 0x93 is found under 0x92.
    defaults_[static_cast<std::uint8_t>(dev & 0xFE)] = std::move(kind);
}

std::optional<std::string> Bindings::KindAt(std::uint8_t dev) const {
    dev &= 0xFE;
    if (const auto chosen = chosen_.find(dev); chosen != chosen_.end()) {
        // A choice of no map ends the search here, even if the device has a default.
        return chosen->second.empty() ? std::nullopt : std::optional(chosen->second);
    }
    if (const auto fallback = defaults_.find(dev); fallback != defaults_.end()) {
        return fallback->second;
    }
    return std::nullopt;
}

// Null with error untouched means no map is bound; null with error filled means the bound kind
// could not be loaded. Although const, it adds to the cache, so calls from several threads must
// not overlap.
std::shared_ptr<const RegisterMap> Bindings::MapAt(std::uint8_t dev, std::string* error) const {
    const auto kind = KindAt(dev);
    if (!kind) {
        return nullptr;
    }
    if (const auto known = loaded_.find(*kind); known != loaded_.end()) {
        return known->second;
    }
    auto map = FindMap(*kind);
    if (!map) {
        if (error != nullptr) {
            *error = map.error();
        }
        return nullptr;
    }
    auto shared = std::make_shared<const RegisterMap>(std::move(*map));
    // Only a loaded map is cached, so a failed kind is tried again on the next call. Devices of
    // the same kind share one map.
    loaded_[*kind] = shared;
    return shared;
}

// A device in the text goes before the dev argument. The register and field found are pointers
// into the map, which stays alive because the result shares its ownership.
Result<Resolved> Bindings::Resolve(std::string_view text, std::optional<std::uint8_t> dev) const {
    auto name = ParseRegisterName(text);
    if (!name) {
        return Failure{name.error()};
    }
    if (!name->dev && !dev) {
        return Failure{"register \"" + Printable(text) + "\" needs its device: NAME@DEV, e.g. " +
                       name->reg + "@0x49"};
    }
    Resolved resolved;
    resolved.dev = static_cast<std::uint8_t>((name->dev ? *name->dev : *dev) & 0xFE);
    std::string error;
    resolved.map = MapAt(resolved.dev, &error);
    if (!resolved.map) {
        // An empty error is how MapAt tells that nothing is bound, which calls for the hint
        // instead.
        return Failure{error.empty() ? "no register map is bound to " + DevText(resolved.dev) +
                                           " (bind one with --map KIND@DEV)"
                                     : error};
    }
    resolved.reg = resolved.map->Find(name->reg);
    if (resolved.reg == nullptr) {
        std::string known;
        for (const Register& reg : resolved.map->registers) {
            // The length is tested before a name is added, so the list may run past 200 by one
            // name before it stops.
            if (known.size() < 200) {
                known += (known.empty() ? "" : " ") + reg.name;
            }
        }
        return Failure{"the map " + resolved.map->kind + " of " + DevText(resolved.dev) +
                       " has no register \"" + Printable(name->reg) + "\" (it has: " + known + ")"};
    }
    if (!name->field.empty()) {
        resolved.field = resolved.reg->FindField(name->field);
        if (resolved.field == nullptr) {
            std::string known;
            for (const Field& field : resolved.reg->fields) {
                known += (known.empty() ? "" : " ") + field.name;
            }
            return Failure{"register " + resolved.reg->name + " of the map " + resolved.map->kind +
                           " has no field \"" + Printable(name->field) + "\"" +
                           (known.empty() ? " (it has none)" : " (it has: " + known + ")")};
        }
    }
    return resolved;
}

// Only absolute folders count: with XDG_CONFIG_HOME set to "conf", HOME is used instead. An empty
// result means there is nowhere to keep the file.
std::string BindingsFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/packet-command/bindings.toml";
    }
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config/packet-command/bindings.toml";
    }
    return {};
}

Bindings LoadRememberedBindings(std::string* error) {
    Bindings bindings;
    const std::string path = BindingsFile();
    std::error_code missing;
    // A file that is absent, or whose presence cannot be determined, gives empty bindings and no
    // error.
    if (path.empty() || !std::filesystem::exists(path, missing)) {
        return bindings;
    }
    const FileRead bytes = ReadFileBytes(path, kMaxBindingsBytes);
    if (!bytes) {
        if (error != nullptr) {
            *error = bytes.error().Message();
        }
        return bindings;
    }
    try {
        // Parsing finishes before the first Set, so a file with a syntax error yields no bindings,
        // not some of them.
        const toml::table root = toml::parse(bytes->View(), path);
        if (const toml::table* table = root["bindings"].as_table()) {
            for (const auto& [key, value] : *table) {
                // Keys are bytes of one or two hex digits; "0x49" is refused here. A bad entry is
                // skipped and the rest still load, with error left describing the last bad one.
                const auto dev = ParseByte(key.str());
                if (dev && value.is_string()) {
                    const std::string& kind = value.as_string()->get();
                    bindings.Set({kind == "none" ? std::string() : kind,
                                  static_cast<std::uint8_t>(*dev & 0xFE)});
                } else if (error != nullptr) {
                    *error = path + ":" + std::to_string(key.source().begin.line) +
                             ": a binding is \"DEV\" = \"KIND\", e.g. \"92\" = \"lm75\"";
                }
            }
        }
    } catch (const toml::parse_error& failure) {
        if (error != nullptr) {
            *error = path + ":" + std::to_string(failure.source().begin.line) + ": " +
                     std::string(failure.description());
        }
    }
    return bindings;
}

// Replaces the whole file with the choices in bindings, so entries that were only in the file are
// lost; defaults are not written.
Status RememberBindings(const Bindings& bindings) {
    const std::string path = BindingsFile();
    if (path.empty()) {
        return Failure{"cannot remember the map bindings: neither XDG_CONFIG_HOME nor HOME is set"};
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) {
        return Failure{"cannot create " + std::filesystem::path(path).parent_path().string() +
                       ": " + error.message()};
    }
    std::string text =
        "# Register maps bound to devices: \"DEV\" = \"KIND\" (\"none\" for no map).\n"
        "[bindings]\n";
    for (const auto& [dev, kind] : bindings.Chosen()) {
        // An empty kind is written as "none", which loading turns back into an empty one, so the
        // choice of no map survives.
        text += "\"" + HexDigits(dev, 2) + "\" = \"" + (kind.empty() ? "none" : kind) + "\"\n";
    }
    const std::string_view pieces[] = {text};
    if (const auto saved = SaveFileBytes(path, pieces, SystemSaveCalls()); !saved) {
        return Failure{saved.error().Message()};
    }
    return {};
}

}  // namespace pcmd::maps
