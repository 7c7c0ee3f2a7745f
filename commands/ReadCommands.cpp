#include "commands/ReadCommands.h"

#include <variant>

#include "bus/Hex.h"
#include "bus/Registers.h"
#include "commands/BusLogRow.h"
#include "commands/MasterRegisterBus.h"
#include "commands/OutcomeFormat.h"
#include "core/ByteText.h"
#include "core/Printable.h"

namespace pcmd {

namespace {

// A decimal count 1..kMaxReadArgumentCount.
std::optional<std::size_t> Count(const std::string& text) {
    const auto value = ParsePrefixedNumber(text, "", kMaxReadArgumentCount);
    if (!value || *value == 0) {
        return std::nullopt;
    }
    return *value;
}

std::string NotAByte(const std::string& name, const std::string& text) {
    return name + " \"" + Printable(text) +
           "\" is not a hex byte (one or two hex digits, such as A0)";
}

std::string NotACount(const std::string& name, const std::string& text) {
    return name + " \"" + Printable(text) + "\" is not a count (a decimal number from 1 to " +
           std::to_string(kMaxReadArgumentCount) + ")";
}

}  // namespace

Result<I2cTransfer> ReadArguments(std::span<const std::string> arguments,
                                  const std::optional<std::string>& count) {
    if (arguments.empty()) {
        return Failure{"DEV missing: read takes DEV, then none, one or two register address bytes"};
    }
    if (arguments.size() > 3) {
        return Failure{
            "\"" + Printable(arguments[3]) +
            "\" is one too many: read takes DEV and at most two register address bytes (the "
            "count goes with -n)"};
    }
    const auto dev = ParseDevice(arguments[0]);
    if (!dev) {
        return Failure{"DEV " + dev.error()};
    }
    std::vector<std::uint8_t> reg;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto b = ParseByte(arguments[i]);
        if (!b) {
            return Failure{NotAByte(i == 1 ? "ADR" : "ADR2", arguments[i])};
        }
        reg.push_back(*b);
    }
    std::size_t n = 1;
    if (count) {
        const auto c = Count(*count);
        if (!c) {
            return Failure{NotACount("-n", *count)};
        }
        n = *c;
    }
    return RegisterRead(*dev, std::move(reg), n);
}

Result<I2cTransfer> TransferArguments(std::span<const std::string> arguments) {
    I2cTransfer transfer;
    if (arguments.empty()) {
        return Failure{"no segment: transfer takes segments such as \"w A0 10 r 4\""};
    }
    bool devSeen = false;
    for (std::size_t i = 0; i < arguments.size();) {
        const std::string& kind = arguments[i];
        const std::size_t number = transfer.segments.size() + 1;
        const std::string segment = "segment " + std::to_string(number);
        if (kind != "w" && kind != "r" && kind != "W" && kind != "R") {
            return Failure{segment + ": \"" + Printable(kind) +
                           "\" is neither w (write) nor r (read)"};
        }
        ++i;
        if (!devSeen) {
            if (i >= arguments.size()) {
                return Failure{segment + ": DEV missing after " + kind};
            }
            const auto dev = ParseDevice(arguments[i]);
            if (!dev) {
                return Failure{segment + ": DEV " + dev.error()};
            }
            transfer.address = *dev;
            devSeen = true;
            ++i;
        }
        if (kind == "r" || kind == "R") {
            if (i >= arguments.size()) {
                return Failure{segment + ": COUNT missing after r"};
            }
            const auto c = Count(arguments[i]);
            if (!c) {
                return Failure{segment + ": " + NotACount("COUNT", arguments[i])};
            }
            transfer.segments.push_back(I2cSegment::Read(*c));
            ++i;
            continue;
        }
        std::vector<std::uint8_t> bytes;
        while (i < arguments.size() && arguments[i] != "w" && arguments[i] != "r" &&
               arguments[i] != "W" && arguments[i] != "R") {
            const auto b = ParseByte(arguments[i]);
            if (!b) {
                return Failure{segment + ": " +
                               NotAByte("byte " + std::to_string(bytes.size() + 1), arguments[i])};
            }
            bytes.push_back(*b);
            ++i;
        }
        if (bytes.empty()) {
            // An empty write would go out as a zero-length message.
            return Failure{segment +
                           ": w takes at least one BYTE (an address alone is what scan --quick "
                           "probes)"};
        }
        transfer.segments.push_back(I2cSegment::Write(std::move(bytes)));
    }
    return transfer;
}

I2cTransfer ReadBackOf(const I2cMessage& message) {
    const std::size_t data = message.bytes.empty() ? 0 : message.bytes.size() - 1;
    return RegisterRead(message.address,
                        message.bytes.empty() ? std::vector<std::uint8_t>{}
                                              : std::vector<std::uint8_t>{message.bytes[0]},
                        data);
}

VerifyReport CompareReadBack(const I2cMessage& message, const TransferReport& readBack) {
    VerifyReport verify;
    verify.source = readBack.source;
    verify.address = message.address;
    verify.firstRegister = message.bytes.empty() ? 0 : message.bytes[0];
    if (message.bytes.size() > 1) {
        verify.written.assign(message.bytes.begin() + 1, message.bytes.end());
    }
    verify.read = BytesRead(readBack);
    if (!FullyAcknowledged(readBack)) {
        verify.failure =
            "the read-back did not go through (" + MakeBusLogRow(readBack, {}).outcome + ")";
    }
    return verify;
}

VerifyReport SkippedVerify(const I2cMessage& message, const std::optional<TransferReport>& sent,
                           const std::string& source) {
    VerifyReport verify;
    verify.source = sent ? sent->source : source;
    verify.address = message.address;
    verify.firstRegister = message.bytes.empty() ? 0 : message.bytes[0];
    if (message.bytes.size() > 1) {
        verify.written.assign(message.bytes.begin() + 1, message.bytes.end());
    }
    verify.failure = sent ? "skipped, since the Send did not go out whole (" +
                                MakeBusLogRow(*sent, {}).outcome + ")"
                          : std::string("skipped, since nothing was sent");
    return verify;
}

VerifyReport VerifyWrite(BusMaster& master, const I2cMessage& message,
                         const BusObserver& observer) {
    const TransferReport readBack = master.Transfer(ReadBackOf(message), false);
    VerifyReport verify = CompareReadBack(message, readBack);
    if (observer) {
        observer(verify);
    }
    return verify;
}

std::optional<VerifyReport> SendAndVerify(const FieldTexts& fields, BusMaster& master,
                                          const ConfirmHazard& confirm, bool verify,
                                          BusObserver observer) {
    if (!verify) {
        Send(fields, master, confirm);
        return std::nullopt;
    }
    std::optional<TransferReport> written;
    master.SetObserver([&](const BusReport& report) {
        if (const auto* t = std::get_if<TransferReport>(&report)) {
            written = *t;
        }
        if (observer) {
            observer(report);
        }
    });
    Send(fields, master, confirm);
    master.SetObserver(observer);
    const std::optional<I2cMessage> message = MessageFromFields(fields);
    if (!message || !written || !FullyAcknowledged(*written)) {
        return std::nullopt;
    }
    return VerifyWrite(master, *message, observer);
}

std::string BytesReadText(const TransferReport& report) {
    std::string text;
    for (const std::uint8_t b : BytesRead(report)) {
        text += (text.empty() ? "" : " ") + HexDigits(b, 2);
    }
    return text;
}

namespace {

// The outcome of a transfer with the bytes read as a field of their own.
Outcome TransferOutcomeLine(const TransferReport& report) {
    Outcome outcome = BusReportOutcome(report);
    outcome.fields.push_back({"read", BytesReadText(report)});
    return outcome;
}

}  // namespace

int TransferAndReport(BusMaster& master, const I2cTransfer& transfer, Terminal& terminal,
                      const std::function<void(Outcome&, const TransferReport&)>& annotate) {
    std::optional<ResetReport> reset;
    const bool verbose = terminal.verbosity == Verbosity::Verbose;
    master.SetObserver([&](const BusReport& report) {
        if (const auto* pulse = std::get_if<ResetReport>(&report)) {
            reset = *pulse;
        }
        if (verbose && !std::holds_alternative<TransferReport>(report)) {
            WriteOutcome(terminal, BusReportOutcome(report));
        }
    });
    master.Prepare();
    const TransferReport report = master.Transfer(transfer, false);
    master.SetObserver({});
    if (reset && reset->readBack != kDetectionByte) {
        terminal.err << terminal.program << ": " << FormatReportLine(*reset) << '\n';
    }
    // Turned down by the adapter before the bus for what it cannot do (a count, a segment too
    // many): bad input, said on standard error even under --quiet, as no byte went out.
    if (RefusedUnsent(report) && report.failureKind != FailureKind::NeedsForce) {
        terminal.err << terminal.program << ": " << report.failure.value_or("refused: not sent")
                     << '\n';
        return kExitBadInput;
    }
    if (terminal.verbosity == Verbosity::Quiet) {
        if (!BytesRead(report).empty() || transfer.ReadCount() > 0) {
            terminal.out << BytesReadText(report) << EndLine;
        }
    } else {
        Outcome line = TransferOutcomeLine(report);
        if (annotate) {
            annotate(line, report);
        }
        WriteOutcome(terminal, line);
    }
    if (AddressNotAcknowledged(report)) {
        // The byte typed may be the 7-bit address another tool showed.
        WriteAddressHint(transfer.address, terminal);
    }
    return FullyAcknowledged(report) ? kExitSuccess : kExitFailure;
}

int SendVerifyAndReport(BusMaster& master, const FieldTexts& fields, Terminal& terminal) {
    const std::optional<I2cMessage> message = MessageFromFields(fields);
    std::optional<TransferReport> written;
    std::optional<TransferReport> readBack;
    std::optional<ResetReport> reset;
    const bool verbose = terminal.verbosity == Verbosity::Verbose;
    const BusObserver observer = [&](const BusReport& report) {
        if (const auto* t = std::get_if<TransferReport>(&report)) {
            (written ? readBack : written) = *t;
            WriteOutcome(terminal, TransferOutcomeLine(*t));
            return;
        }
        if (const auto* pulse = std::get_if<ResetReport>(&report)) {
            reset = *pulse;
        }
        // The comparison is what --verify asked for: always a line of its own.
        if (verbose || std::holds_alternative<VerifyReport>(report)) {
            WriteOutcome(terminal, BusReportOutcome(report));
        }
    };
    master.SetObserver(observer);
    const std::optional<VerifyReport> verify = SendAndVerify(fields, master, {}, true, observer);
    master.SetObserver({});
    if (reset && reset->readBack != kDetectionByte) {
        terminal.err << terminal.program << ": " << FormatReportLine(*reset) << '\n';
    }
    if (!message || !written) {
        terminal.err << terminal.program << ": nothing was written\n";
        return kExitFailure;
    }
    if (!verify) {
        terminal.err << terminal.program << ": not verified: the message did not go out whole\n";
        if (AddressNotAcknowledged(*written)) {
            WriteAddressHint(message->address, terminal);
        }
        return kExitFailure;
    }
    if (verify->failure) {
        terminal.err << terminal.program << ": verify: " << *verify->failure << '\n';
        return kExitFailure;
    }
    bool same = true;
    for (std::size_t i = 0; i < verify->written.size(); ++i) {
        if (i >= verify->read.size() || verify->read[i] != verify->written[i]) {
            same = false;
            terminal.err << terminal.program << ": verify: register "
                         << HexDigits(verify->RegisterAt(i), 2) << " holds "
                         << (i < verify->read.size() ? HexDigits(verify->read[i], 2) : "nothing")
                         << ", " << HexDigits(verify->written[i], 2) << " was written\n";
        }
    }
    return same ? kExitSuccess : kExitFailure;
}

}  // namespace pcmd
