#include "commands/ScriptCommands.h"

#include <algorithm>
#include <variant>

#include "bus/Hex.h"
#include "bus/PcfBusMaster.h"
#include "bus/Registers.h"
#include "commands/AddressForms.h"
#include "commands/BusCommands.h"
#include "commands/BusLogRow.h"
#include "core/ByteText.h"
#include "core/Printable.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"

namespace pcmd {

namespace {

// Dev, Adr and at least one data byte; at most the fourteen data fields.
constexpr std::size_t kLeastArguments = 3;
constexpr std::size_t kMostArguments = kFieldCount;
constexpr std::size_t kFieldsSendNeeds = 3;
// A token of a packet line and the blank after it.
constexpr std::size_t kFieldStep = 3;
// A file's name in messages is cut only where no path can be that long.
constexpr std::size_t kPathMost = 4096;

// The argument's name in messages: DEV, ADR, DATA 1 ...
std::string ArgumentName(std::size_t index) {
    if (index == 0) {
        return "DEV";
    }
    if (index == 1) {
        return "ADR";
    }
    return "DATA " + std::to_string(index - 1);
}

// A byte written as a kept line holds it (two hex digits, in either case, as send takes them),
// or one of the two empty-field texts; the byte is given in upper case, as a field shows it.
std::optional<std::string> PacketToken(std::string_view token) {
    if (token == kEmptyFieldToken || token == kBlankField) {
        return std::string(token);
    }
    if (token.size() != 2 || !ParseByte(token)) {
        return std::nullopt;
    }
    std::string upper(token);
    for (char& c : upper) {
        c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return upper;
}

constexpr std::string_view kNotAPacketLine =
    "not a packet line (sixteen fields such as \"A0 10 55 XX ...\", each followed by a blank, "
    "then \" ; \" and the comment)";

// The fields of a packet line, or why text is not one with a message. Reads the line where it
// lies: a long comment is never copied.
std::optional<FieldTexts> SendableFields(std::string_view text, std::string& why) {
    FieldTexts fields;
    std::size_t at = 0;
    bool marked = false;
    for (int k = 1; k <= kFieldCount; ++k) {
        if (text.size() < at + kFieldStep || text[at + 2] != ' ') {
            why = kNotAPacketLine;
            return std::nullopt;
        }
        const std::string_view token = text.substr(at, 2);
        at += kFieldStep;
        const std::optional<std::string> byte = PacketToken(token);
        if (!byte) {
            if (token.find_first_of(" ;*") == std::string_view::npos) {
                why = "not a packet line: field " + std::to_string(k) + " \"" + Printable(token) +
                      "\" is neither a hex byte nor XX";
            } else {
                why = kNotAPacketLine;
            }
            return std::nullopt;
        }
        fields[FieldIndex(k)] = *byte;
        if (text.substr(at, kSelectionMarker.size() - 1) ==
            kSelectionMarker.substr(0, kSelectionMarker.size() - 1)) {
            // One field at most is marked, with the whole marker.
            if (marked || text.substr(at, kSelectionMarker.size()) != kSelectionMarker) {
                why = kNotAPacketLine;
                return std::nullopt;
            }
            marked = true;
            at += kSelectionMarker.size();
        }
    }
    if (text.substr(at, kCommentSeparator.size()) != kCommentSeparator) {
        why = kNotAPacketLine;
        return std::nullopt;
    }
    for (std::size_t k = 1; k <= kFieldsSendNeeds; ++k) {
        if (!IsFilled(fields[FieldIndex(static_cast<int>(k))])) {
            why = "no message: Dev, Adr and the first data byte must each hold a byte";
            return std::nullopt;
        }
    }
    return fields;
}

// The byte order mark an editor may put before a UTF-8 file's first line.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<FieldTexts> SendFields(std::span<const std::string> arguments) {
    // A byte that is wrong is named before a count that is wrong: it is what the user typed.
    FieldTexts fields;
    for (std::size_t i = 0; i < std::min(arguments.size(), kMostArguments); ++i) {
        std::string text = arguments[i];
        if (i == 0) {
            // DEV as the Dev byte or as the 7-bit address 0x50: the field holds the Dev byte.
            const Result<std::uint8_t> dev = ParseDevice(text);
            if (!dev) {
                return Failure{"DEV " + dev.error()};
            }
            text = HexDigits(dev.value(), 2);
        } else if (!ParseByte(text)) {
            return Failure{ArgumentName(i) + " \"" + Printable(text) +
                           "\" is not a hex byte (one or two hex digits, such as A0)"};
        }
        std::string& field = fields[i];
        for (const char c : text) {
            field += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    if (arguments.size() < kLeastArguments) {
        return Failure{ArgumentName(arguments.size()) +
                       " missing: send takes DEV ADR and one to fourteen DATA bytes"};
    }
    if (arguments.size() > kMostArguments) {
        return Failure{ArgumentName(kMostArguments) + " \"" + Printable(arguments[kMostArguments]) +
                       "\": at most fourteen DATA bytes"};
    }
    return fields;
}

ScriptLine ReadScriptLine(std::size_t number, std::string_view text) {
    ScriptLine script;
    script.number = number;
    script.fields = SendableFields(text, script.problem);
    return script;
}

std::string_view WithoutByteOrderMark(std::string_view bytes) {
    if (bytes.starts_with(kUtf8ByteOrderMark)) {
        bytes.remove_prefix(kUtf8ByteOrderMark.size());
    }
    return bytes;
}

void ForEachScriptLine(std::string_view bytes,
                       const std::function<bool(const ScriptLine& line)>& visit) {
    ForEachNumberedLine(WithoutByteOrderMark(bytes),
                        [&](std::size_t number, std::string_view text) {
                            return visit(ReadScriptLine(number, text));
                        });
}

namespace {

std::string_view CheckResultName(CheckStep::Outcome outcome) {
    switch (outcome) {
        case CheckStep::Outcome::Ok:
            return "ok";
        case CheckStep::Outcome::Warn:
            return "warn";
        case CheckStep::Outcome::Fail:
            return "fail";
    }
    return "";
}

// The adapter, with a failing performance counter reported on err.
struct CommandBus {
    CommandBus(PortLibrary& ports, PerformanceCounter& counter, Terminal& terminal)
        : bus(ports, counter, [this, &terminal](std::string_view text, std::string_view) {
              counterFailed = true;
              terminal.err << terminal.program << ": " << text
                           << " (no usable clock for the reset pulse and the pauses)\n";
          }) {}

    bool counterFailed = false;
    BusAdapter bus;
};

}  // namespace

int RunOnBus(PortLibrary& ports, PerformanceCounter& counter, Terminal& terminal,
             const std::function<int(BusMaster& master)>& work) {
    CommandBus adapter(ports, counter, terminal);
    const bool counterFailed = adapter.counterFailed;
    PcfBusMaster master(adapter.bus);
    int status = kExitFailure;
    if (counterFailed) {
        // Without the counter the reset pulse and the pauses have no length: nothing is sent.
    } else if (!ports.InitializeWinIo()) {
        terminal.err << terminal.program << ": " << ports.Description() << '\n';
    } else {
        master.Start();
        status = work(master);
    }
    ports.ShutdownWinIo();
    return status;
}

int CheckAndReport(PortLibrary& ports, PerformanceCounter& counter,
                   const std::function<PortDiagnostics()>& diagnose, Terminal& terminal) {
    CommandBus adapter(ports, counter, terminal);
    if (adapter.counterFailed) {
        ports.ShutdownWinIo();
        return kExitFailure;
    }
    // Without access the check says so itself, with the fix.
    ports.InitializeWinIo();
    const AdapterCheckReport report =
        RunAdapterCheck(ports, adapter.bus, diagnose(), kResetPattern);
    ports.ShutdownWinIo();
    // Lines() gives a line for each step, then the verdict, then what to check.
    const std::vector<std::string> lines = report.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Outcome outcome{lines[i], {}};
        if (i < report.steps.size()) {
            const CheckStep& step = report.steps[i];
            outcome.fields = {{"kind", std::string("step")},
                              {"result", std::string(CheckResultName(step.outcome))},
                              {"text", step.text}};
        } else if (i == report.steps.size()) {
            outcome.fields = {{"kind", std::string("verdict")},
                              {"result", std::string(report.Found() ? "found" : "not found")},
                              {"text", std::string(VerdictText(report.verdict))}};
        } else {
            outcome.fields = {
                {"kind", std::string("fix")}, {"result", OutcomeValue{}}, {"text", report.fix}};
        }
        WriteOutcome(terminal, outcome);
    }
    terminal.out << Flush;
    return report.Found() ? kExitSuccess : kExitFailure;
}

void WriteOutcome(Terminal& terminal, const Outcome& outcome) {
    if (terminal.verbosity == Verbosity::Quiet) {
        return;
    }
    if (terminal.outcomes) {
        terminal.outcomes->Write(outcome);
    } else {
        terminal.out << outcome.text << EndLine;
    }
}

void WriteAddressHint(std::uint8_t dev, Terminal& terminal) {
    if (const auto hint = AddressHint(dev, std::nullopt)) {
        terminal.err << terminal.program << ": hint: " << *hint << '\n';
    }
}

namespace {

// One Send and its outcome line; nothing when no message was written.
std::optional<TransferReport> SendOne(BusMaster& master, const FieldTexts& fields,
                                      Terminal& terminal) {
    std::optional<TransferReport> transfer;
    std::optional<ResetReport> reset;
    const bool verbose = terminal.verbosity == Verbosity::Verbose;
    master.SetObserver([&](const BusReport& report) {
        if (const auto* message = std::get_if<TransferReport>(&report)) {
            transfer = *message;
        } else if (const auto* pulse = std::get_if<ResetReport>(&report)) {
            reset = *pulse;
        }
        // The rows of the bus log around the message, in the order they happened.
        if (verbose && !std::holds_alternative<TransferReport>(report)) {
            WriteOutcome(terminal, BusReportOutcome(report));
        }
    });
    Send(fields, master);
    master.SetObserver({});
    if (reset && reset->readBack != kDetectionByte) {
        terminal.err << terminal.program << ": " << FormatReportLine(*reset) << '\n';
    }
    if (!transfer) {
        terminal.err << terminal.program << ": nothing was written\n";
        return std::nullopt;
    }
    WriteOutcome(terminal, BusReportOutcome(*transfer));
    if (AddressNotAcknowledged(*transfer)) {
        // The byte typed may be the 7-bit address another tool showed.
        WriteAddressHint(ParseHexByte(fields[0]), terminal);
    }
    return transfer;
}

// What play says of a message that did not go out whole.
std::string OutcomeWords(const std::optional<TransferReport>& transfer) {
    if (!transfer) {
        return "failed: nothing was written";
    }
    switch (OutcomeOf(*transfer)) {
        case MessageOutcome::NotAcknowledged:
            return "not acknowledged";
        case MessageOutcome::NeedsForce:
            return "refused (needs --force)";
        default:
            return "failed: " + MakeBusLogRow(*transfer, {}).outcome;
    }
}

// "1 of 3 messages not acknowledged", or each kind counted: "3 of 5 messages not sent whole:
// 1 not acknowledged, 1 refused (needs --force), 1 failed".
std::string FailureCounts(std::size_t notAcknowledged, std::size_t refused, std::size_t failed,
                          std::size_t sent) {
    const std::size_t all = notAcknowledged + refused + failed;
    const std::string of = std::to_string(all) + " of " + std::to_string(sent) + " messages ";
    std::vector<std::string> kinds;
    if (notAcknowledged > 0) {
        kinds.push_back(std::to_string(notAcknowledged) + " not acknowledged");
    }
    if (refused > 0) {
        kinds.push_back(std::to_string(refused) + " refused (needs --force)");
    }
    if (failed > 0) {
        kinds.push_back(std::to_string(failed) + " failed");
    }
    if (kinds.size() == 1) {
        return of + kinds.front().substr(kinds.front().find(' ') + 1);
    }
    std::string text = of + "not sent whole: ";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        text += (i == 0 ? "" : ", ") + kinds[i];
    }
    return text;
}

}  // namespace

int SendAndReport(BusMaster& master, const FieldTexts& fields, Terminal& terminal) {
    const std::optional<TransferReport> transfer = SendOne(master, fields, terminal);
    return transfer && FullyAcknowledged(*transfer) ? kExitSuccess : kExitFailure;
}

int PlayScript(BusMaster& master, std::string_view bytes, std::string_view file, bool keepGoing,
               Terminal& terminal) {
    std::size_t sent = 0;
    std::size_t notAcknowledged = 0;
    std::size_t refused = 0;
    std::size_t failed = 0;
    bool stopped = false;
    ForEachScriptLine(bytes, [&](const ScriptLine& line) {
        if (!line.fields) {
            terminal.err << terminal.program << ": " << Printable(file, kPathMost) << ":"
                         << line.number << ": skipped, " << line.problem << EndLine;
            return true;
        }
        if (terminal.stopRequested && terminal.stopRequested()) {
            terminal.err << terminal.program << ": " << file << ":" << line.number
                         << ": interrupted; stopped before this line, after " << sent
                         << (sent == 1 ? " message\n" : " messages\n");
            stopped = true;
            return false;
        }
        ++sent;
        const std::optional<TransferReport> transfer = SendOne(master, *line.fields, terminal);
        if (!terminal.out) {
            // Nobody learns the outcomes any more: nothing more goes to the bus.
            terminal.err << terminal.program << ": " << file << ":" << line.number
                         << ": the outcome could not be written; stopped after this line\n";
            stopped = true;
            return false;
        }
        switch (transfer ? OutcomeOf(*transfer) : MessageOutcome::Failed) {
            case MessageOutcome::Acknowledged:
                return true;
            case MessageOutcome::NotAcknowledged:
                ++notAcknowledged;
                break;
            case MessageOutcome::NeedsForce:
                ++refused;
                break;
            case MessageOutcome::Failed:
                ++failed;
                break;
        }
        if (!keepGoing) {
            terminal.err << terminal.program << ": " << file << ":" << line.number << ": "
                         << OutcomeWords(transfer) << "; stopped here (--keep-going goes on)\n";
            stopped = true;
        }
        return keepGoing;
    });
    if (stopped) {
        return kExitFailure;
    }
    if (sent == 0) {
        terminal.err << terminal.program << ": " << file << ": no message to send\n";
        return kExitFailure;
    }
    if (notAcknowledged + refused + failed > 0) {
        terminal.err << terminal.program << ": " << file << ": "
                     << FailureCounts(notAcknowledged, refused, failed, sent) << '\n';
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace pcmd
