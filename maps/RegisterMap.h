#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"

// Register maps: what a device kind's registers are called, how wide they are, which bits
// form which field, and how a value reads in a unit. Written by hand as TOML files (one per
// kind), parsed and checked here, and used by every view to decode the bytes it read.
namespace pcmd::maps {

enum class Access : std::uint8_t { ReadOnly, ReadWrite, WriteOneToClear };
enum class ByteOrder : std::uint8_t { BigEndian, LittleEndian };

// How a raw value converts to a number in a unit: optionally BCD digits or two's complement,
// then times scale plus offset ("signed, 1/256 °C": signed, scale 1/256, unit "°C").
struct Conversion {
    bool bcd = false;
    bool isSigned = false;
    double scale = 1.0;
    double offset = 0.0;
    std::string unit;
    // Whether the file gave any conversion at all; without one a value shows as hex.
    bool given = false;
};

struct Field {
    std::string name;
    unsigned high = 0;  // bit numbers, inclusive
    unsigned low = 0;
    std::map<std::uint64_t, std::string> values;  // an enumeration's names
    Conversion conversion;
    std::string description;
    unsigned Width() const { return high - low + 1; }
};

struct Register {
    std::string name;
    unsigned address = 0;
    unsigned width = 1;  // bytes
    ByteOrder order = ByteOrder::BigEndian;
    Access access = Access::ReadWrite;
    Conversion conversion;
    std::vector<Field> fields;
    std::string description;
    const Field* FindField(std::string_view name) const;
};

struct RegisterMap {
    std::string kind;         // "lm75"
    std::string description;  // one line: "Temperature sensor, LM75 kind"
    std::string file;         // where it came from
    // Register address bytes written before a read: 1, 2 (larger EEPROMs), 0 (no register
    // address: the device has one register, read and written as it is).
    int pointerBytes = 1;
    std::vector<Register> registers;
    const Register* Find(std::string_view name) const;
    // The register that starts at address, or nullptr.
    const Register* At(unsigned address) const;
};

// Parses a map's text; fileName names it in errors, which read "FILE:LINE: what is wrong".
Result<RegisterMap> ParseMap(std::string_view text, std::string_view fileName);
// Reads and parses the file at path.
Result<RegisterMap> LoadMapFile(const std::string& path);

// Where maps are looked for, the user's first: $XDG_CONFIG_HOME/packet-command/maps (or
// ~/.config/...), then the installed ones.
std::vector<std::string> MapFolders();
// A folder of shipped maps that a program or module knows beside itself (the Python module's,
// found from where it was loaded), looked in after the user's folder.
void AddMapFolder(std::string folder);
// The map of that kind from the first folder that has KIND.toml.
Result<RegisterMap> FindMap(std::string_view kind);
// Every kind there is a map of, in order.
std::vector<std::string> MapKinds();

// A register's value decoded.
struct DecodedField {
    const Field* field = nullptr;
    std::uint64_t raw = 0;
    std::optional<double> number;  // with a conversion
    std::string text;              // "on", "3", "0.5 °C", "0x1F"
};
struct Decoded {
    const Register* reg = nullptr;
    std::uint64_t raw = 0;
    std::optional<double> number;
    std::string text;  // the value: "23.5 °C" with a conversion, else hex "0x1780"
    std::vector<DecodedField> fields;
    // "temperature = 23.5 °C" and, where there are fields, " (alert=on, mode=interrupt)".
    std::string Line() const;
    // The fields alone: "alert=on mode=interrupt".
    std::string FieldText() const;
};

// The register's value from its bytes as read (width of them, in its byte order).
std::uint64_t Assemble(const Register& reg, std::span<const std::uint8_t> bytes);
Decoded Decode(const Register& reg, std::uint64_t raw);
// The bytes of a register's value as they go on the wire (width of them, in its byte order).
std::vector<std::uint8_t> Disassemble(const Register& reg, std::uint64_t raw);
// The raw bits (bits of them) that read as value through the conversion: BCD digits, two's
// complement, the scale and offset undone and rounded to the nearest step; or why no bits do.
Result<std::uint64_t> Encode(const Conversion& conversion, double value, unsigned bits);

// A value in the conversion's unit, without the unit: "23.5", "-0.125", "59".
std::string FormatNumber(double value);

}  // namespace pcmd::maps
