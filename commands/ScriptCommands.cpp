#include "commands/ScriptCommands.h"

#include <algorithm>
#include <variant>

#include "bus/PcfBusMaster.h"
#include "bus/Registers.h"
#include "commands/BusCommands.h"
#include "commands/BusLog.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"

namespace pcmd {

namespace {

// Dev, Adr and at least one data byte; at most the fourteen data fields.
constexpr std::size_t kLeastArguments = 3;
constexpr std::size_t kMostArguments = kFieldCount;
constexpr std::size_t kFieldsSendNeeds = 3;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsUpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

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

// A token of a kept line: a byte in upper-case hex, or one of the two empty-field texts.
bool IsPacketToken(std::string_view token) {
    if (token == kEmptyFieldToken || token == kBlankField) {
        return true;
    }
    return token.size() == 2 && IsUpperHexDigit(token[0]) && IsUpperHexDigit(token[1]);
}

// Why text is not a packet line with a message, or nothing when it is one.
std::optional<std::string> WhyNotSendable(std::string_view text, const ParsedPacketLine& parsed) {
    const std::string again =
        ComposePacketLine(parsed.fields, parsed.markedField.value_or(0), parsed.comment);
    if (again != text) {
        return "not a packet line (sixteen fields such as \"A0 10 55 XX ...\", each followed by "
               "a blank, then \" ; \" and the comment)";
    }
    for (int k = 1; k <= kFieldCount; ++k) {
        const std::string& token = parsed.fields[FieldIndex(k)];
        if (!IsPacketToken(token)) {
            return "not a packet line: field " + std::to_string(k) + " \"" + token +
                   "\" is neither a hex byte nor XX";
        }
    }
    for (std::size_t k = 1; k <= kFieldsSendNeeds; ++k) {
        if (!IsFilled(parsed.fields[FieldIndex(static_cast<int>(k))])) {
            return "no message: Dev, Adr and the first data byte must each hold a byte";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<FieldTexts> SendFields(std::span<const std::string> arguments, std::string* why) {
    // A byte that is wrong is named before a count that is wrong: it is what the user typed.
    FieldTexts fields;
    for (std::size_t i = 0; i < std::min(arguments.size(), kMostArguments); ++i) {
        const std::string& text = arguments[i];
        const bool hex = (text.size() == 1 || text.size() == 2) && IsHexDigit(text[0]) &&
                         IsHexDigit(text.back());
        if (!hex) {
            *why = ArgumentName(i) + " \"" + text +
                   "\" is not a hex byte (one or two hex digits, such as A0)";
            return std::nullopt;
        }
        std::string& field = fields[i];
        for (const char c : text) {
            field += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    if (arguments.size() < kLeastArguments) {
        *why = ArgumentName(arguments.size()) +
               " missing: send takes DEV ADR and one to fourteen DATA bytes";
        return std::nullopt;
    }
    if (arguments.size() > kMostArguments) {
        *why = ArgumentName(kMostArguments) + " \"" + arguments[kMostArguments] +
               "\": at most fourteen DATA bytes";
        return std::nullopt;
    }
    return fields;
}

ScriptLine ReadScriptLine(std::size_t number, std::string_view text) {
    ParsedPacketLine parsed = ParsePacketLine(text);
    ScriptLine script;
    script.number = number;
    if (auto problem = WhyNotSendable(text, parsed)) {
        script.problem = std::move(*problem);
    } else {
        script.fields = std::move(parsed.fields);
    }
    return script;
}

std::vector<ScriptLine> ReadScriptLines(std::string_view bytes) {
    std::vector<ScriptLine> lines;
    ForEachNumberedLine(bytes, [&](std::size_t number, std::string_view text) {
        lines.push_back(ReadScriptLine(number, text));
        return true;
    });
    return lines;
}

bool FullyAcknowledged(const TransferReport& report) {
    if (!report.started || report.busBusy || report.failure || !report.stopSent) {
        return false;
    }
    const auto whole = [](const ByteReport& byte) {
        return byte.outcome == ByteOutcome::Acknowledged || byte.outcome == ByteOutcome::Unknown;
    };
    return whole(report.address) && std::all_of(report.bytes.begin(), report.bytes.end(), whole);
}

namespace {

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
    for (const std::string& line : report.Lines()) {
        terminal.out << line << '\n';
    }
    terminal.out << std::flush;
    return report.Found() ? kExitSuccess : kExitFailure;
}

int SendAndReport(BusMaster& master, const FieldTexts& fields, Terminal& terminal) {
    std::optional<TransferReport> transfer;
    std::optional<ResetReport> reset;
    master.SetObserver([&](const BusReport& report) {
        if (const auto* message = std::get_if<TransferReport>(&report)) {
            transfer = *message;
        } else if (const auto* pulse = std::get_if<ResetReport>(&report)) {
            reset = *pulse;
        }
    });
    Send(fields, master);
    master.SetObserver({});
    if (reset && reset->readBack != kDetectionByte) {
        terminal.err << terminal.program << ": " << FormatReportLine(*reset) << '\n';
    }
    if (!transfer) {
        terminal.err << terminal.program << ": nothing was written\n";
        return kExitFailure;
    }
    terminal.out << FormatReportLine(*transfer) << std::endl;
    return FullyAcknowledged(*transfer) ? kExitSuccess : kExitFailure;
}

int PlayScript(BusMaster& master, std::string_view bytes, std::string_view file, bool keepGoing,
               Terminal& terminal) {
    std::size_t sent = 0;
    std::size_t failed = 0;
    bool stopped = false;
    ForEachNumberedLine(bytes, [&](std::size_t number, std::string_view text) {
        const ScriptLine line = ReadScriptLine(number, text);
        if (!line.fields) {
            terminal.err << terminal.program << ": " << file << ":" << line.number << ": skipped, "
                         << line.problem << std::endl;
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
        if (SendAndReport(master, *line.fields, terminal) == kExitSuccess) {
            return true;
        }
        ++failed;
        if (!keepGoing) {
            terminal.err << terminal.program << ": " << file << ":" << line.number
                         << ": not acknowledged; stopped here (--keep-going goes on)\n";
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
    if (failed > 0) {
        terminal.err << terminal.program << ": " << file << ": " << failed << " of " << sent
                     << " messages not acknowledged\n";
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace pcmd
