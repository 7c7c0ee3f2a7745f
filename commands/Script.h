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
#include "commands/ScriptStep.h"
#include "core/Result.h"

// Scripts: a file of steps (send, write, transfer, read and compare, wait, poll until, repeat,
// include, retry, echo, and the lines of a packet file), a vendor's flash-stream file (W:, C:,
// X: lines) or an address,value register list, read into one tree of steps and checked whole,
// against the bus it is to run on, before the first byte goes out.
namespace pcmd {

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

}  // namespace pcmd
