#include "commands/RegisterCommands.h"

#include <algorithm>
#include <thread>

#include "bus/Hex.h"
#include "commands/AddressForms.h"

namespace pcmd {

namespace {

// How often a sleeping watch looks whether the user asked it to stop.
constexpr std::chrono::milliseconds kStopCheck{20};

bool Stopped(const Terminal& terminal) {
    return terminal.stopRequested && terminal.stopRequested();
}

void SleepUnlessStopped(std::chrono::milliseconds time, const Terminal& terminal) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (!Stopped(terminal)) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kStopCheck));
    }
}

// --quiet: the bytes read on one line, as read prints them; XX for a register not read.
std::string QuietBytes(const RegisterSnapshot& snapshot) {
    std::string text;
    for (const auto& value : snapshot.values) {
        text += (text.empty() ? "" : " ") + (value ? HexDigits(*value, 2) : std::string("XX"));
    }
    return text;
}

}  // namespace

int ScanAndReport(RegisterBus& bus, ProbeChoice choice, bool quiet, Terminal& terminal) {
    bus.Prepare();
    const ScanResult scan = RunScan(
        PlanScan(choice, bus.Abilities()),
        [&bus](std::uint8_t a, ProbeMethod m) { return bus.Probe(a, m); },
        [&terminal] { return Stopped(terminal); });
    const std::set<std::uint8_t> found = scan.Found();
    if (terminal.outcomes) {
        for (const std::uint8_t a : found) {
            terminal.outcomes->Write(
                {SevenBitForm(a), {{"address", HexNumber(a, 2)}, {"dev", HexDigits(DevOf(a), 2)}}});
        }
    } else if (quiet) {
        for (const std::uint8_t a : found) {
            terminal.out << HexNumber(a, 2) << '\n';
        }
    } else {
        terminal.out << FormatScanGrid(scan);
        for (const std::string& line : FoundDeviceLines(scan)) {
            terminal.out << line << '\n';
        }
        for (const std::string& line : ScanMethodLines(scan)) {
            terminal.out << line << '\n';
        }
        if (std::any_of(scan.records.begin(), scan.records.end(), [](const ScanRecord& r) {
                return r.result && r.result->outcome == ProbeOutcome::Failed;
            })) {
            terminal.out << "!! marks an address whose probe failed: each is named with the "
                            "reason on standard error\n";
        }
    }
    terminal.out << Flush;
    // A probe that failed says nothing of its address: each is named, and the scan is not clean.
    bool failed = false;
    for (const ScanRecord& r : scan.records) {
        if (r.result && r.result->outcome == ProbeOutcome::Failed) {
            failed = true;
            terminal.err << terminal.program << ": scan: " << HexNumber(r.plan.address7, 2)
                         << " (!!): " << r.result->detail << '\n';
        }
    }
    if (const auto diagnosis = DiagnoseScan(scan)) {
        terminal.err << terminal.program << ": scan: " << *diagnosis << '\n';
    }
    return found.empty() || failed ? kExitFailure : kExitSuccess;
}

int DumpAndReport(RegisterBus& bus, std::uint8_t dev, int from, int to, Terminal& terminal) {
    bus.Prepare();
    std::string error;
    const RegisterSnapshot snapshot =
        ReadSnapshot(bus, dev, from, to, &error, [&terminal] { return Stopped(terminal); });
    const bool none = std::none_of(snapshot.values.begin(), snapshot.values.end(),
                                   [](const auto& v) { return v.has_value(); });
    if (!none && terminal.verbosity == Verbosity::Quiet) {
        terminal.out << QuietBytes(snapshot) << '\n' << Flush;
    } else if (!none) {
        if (terminal.outcomes) {
            for (const Outcome& o : DumpOutcomes(snapshot)) {
                terminal.outcomes->Write(o);
            }
        } else {
            terminal.out << FormatDump(snapshot) << Flush;
        }
    }
    return DumpOutcome(dev, error, none, snapshot.addressNotAcknowledged, terminal);
}

int DumpOutcome(std::uint8_t dev, const std::string& error, bool nothingRead, bool hint,
                Terminal& terminal) {
    if (error.empty()) {
        return kExitSuccess;
    }
    terminal.err << terminal.program << ": dump: " << error
                 << (nothingRead ? ": nothing read" : ": the registers shown XX were not read")
                 << '\n';
    if (hint) {
        WriteAddressHint(dev, terminal);
    }
    return kExitFailure;
}

void WaitForSample(std::chrono::steady_clock::time_point began, int sample,
                   std::chrono::milliseconds every, const WatchSleep& sleep,
                   const Terminal& terminal) {
    if (sample <= 0) {
        return;
    }
    const auto next = began + sample * every;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        next - std::chrono::steady_clock::now());
    if (sleep) {
        sleep(std::max(wait, std::chrono::milliseconds(0)));
    } else if (wait.count() > 0) {
        SleepUnlessStopped(wait, terminal);
    }
}

int WatchAndReport(RegisterBus& bus, const WatchRequest& request, Terminal& terminal,
                   const WatchSleep& sleep) {
    bus.Prepare();
    const int last = std::min(request.first + std::max(request.count, 1) - 1, kRegisterCount - 1);
    const auto began = std::chrono::steady_clock::now();
    const bool quiet = terminal.verbosity == Verbosity::Quiet;
    if (!terminal.outcomes && !quiet) {
        terminal.out << "watching " << DevForm(request.dev) << " registers "
                     << HexDigits(static_cast<std::uint32_t>(request.first), 2) << "-"
                     << HexDigits(static_cast<std::uint32_t>(last), 2) << " every "
                     << request.every.count() << " ms" << EndLine;
    }
    std::optional<RegisterSnapshot> before;
    std::string lastError;
    bool anyRead = false;
    bool anyFailed = false;
    bool hinted = false;
    for (int sample = 0; !request.times || sample < *request.times; ++sample) {
        WaitForSample(began, sample, request.every, sleep, terminal);
        if (Stopped(terminal)) {
            break;
        }
        std::string error;
        const RegisterSnapshot now = ReadSnapshot(bus, request.dev, request.first, last, &error);
        const auto time = std::chrono::system_clock::now();
        anyFailed = anyFailed || !error.empty();
        if (error != lastError) {
            if (!error.empty()) {
                terminal.err << terminal.program << ": watch: " << error << '\n';
                if (!hinted && now.addressNotAcknowledged) {
                    WriteAddressHint(request.dev, terminal);
                    hinted = true;
                }
            }
            lastError = error;
        }
        anyRead = anyRead || std::any_of(now.values.begin(), now.values.end(),
                                         [](const auto& v) { return v.has_value(); });
        const std::vector<RegisterChange> changes =
            ChangedRegisters(before ? &*before : nullptr, now);
        if (!changes.empty() && quiet) {
            terminal.out << QuietBytes(now) << EndLine;
        } else if (!changes.empty()) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (terminal.outcomes) {
                for (const Outcome& o : WatchOutcomes(seconds, changes)) {
                    terminal.outcomes->Write(o, time);
                }
            } else {
                terminal.out << FormatWatchLine(time, changes) << EndLine;
            }
        }
        before = now;
    }
    // A sample that failed is a gap in what was watched: the run was not clean.
    return anyRead && !anyFailed ? kExitSuccess : kExitFailure;
}

}  // namespace pcmd
