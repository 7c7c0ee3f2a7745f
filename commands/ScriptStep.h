#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/I2cTransfer.h"
#include "core/Result.h"
#include "packet/HexText.h"

// A script's steps as its readers make them, and what reading takes besides the file: the part
// of a script that the readers of its forms and the register names share, below the script
// itself.
namespace pcmd {

// Where a step or an error stands: the file (index into Script::files), the line and the column
// (both counted from 1; the column in bytes).
struct ScriptPlace {
    std::size_t file = 0;
    std::size_t line = 0;
    std::size_t column = 0;
    bool operator==(const ScriptPlace&) const = default;
};

// The forms a file is read in, recognised by its content.
enum class ScriptForm : std::uint8_t {
    Steps,         // the script language (packet lines among its steps)
    FlashStream,   // W: / C: / X: lines, ';' comments
    RegisterList,  // address,value lines with the device given by the caller
};

// A read's compare: byte i matches when (read & mask[i]) == (expect[i] & mask[i]); XX is the
// mask 00.
struct ScriptCompare {
    std::vector<std::uint8_t> expect;
    std::vector<std::uint8_t> mask;
    bool operator==(const ScriptCompare&) const = default;
};

struct ScriptStep {
    enum class Kind : std::uint8_t {
        Send,      // fields: the message as Send sends it, with its pause
        Transfer,  // transfer (write, transfer, read, W:, C:); compare when given
        Wait,      // time
        Poll,      // transfer (a one-byte register read) until compare matches, every, timeout
        Repeat,    // count times the body
        Echo,      // text
    };
    Kind kind = Kind::Echo;
    ScriptPlace place;
    std::string text;  // the line as written, without its comment and outer blanks
    FieldTexts fields;
    I2cTransfer transfer;
    std::optional<ScriptCompare> compare;
    std::chrono::nanoseconds time{0};   // Wait: how long; Poll: the time-out
    std::chrono::nanoseconds every{0};  // Poll: between reads
    unsigned retries = 0;               // further attempts after a failure
    std::uint64_t count = 0;            // Repeat
    std::string message;                // Echo: the text after the word
    std::vector<ScriptStep> body;       // Repeat
};

// A register named in a read or a poll in place of DEV (temp@0x48 ...): the transfer's address
// and register bytes, and how many bytes the register has.
struct NamedRegister {
    std::uint8_t dev = 0;
    std::vector<std::uint8_t> registerAddress;
    std::size_t count = 1;
    // A field named with it (config.mode@0x49): the byte read that holds it and its bits there;
    // the value after expect or until is then the field's value.
    struct FieldBits {
        std::size_t byte = 0;
        unsigned shift = 0;
        std::uint8_t mask = 0;  // in place: 0x02 for bit 1
    };
    std::optional<FieldBits> field;
};
// Looks a name up: the register, or why the name names none.
using RegisterNames = std::function<Result<NamedRegister>(std::string_view name)>;

// What reading and checking take besides the file.
struct ScriptOptions {
    // The Dev byte of a register list (--dev); a register list without it is an error.
    std::optional<std::uint8_t> dev;
    // Reserved and SPD addresses are written only with this (--force).
    bool force = false;
    // Register names a read or a poll may give instead of DEV; when empty, the process's
    // register map bindings (MapBindings()).
    RegisterNames registers;
};

// "5 ms", "2 s", "250 us": a time as scripts write it and reports show it.
std::string FormatScriptTime(std::chrono::nanoseconds time);

}  // namespace pcmd
