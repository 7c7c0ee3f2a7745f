#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/AdapterCheck.h"
#include "bus/BusAdapter.h"
#include "bus/BusMaster.h"
#include "bus/PerformanceCounter.h"
#include "bus/PortLibrary.h"
#include "bus/TransferReport.h"
#include "commands/OutcomeFormat.h"
#include "core/Result.h"
#include "core/TextOut.h"
#include "packet/HexText.h"

// The bus commands of the command line (send, play), over the window's own Send.
namespace pcmd {

// Exit statuses of the command line.
inline constexpr int kExitSuccess = 0;   // every message acknowledged; the controller answered
inline constexpr int kExitFailure = 1;   // a message not acknowledged, no controller, no port
inline constexpr int kExitBadInput = 2;  // an option, command or argument that cannot be used

// How much a command prints: --quiet only its errors, --verbose every row of the bus log
// (controller resets, the Reset PCF decision) beside the messages, and the port access.
enum class Verbosity { Quiet, Normal, Verbose };

// Where a command writes: outcome lines to out, errors and skipped lines to err, each error
// line starting with the program's name. stopRequested, when set, tells whether the user has
// asked the command to stop (Ctrl-C); play asks it before each message. outcomes, when set,
// writes the outcome lines in its format (CSV, jsonl); without it they are text lines.
struct Terminal {
    TextOut& out;
    TextOut& err;
    std::string program;
    std::function<bool()> stopRequested = {};
    Verbosity verbosity = Verbosity::Normal;
    std::shared_ptr<OutcomeWriter> outcomes = {};
};

// Writes one outcome line as the terminal's format and verbosity want it (nothing under
// --quiet). Every command that prints outcome lines writes them here.
void WriteOutcome(Terminal& terminal, const Outcome& outcome);

// After an address byte that was not acknowledged: "hint: Dev 50 is the 7-bit address 0x28; ..."
// on standard error when dev can be read as a 7-bit address too, whatever the verbosity.
void WriteAddressHint(std::uint8_t dev, Terminal& terminal);

// DEV ADR DATA... as the field texts Send takes. Each is one or two hex digits in either case,
// as typed into a field (shown in upper case); at least one and at most fourteen data bytes.
// A wrong argument is named in the failure.
Result<FieldTexts> SendFields(std::span<const std::string> arguments);

// One line of a packet file for play: the message it holds, or why it is skipped.
struct ScriptLine {
    std::size_t number = 0;            // the line's number in the file
    std::optional<FieldTexts> fields;  // the fields as choosing the line would set them
    std::string problem;               // set when fields is not
};

// One non-empty line of a packet file for play. A packet line is what "Add Rem" writes: sixteen
// tokens (two hex digits in either case, XX or two blanks) each followed by a blank, at most
// one " * " after a token, then " ; " and the comment. One that holds no message (Dev, Adr or
// the first data field without a byte) is skipped too, since Send would write nothing.
ScriptLine ReadScriptLine(std::size_t number, std::string_view text);
// Visits every non-empty line of a packet file's bytes, in file order, after the byte order
// mark an editor may write first; visit returns false to stop.
void ForEachScriptLine(std::string_view bytes,
                       const std::function<bool(const ScriptLine& line)>& visit);
// The bytes without the UTF-8 byte order mark an editor may write first; Load keeps such files.
std::string_view WithoutByteOrderMark(std::string_view bytes);

// The life of a window-less bus command on the PCF8584: opens the port library, starts the
// bus master as the window does, runs work, closes the library. kExitFailure, with the reason
// on err, when the port library or the performance counter cannot be used; otherwise work's
// result.
int RunOnBus(PortLibrary& ports, PerformanceCounter& counter, Terminal& terminal,
             const std::function<int(BusMaster& master)>& work);

// --check: the adapter check's report, one line per step, then the verdict; kExitSuccess when
// a PCF8584 answers. The port library is opened first and closed after, as for a message.
int CheckAndReport(PortLibrary& ports, PerformanceCounter& counter,
                   const std::function<PortDiagnostics()>& diagnose, Terminal& terminal);

// One Send of the fields through the master, and its outcome line as the bus log shows it. A
// message the master calls hazardous is refused, as the window does when not confirmed.
int SendAndReport(BusMaster& master, const FieldTexts& fields, Terminal& terminal);

// Each line's message of a packet file's bytes in file order, one Send and one outcome line
// each; a skipped line is reported on err with file:line. Lines are read one at a time, as
// they are reached. Stops at the first message not fully acknowledged unless keepGoing, and
// before the next message once terminal.stopRequested says so, or once an outcome line could
// not be written; a message is never cut short. A message is not acknowledged, refused (needs
// --force) or failed, and said and counted so.
// kExitSuccess only when at least one message went out and all were acknowledged.
int PlayScript(BusMaster& master, std::string_view bytes, std::string_view file, bool keepGoing,
               Terminal& terminal);

}  // namespace pcmd
