#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/BusMaster.h"
#include "bus/I2cTransfer.h"
#include "core/Result.h"
#include "packet/HexText.h"

// Scripts: a file of steps (send, write, transfer, read and compare, wait, poll until, repeat,
// include, retry, echo, and the lines of a packet file), a vendor's flash-stream file (W:, C:,
// X: lines) or an address,value register list, read into one tree of steps and checked whole,
// against the bus it is to run on, before the first byte goes out.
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

// A script as read: its files (the first the script itself, then each included one), its steps,
// and lines that are kept out of the run (packet lines that hold no message) as notes.
struct Script {
    std::vector<std::string> files;
    std::vector<ScriptForm> forms;  // per file
    std::vector<ScriptStep> steps;
    struct Note {
        ScriptPlace place;
        std::string text;
    };
    std::vector<Note> notes;

    // Steps one run goes through (repeats multiplied out; a repeat itself is none), saturating.
    std::uint64_t StepCount() const;
    // The time the waits and the pauses after messages take over a whole run: the part of a
    // run's length that is known before it starts.
    std::chrono::nanoseconds KnownTime() const;
};

// One error of a script, where it stands.
struct ScriptError {
    ScriptPlace place;
    std::string message;
};

// "file:line:column: message".
std::string FormatScriptError(const Script& script, const ScriptError& error);

// Reads a script file (the script and each file it includes) by its path: its bytes, or why it
// could not be read.
using ScriptFileReader = std::function<Result<std::string>(const std::string& path)>;
// Reads files from the file system, each within a bound.
ScriptFileReader FileSystemScriptReader();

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

// What reading a script gave: the script, and its errors in file order (none when it may run).
struct ReadScriptResult {
    Script script;
    std::vector<ScriptError> errors;
    bool ok() const { return errors.empty(); }
};

// Reads the script's text (name: its path, for includes relative to it and for messages):
// every line, every included file; every error is collected, none stops the reading.
ReadScriptResult ReadScript(std::string_view bytes, const std::string& name,
                            const ScriptOptions& options, const ScriptFileReader& reader);
// Reads the script at path through reader.
ReadScriptResult ReadScriptFile(const std::string& path, const ScriptOptions& options,
                                const ScriptFileReader& reader);

// Checks every step against the master it is to run on: what the adapter cannot put on its bus
// (an SMBus host and a 2-byte register address), and what the safety rules keep off it unless
// options.force. The errors, in step order.
std::vector<ScriptError> CheckScriptOnBus(const Script& script, BusMaster& master,
                                          const ScriptOptions& options);

// The form a file's text is in, from its first line that says something.
ScriptForm RecogniseScriptForm(std::string_view bytes);

// The kept lines of a packet list as a script to extend with reads and compares: each line with
// a message as "send DEV ADR DATA...", its comment after '#'; a line without one as a comment.
std::string ScriptFromPacketLines(const std::vector<std::string>& lines);

// "5 ms", "2 s", "250 us": a time as scripts write it and reports show it.
std::string FormatScriptTime(std::chrono::nanoseconds time);

}  // namespace pcmd
