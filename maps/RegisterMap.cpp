/*
 * Reads register maps written in TOML, checks them strictly and finds them on disk by kind.
 * FindMap walks the folders from MapFolders, LoadMapFile reads the file found there, and ParseMap
 * turns its text into a RegisterMap through ReadRegister, ReadField and ReadConversion. Parsing
 * stops at the first mistake and returns it as a Failure that names the file and line, so a caller
 * gets a complete map or none. The one piece of shared state is the list of extra folders that
 * AddMapFolder fills, which must happen before the lookups meant to see them.
 */
#include "maps/RegisterMap.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <toml++/toml.h>

#include "bus/Hex.h"
#include "files/BoundedRead.h"

namespace pcmd::maps {

namespace {

// A map is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxMapBytes = 1U << 20;
// Eight bytes are the most that fit the 64-bit raw value the decoding works on.
constexpr unsigned kMaxWidth = 8;
// The highest index is then 4095, or FFF, which fits the three hex digits ReadRegister puts after
// a repeated register's name.
constexpr unsigned kMaxCount = 4096;

// Errors as "file:line: what is wrong".
class Checker {
  public:
    explicit Checker(std::string_view file) : file_(file) {}

    Failure At(const toml::node& node, const std::string& what) const {
        return At(node.source().begin.line, what);
    }
    // Takes a bare line for mistakes that have no node to point at, such as a parse error or a
    // table that is absent.
    Failure At(std::uint32_t line, const std::string& what) const {
        return Failure{file_ + ":" + std::to_string(line) + ": " + what};
    }

  private:
    std::string file_;
};

// Dots and @ are refused because they separate the parts of names such as "status.ready@92".
// FindMap also relies on this check before it builds a path from a kind, since a name that passes
// holds no slash. The cast matters because isalnum is undefined for negative char values.
bool IsName(std::string_view name) {
    if (name.empty() || name[0] == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Keys a table may have; any other is a mistake worth naming (a typo loses a setting).
Status OnlyKeys(const Checker& check, const toml::table& table, std::string_view where,
                std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, node] : table) {
        if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
            std::string list;
            for (const std::string_view name : allowed) {
                list += (list.empty() ? "" : ", ") + std::string(name);
            }
            // A source line of 0 means the key carries no position, so the line of its value is
            // used instead.
            return check.At(
                key.source().begin.line != 0 ? key.source().begin.line : node.source().begin.line,
                "unknown key " + Quoted(key.str()) + " in " + std::string(where) +
                    " (known: " + list + ")");
        }
    }
    return {};
}

// An optional key that is absent gives an empty text, the same as one written as "". Callers
// therefore take empty to mean the default, as ReadRegister does for order and access.
Result<std::string> Text(const Checker& check, const toml::table& table, std::string_view key,
                         std::string_view where, bool required) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        if (required) {
            return check.At(table, std::string(where) + " has no " + std::string(key));
        }
        return std::string();
    }
    if (!node->is_string()) {
        return check.At(*node, std::string(key) + " must be a text in quotes");
    }
    return std::string(node->as_string()->get());
}

// The limits are inclusive and apply to what the file says; the fallback is returned without being
// checked against them.
Result<std::int64_t> Integer(const Checker& check, const toml::table& table, std::string_view key,
                             std::int64_t fallback, std::int64_t minimum, std::int64_t maximum,
                             std::string_view where, bool required) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        if (required) {
            return check.At(table, std::string(where) + " has no " + std::string(key));
        }
        return fallback;
    }
    if (!node->is_integer()) {
        return check.At(*node, std::string(key) + " must be a whole number (e.g. 0x1A or 26)");
    }
    const std::int64_t value = node->as_integer()->get();
    if (value < minimum || value > maximum) {
        return check.At(*node, std::string(key) + " " + std::to_string(value) + " is outside " +
                                   std::to_string(minimum) + ".." + std::to_string(maximum));
    }
    return value;
}

Result<bool> Flag(const Checker& check, const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return false;
    }
    if (!node->is_boolean()) {
        return check.At(*node, std::string(key) + " must be true or false");
    }
    return node->as_boolean()->get();
}

Result<double> Number(const Checker& check, const toml::table& table, std::string_view key,
                      double fallback) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return fallback;
    }
    // TOML keeps integers and floats as separate types, so scale = 2 and scale = 2.0 arrive by
    // different branches.
    if (node->is_integer()) {
        return static_cast<double>(node->as_integer()->get());
    }
    if (node->is_floating_point()) {
        return node->as_floating_point()->get();
    }
    // A fraction as a text: "1/256".
    if (node->is_string()) {
        const std::string& text = node->as_string()->get();
        const auto slash = text.find('/');
        char* end = nullptr;
        const double top = std::strtod(text.c_str(), &end);
        // The first number must end exactly at the slash and the second at the end of the text,
        // with a divisor other than 0. So "1/256" gives 0.00390625, while "1 /256", "1/256x" and
        // "0.5" in quotes fall through to the error.
        if (slash != std::string::npos && end == text.c_str() + slash) {
            const char* bottomText = text.c_str() + slash + 1;
            const double bottom = std::strtod(bottomText, &end);
            if (end != bottomText && *end == '\0' && bottom != 0) {
                return top / bottom;
            }
        }
    }
    return check.At(*node, std::string(key) + " must be a number or a fraction such as \"1/256\"");
}

Result<Conversion> ReadConversion(const Checker& check, const toml::table& table) {
    Conversion conversion;
    auto bcd = Flag(check, table, "bcd");
    auto isSigned = Flag(check, table, "signed");
    auto scale = Number(check, table, "scale", 1.0);
    auto offset = Number(check, table, "offset", 0.0);
    auto unit = Text(check, table, "unit", "", false);
    // All five keys are read first and then checked in this order, so with several mistakes the
    // first in the list is the one reported.
    for (const Status& status : {bcd ? Status{} : Status(Failure{bcd.error()}),
                                 isSigned ? Status{} : Status(Failure{isSigned.error()}),
                                 scale ? Status{} : Status(Failure{scale.error()}),
                                 offset ? Status{} : Status(Failure{offset.error()}),
                                 unit ? Status{} : Status(Failure{unit.error()})}) {
        if (!status) {
            return Failure{status.error()};
        }
    }
    if (*bcd && *isSigned) {
        // The key is sure to exist here: an absent bcd reads as false, so get cannot return null.
        // The same holds for scale below, whose fallback is 1.
        return check.At(*table.get("bcd"), "a value is either bcd or signed, not both");
    }
    // A scale of 0 would decode each raw value to the offset alone, and Encode could not get back
    // from a value to its bits.
    if (*scale == 0.0) {
        return check.At(*table.get("scale"), "scale must not be 0");
    }
    conversion.bcd = *bcd;
    conversion.isSigned = *isSigned;
    conversion.scale = *scale;
    conversion.offset = *offset;
    conversion.unit = *unit;
    // Presence counts, not the value: even scale = 1 or bcd = false marks the conversion as given.
    // Decode then shows a register as a decimal number with its unit where it would otherwise
    // print hex.
    for (const std::string_view key : {"bcd", "signed", "scale", "offset", "unit"}) {
        conversion.given = conversion.given || table.contains(key);
    }
    return conversion;
}

// "bits = 7" or "bits = \"15:7\"" (high first).
Status ReadBits(const Checker& check, const toml::table& table, unsigned registerBits,
                Field& field) {
    const toml::node* node = table.get("bits");
    if (node == nullptr) {
        return check.At(table, "field " + Quoted(field.name) + " has no bits");
    }
    if (node->is_integer()) {
        const auto bit = node->as_integer()->get();
        // Must come before the cast to unsigned, which would turn -1 into a huge bit number and a
        // misleading message.
        if (bit < 0) {
            return check.At(*node, "bits " + std::to_string(bit) + " is negative");
        }
        field.high = field.low = static_cast<unsigned>(bit);
    } else if (node->is_string()) {
        const std::string& text = node->as_string()->get();
        unsigned high = 0;
        unsigned low = 0;
        char rest = 0;
        // The %c catches trailing text: "15:7" fills two items, while "15:7x" fills three and is
        // refused. The character check is needed as well, because %u accepts leading spaces and
        // signs, as in "15: 7" or "+15:7".
        if (std::sscanf(text.c_str(), "%u:%u%c", &high, &low, &rest) != 2 ||
            text.find_first_not_of("0123456789:") != std::string::npos) {
            return check.At(*node, "bits " + Quoted(text) + " must be HIGH:LOW, e.g. \"15:7\"");
        }
        if (high < low) {
            return check.At(*node, "bits " + Quoted(text) + ": the high bit comes first");
        }
        field.high = high;
        field.low = low;
    } else {
        return check.At(*node, "bits must be a bit number or \"HIGH:LOW\"");
    }
    // Checking the high bit is enough, since low is no larger by now. A register of 2 bytes has
    // bits 0 to 15, so bit 16 is the first one refused.
    if (field.high >= registerBits) {
        return check.At(*node, "bit " + std::to_string(field.high) + " of field " +
                                   Quoted(field.name) + " is beyond the register's " +
                                   std::to_string(registerBits) + " bits");
    }
    return {};
}

Result<Field> ReadField(const Checker& check, const toml::table& table, unsigned registerBits) {
    if (auto keys = OnlyKeys(
            check, table, "a field",
            {"name", "bits", "values", "description", "bcd", "signed", "scale", "offset", "unit"});
        !keys) {
        return Failure{keys.error()};
    }
    Field field;
    auto name = Text(check, table, "name", "a field", true);
    if (!name) {
        return Failure{name.error()};
    }
    if (!IsName(*name)) {
        return check.At(*table.get("name"),
                        "field name " + Quoted(*name) + " must be letters, digits, _ or -");
    }
    // Must be set before ReadBits runs, because its messages quote the field's name.
    field.name = *name;
    if (auto bits = ReadBits(check, table, registerBits, field); !bits) {
        return Failure{bits.error()};
    }
    auto description = Text(check, table, "description", "", false);
    if (!description) {
        return Failure{description.error()};
    }
    field.description = *description;
    auto conversion = ReadConversion(check, table);
    if (!conversion) {
        return Failure{conversion.error()};
    }
    field.conversion = *conversion;
    if (const toml::node* values = table.get("values")) {
        if (!values->is_table()) {
            return check.At(*values, "values must be a table such as { 0 = \"off\", 1 = \"on\" }");
        }
        for (const auto& [key, name] : *values->as_table()) {
            char* end = nullptr;
            const std::string text(key.str());
            // Base 0 lets a key be decimal, hex or octal: 16, 0x10 and 020 all mean sixteen.
            const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
            const auto line = key.source().begin.line != 0 ? key.source().begin.line
                                                           : values->source().begin.line;
            // An empty key needs its own test, because strtoull stops at once and *end is then
            // '\0' as after a good number. The minus sign is refused because strtoull accepts it
            // and wraps the value around.
            if (text.empty() || *end != '\0' || text[0] == '-') {
                return check.At(line, "value " + Quoted(text) + " of field " + Quoted(field.name) +
                                          " must be a whole number");
            }
            // Anything left after shifting out the field's width cannot occur in it: in 2 bits, 3
            // >> 2 is 0 and passes, while 4 >> 2 is 1 and is refused. The test for 64 avoids a
            // shift by the full width, which is undefined.
            if (field.Width() < 64 && value >> field.Width() != 0) {
                return check.At(line, "value " + text + " does not fit the " +
                                          std::to_string(field.Width()) + " bits of field " +
                                          Quoted(field.name));
            }
            if (!name.is_string()) {
                return check.At(name, "the name of value " + text + " must be a text in quotes");
            }
            field.values[value] = name.as_string()->get();
        }
    }
    return field;
}

// Returns a list because one table with a count stands for several registers; without a count the
// list has one entry. maxAddress comes from the map's pointer-bytes, so those must be read first.
Result<std::vector<Register>> ReadRegister(const Checker& check, const toml::table& table,
                                           unsigned maxAddress) {
    if (auto keys = OnlyKeys(check, table, "a register",
                             {"name", "address", "width", "order", "access", "count", "field",
                              "description", "bcd", "signed", "scale", "offset", "unit"});
        !keys) {
        return Failure{keys.error()};
    }
    Register reg;
    auto name = Text(check, table, "name", "a register", true);
    if (!name) {
        return Failure{name.error()};
    }
    if (!IsName(*name)) {
        return check.At(*table.get("name"),
                        "register name " + Quoted(*name) + " must be letters, digits, _ or -");
    }
    reg.name = *name;
    const std::string where = "register " + Quoted(reg.name);
    auto address = Integer(check, table, "address", 0, 0, maxAddress, where, true);
    auto width = Integer(check, table, "width", 1, 1, kMaxWidth, where, false);
    auto count = Integer(check, table, "count", 1, 1, kMaxCount, where, false);
    auto order = Text(check, table, "order", "", false);
    auto access = Text(check, table, "access", "", false);
    auto description = Text(check, table, "description", "", false);
    // Reads the error of each result, successful ones included, and so relies on a success giving
    // an empty text. The values are not used until this loop has passed.
    for (const std::string* error : {&address.error(), &width.error(), &count.error(),
                                     &order.error(), &access.error(), &description.error()}) {
        if (!error->empty()) {
            return Failure{*error};
        }
    }
    reg.address = static_cast<unsigned>(*address);
    reg.width = static_cast<unsigned>(*width);
    reg.description = *description;
    // Registers are big-endian and readable and writable unless the map says otherwise.
    if (order->empty() || *order == "big") {
        reg.order = ByteOrder::BigEndian;
    } else if (*order == "little") {
        reg.order = ByteOrder::LittleEndian;
    } else {
        return check.At(*table.get("order"), "order " + Quoted(*order) + " must be big or little");
    }
    if (access->empty() || *access == "rw") {
        reg.access = Access::ReadWrite;
    } else if (*access == "ro") {
        reg.access = Access::ReadOnly;
    } else if (*access == "w1c") {
        reg.access = Access::WriteOneToClear;
    } else {
        return check.At(*table.get("access"),
                        "access " + Quoted(*access) + " must be ro, rw or w1c");
    }
    auto conversion = ReadConversion(check, table);
    if (!conversion) {
        return Failure{conversion.error()};
    }
    reg.conversion = *conversion;
    if (const toml::node* fields = table.get("field")) {
        const toml::array* list = fields->as_array();
        if (list == nullptr || !list->is_array_of_tables()) {
            return check.At(*fields, "fields are written [[register.field]]");
        }
        for (const toml::node& node : *list) {
            // The fields are checked against the register's size in bits, so reg.width has to be
            // set before this loop.
            auto field = ReadField(check, *node.as_table(), reg.width * 8);
            if (!field) {
                return Failure{field.error()};
            }
            // Fields may overlap: a register read two ways (12- and 24-hour clocks).
            if (reg.FindField(field->name) != nullptr) {
                return check.At(node,
                                "field " + Quoted(field->name) + " appears twice in " + where);
            }
            reg.fields.push_back(std::move(*field));
        }
    }
    // count = N: N registers at consecutive addresses, named NAME00, NAME01 ...
    std::vector<Register> registers;
    // A single register keeps its name without an index.
    if (*count == 1) {
        registers.push_back(std::move(reg));
        return registers;
    }
    // The end is exclusive, hence the + 1: at address 0xF0 with width 2 and one pointer byte, a
    // count of 8 ends at 0x100 and fits, while 9 runs past 0xFF.
    if (reg.address + static_cast<unsigned>(*count) * reg.width > maxAddress + 1) {
        return check.At(*table.get("count"), where + " with count " + std::to_string(*count) +
                                                 " runs past address " + HexNumber(maxAddress, 2));
    }
    // The index is written in hex: 256 registers end at FF and need two digits, and one more needs
    // three. A fixed number of digits keeps the names of one block the same length.
    const int digits = *count > 256 ? 3 : 2;
    for (unsigned i = 0; i < static_cast<unsigned>(*count); ++i) {
        Register copy = reg;
        // Addresses step by the width in bytes: width 2 from 0x10 gives 0x10, 0x12, 0x14. Each
        // copy carries the full set of fields and the same conversion.
        copy.address = reg.address + i * reg.width;
        copy.name = reg.name + HexDigits(i, digits);
        registers.push_back(std::move(copy));
    }
    return registers;
}

}  // namespace

// The match is exact, case included. The pointer leads into this register's own fields and dangles
// once the register is destroyed or its list of fields changes.
const Field* Register::FindField(std::string_view wanted) const {
    for (const Field& field : fields) {
        if (field.name == wanted) {
            return &field;
        }
    }
    return nullptr;
}

// The result points into the map's own list, so whoever keeps it must keep the map alive too;
// Resolved does so by holding the map next to its pointers.
const Register* RegisterMap::Find(std::string_view wanted) const {
    for (const Register& reg : registers) {
        if (reg.name == wanted) {
            return &reg;
        }
    }
    return nullptr;
}

// Matches the address a register starts at. An address in the middle of a wider register finds
// nothing, unless another register starts there.
const Register* RegisterMap::At(unsigned address) const {
    for (const Register& reg : registers) {
        if (reg.address == address) {
            return &reg;
        }
    }
    return nullptr;
}

Result<RegisterMap> ParseMap(std::string_view text, std::string_view fileName) {
    const Checker check(fileName);
    toml::table root;
    // The TOML parser reports bad syntax by throwing. Turning that into a Failure here gives
    // syntax mistakes the same "file:line: what" form as the checks below.
    try {
        root = toml::parse(text, fileName);
    } catch (const toml::parse_error& error) {
        return check.At(error.source().begin.line, std::string(error.description()));
    }
    if (auto keys =
            OnlyKeys(check, root, "the map", {"kind", "description", "pointer-bytes", "register"});
        !keys) {
        return Failure{keys.error()};
    }
    RegisterMap map;
    map.file = std::string(fileName);
    auto kind = Text(check, root, "kind", "the map", true);
    if (!kind) {
        return check.At(1, "the map has no kind (e.g. kind = \"lm75\")");
    }
    if (!IsName(*kind)) {
        return check.At(*root.get("kind"),
                        "kind " + Quoted(*kind) + " must be letters, digits, _ or -");
    }
    map.kind = *kind;
    auto description = Text(check, root, "description", "", false);
    if (!description) {
        return Failure{description.error()};
    }
    map.description = *description;
    auto pointerBytes = Integer(check, root, "pointer-bytes", 1, 0, 2, "the map", false);
    if (!pointerBytes) {
        return Failure{pointerBytes.error()};
    }
    map.pointerBytes = static_cast<int>(*pointerBytes);
    // Two pointer bytes reach 0xFFFF. One byte reaches 0xFF, and a map with none is held to that
    // same limit.
    const unsigned maxAddress = map.pointerBytes == 2 ? 0xFFFF : 0xFF;
    const toml::node* registers = root.get("register");
    if (registers == nullptr) {
        return check.At(1, "the map has no registers ([[register]] tables)");
    }
    const toml::array* list = registers->as_array();
    if (list == nullptr || !list->is_array_of_tables()) {
        return check.At(*registers, "registers are written [[register]]");
    }
    std::set<std::string> names;
    for (const toml::node& node : *list) {
        auto read = ReadRegister(check, *node.as_table(), maxAddress);
        if (!read) {
            return Failure{read.error()};
        }
        // The checks run on the expanded registers, so a register named R00 clashes with the first
        // one made from R with a count. They need the registers added so far, which is why each is
        // appended only after passing both.
        for (Register& reg : *read) {
            // insert reports through second whether the name was new, so testing and remembering
            // take one step.
            if (!names.insert(reg.name).second) {
                return check.At(node, "register " + Quoted(reg.name) + " appears twice");
            }
            if (const Register* other = map.At(reg.address)) {
                return check.At(node, "register " + Quoted(reg.name) + " has the address " +
                                          HexNumber(reg.address, 2) + " of " + Quoted(other->name));
            }
            map.registers.push_back(std::move(reg));
        }
    }
    return map;
}

// The path doubles as the file name in messages, so a mistake in the map is reported with the full
// path and its line.
Result<RegisterMap> LoadMapFile(const std::string& path) {
    const FileRead bytes = ReadFileBytes(path, kMaxMapBytes);
    if (!bytes) {
        return Failure{bytes.error().Message()};
    }
    return ParseMap(bytes->View(), path);
}

namespace {
std::vector<std::string>& AddedFolders() {
    // A static inside the function is built on first use, so a folder can be added even while
    // other globals are still being set up. Adding and reading take no lock, so they must not
    // overlap between threads.
    static std::vector<std::string> folders;
    return folders;
}
}  // namespace

void AddMapFolder(std::string folder) {
    std::vector<std::string>& added = AddedFolders();
    // Compares the text as given: "maps" and "maps/" count as two folders. A repeated folder keeps
    // its first place in the search order.
    if (std::find(added.begin(), added.end(), folder) == added.end()) {
        added.push_back(std::move(folder));
    }
}

// The order is the search order: the user's own folder, then added ones, then the one beside the
// program, and last the one fixed at build time. FindMap takes the first match, so a user's map
// hides a shipped one of the same kind. The list is rebuilt on each call and so follows changes to
// the environment and to the added folders.
std::vector<std::string> MapFolders() {
    std::vector<std::string> folders;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative or empty XDG_CONFIG_HOME is passed over in favour of HOME, and if that is not
    // absolute either, the list has no user folder.
    if (config != nullptr && config[0] == '/') {
        folders.push_back(std::string(config) + "/packet-command/maps");
    } else if (home != nullptr && home[0] == '/') {
        folders.push_back(std::string(home) + "/.config/packet-command/maps");
    }
    folders.insert(folders.end(), AddedFolders().begin(), AddedFolders().end());
    // The shipped maps beside the program: PREFIX/bin/.. /share/packet-command/maps, which the
    // build tree mirrors.
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Two parent steps drop the program's name and its bin folder: /opt/tool/bin/app gives
        // /opt/tool/share/packet-command/maps. If the link cannot be read, the entry is left out.
        folders.push_back((program.parent_path().parent_path() / "share/packet-command/maps")
                              .lexically_normal()
                              .string());
    }
    // The folder beside the program may be this same one after an install, and a second entry
    // would show up twice in FindMap's message.
    if (std::find(folders.begin(), folders.end(), PCMD_MAPS_DIR) == folders.end()) {
        folders.push_back(PCMD_MAPS_DIR);
    }
    return folders;
}

Result<RegisterMap> FindMap(std::string_view kind) {
    // Checked before the kind becomes part of a path, so a text such as "../x" is refused here and
    // does not reach the file system.
    if (!IsName(kind)) {
        return Failure{"no register map " + Quoted(kind) +
                       ": a map's kind is letters, digits, _ or -"};
    }
    std::string looked;
    for (const std::string& folder : MapFolders()) {
        const std::string path = folder + "/" + std::string(kind) + ".toml";
        std::error_code error;
        // With an error code, exists does not throw: a folder that cannot be examined counts as
        // not having the map, and the search goes on.
        if (std::filesystem::exists(path, error)) {
            auto map = LoadMapFile(path);
            // The file's name and its kind must agree, because FindMap searches by name and
            // MapKinds lists by name.
            if (map && map->kind != kind) {
                return Failure{path + ": the file says kind = " + Quoted(map->kind) +
                               ", its name " + Quoted(kind)};
            }
            // A map that fails to load ends the search as well. Its error goes to the caller, and
            // a map of the same kind in a later folder is not tried in its place.
            return map;
        }
        looked += (looked.empty() ? "" : ", ") + folder;
    }
    return Failure{"no register map " + Quoted(kind) + " (looked in " + looked + "; kinds: " + [] {
        std::string list;
        for (const std::string& known : MapKinds()) {
            list += (list.empty() ? "" : " ") + known;
        }
        return list;
    }() + ")"};
}

// Goes by file names alone and opens none of the files, so a kind listed here can still fail to
// load. The set sorts the kinds and lists one found in several folders once.
std::vector<std::string> MapKinds() {
    std::set<std::string> kinds;
    for (const std::string& folder : MapFolders()) {
        std::error_code error;
        // Both the constructor and increment report through the error code, so a folder that does
        // not exist is skipped without an exception, and a failure midway keeps the kinds already
        // found.
        for (auto it = std::filesystem::directory_iterator(folder, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            const auto& path = it->path();
            // The name check matches the one in FindMap, so a file such as my.chip.toml, whose
            // stem holds a dot, is not offered as a kind that the search would refuse.
            if (path.extension() == ".toml" && IsName(path.stem().string())) {
                kinds.insert(path.stem().string());
            }
        }
    }
    return {kinds.begin(), kinds.end()};
}

}  // namespace pcmd::maps
