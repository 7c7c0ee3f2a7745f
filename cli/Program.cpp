#include "cli/Program.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <variant>

#include "bus/kernel/MonotonicCounter.h"
#include "cli/CommandOutput.h"
#include "cli/CommandTable.h"
#include "cli/DeferredStopSignals.h"
#include "cli/Display.h"
#include "cli/SecureStart.h"
#include "commands/ForcedBusMaster.h"
#include "commands/NamedRegisters.h"
#include "core/Printable.h"

namespace pcmd {

namespace {

// A standard descriptor the caller closed would be taken by the next one the program opens,
// such as the event loop's eventfd or /dev/parportN, and the outcome lines would then be
// written into it (ppdev and i2c-dev put what is written to them on the port and the bus).
// Each closed one is opened on /dev/null the wrong way round, so that using it still fails as
// on the closed descriptor.
void KeepStandardDescriptorsTaken() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (opened != fd && opened >= 0) {
                ::close(opened);
            }
        }
    }
}

// A command's output lines that did not reach standard output (a closed descriptor, a pipe
// whose reader is gone while SIGPIPE is ignored, a full disk) make the run a failure: a script
// would otherwise take the missing lines for no lines at all.
int WithOutputWritten(int status, const Terminal& terminal, const CommandOutput& output) {
    terminal.out.flush();
    if (terminal.out.good()) {
        return status;
    }
    const int error = output.Error();
    terminal.err << terminal.program << ": cannot write standard output: "
                 << (error != 0 ? std::strerror(error) : "write error") << '\n';
    return status == kExitSuccess ? kExitFailure : status;
}

// The pause after each message, a watch's --every and a script's waits end when they are due:
// the kernel may otherwise let a sleep run on by its timer slack (50 us by default) to wake
// several sleepers at once, which a run of many messages pays on each of them.
void AskForTimelyWakeUps() {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

// The window's buses: the catalog's adapters, and the one of --port i2c:N to start on. An
// adapter that cannot be opened now is said so here; the window shows "Not Found".
struct StartingBuses {
    BusCatalog* catalog;
    std::optional<int> startAdapter;
};

StartingBuses StartBuses(const CommandLine& command, BusCatalog* catalog, Terminal& terminal) {
    StartingBuses buses{catalog, std::nullopt};
    if (command.port.way != PortChoice::Way::I2c) {
        return buses;
    }
    const int number = static_cast<int>(command.port.i2cBus);
    if (catalog == nullptr) {
        terminal.err << terminal.program << ": --port i2c:" << number
                     << ": this edition has no I2C adapters; the window uses the parallel port\n";
    } else {
        if (const auto opened = catalog->Open(number); !opened) {
            terminal.err << terminal.program << ": " << opened.error() << '\n';
        }
        buses.startAdapter = number;
    }
    return buses;
}

// The command's work: what needs no port first, then its work on the master.
int RunAction(const CommandLine& command,
              const std::function<int(const std::function<int(BusMaster&)>&)>& onBus,
              Terminal& terminal) {
    const CommandAction& action = command.action;
    if (action.prepare) {
        if (const auto status = action.prepare(terminal)) {
            return *status;
        }
    }
    if (!action.onBus) {
        terminal.err << terminal.program << ": " << command.Name() << " is not a bus command\n";
        return kExitBadInput;
    }
    return onBus([&](BusMaster& master) { return action.onBus(master, terminal); });
}

}  // namespace

int RunBusCommand(const CommandLine& command, PortLibrary& ports, PerformanceCounter& counter,
                  const std::function<PortDiagnostics()>& diagnose, Terminal& terminal) {
    if (command.IsCheck()) {
        return CheckAndReport(ports, counter, diagnose, terminal);
    }
    return RunAction(
        command, [&](const auto& work) { return RunOnBus(ports, counter, terminal, work); },
        terminal);
}

int RunI2cCommand(const CommandLine& command, BusCatalog* catalog, Terminal& terminal) {
    const int number = static_cast<int>(command.port.i2cBus);
    if (catalog == nullptr) {
        terminal.err << terminal.program << ": --port i2c:" << number
                     << ": this edition has no I2C adapters\n";
        return kExitFailure;
    }
    Result<std::unique_ptr<BusMaster>> opened = catalog->Open(number);
    if (!opened) {
        terminal.err << terminal.program << ": " << opened.error() << '\n';
        return kExitFailure;
    }
    std::unique_ptr<BusMaster> master = std::move(opened).value();
    if (command.verbosity == Verbosity::Verbose) {
        terminal.err << terminal.program << ": port access: " << master->Name() << '\n';
    }
    if (command.IsCheck()) {
        std::string text;
        master->SetObserver([&](const BusReport& report) {
            if (const auto* check = std::get_if<DetectionReport>(&report)) {
                text = check->check.value_or("");
            }
        });
        const bool ok = master->Check() == CheckResult::Found;
        WriteOutcome(terminal, Outcome{text,
                                       {{"kind", std::string("check")},
                                        {"result", std::string(ok ? "found" : "not found")},
                                        {"text", text}}});
        return ok ? kExitSuccess : kExitFailure;
    }
    ForcedBusMaster forced(*master, command.force);
    forced.Start();
    return RunAction(
        command, [&](const auto& work) { return work(forced); }, terminal);
}

namespace {

// --map: each binding checked (the map must load), set and remembered; the exit status.
int BindMaps(const CommandLine& command, Terminal& terminal) {
    const std::uint8_t dev = command.dev.value_or(0);
    for (const std::string& text : command.maps) {
        maps::Binding binding;
        if (text.find('@') == std::string::npos) {
            binding = {text == "none" ? std::string() : text, dev};
        } else {
            auto parsed = maps::ParseBinding(text);
            if (!parsed) {
                terminal.err << terminal.program << ": --map: " << parsed.error() << '\n';
                return kExitBadInput;
            }
            binding = *parsed;
        }
        if (!binding.kind.empty()) {
            if (auto map = maps::FindMap(binding.kind); !map) {
                terminal.err << terminal.program << ": --map: " << Printable(map.error()) << '\n';
                return kExitBadInput;
            }
        }
        MapBindings().Set(binding);
    }
    if (const Status saved = maps::RememberBindings(MapBindings()); !saved) {
        terminal.err << terminal.program
                     << ": --map: the binding is used but not remembered: " << saved.error()
                     << '\n';
    }
    return kExitSuccess;
}

}  // namespace

int RunProgram(int argc, char** argv, const Edition& edition, EditionBus& bus) {
    KeepStandardDescriptorsTaken();
    SecureStart(argc, argv);
    CommandLine command = ParseCommandLine(argc, argv, edition);
    CommandOutput output(STDOUT_FILENO);
    Terminal terminal{output, StandardError(), edition.program};
    terminal.verbosity = command.verbosity;
    if (command.format != OutcomeFormat::Text) {
        terminal.outcomes = std::make_shared<OutcomeWriter>(terminal.out, command.format);
    }
    if (command.BadInput()) {
        bus.WithoutPorts();
        terminal.err << edition.program << ": " << command.error << " (see " << edition.program
                     << " --help)\n";
        return kExitBadInput;
    }
    bus.BindDefaultMaps(MapBindings());
    if (!command.maps.empty()) {
        const int bound = BindMaps(command, terminal);
        if (bound != kExitSuccess) {
            bus.WithoutPorts();
            return bound;
        }
    }
    const bool onI2c = command.port.way == PortChoice::Way::I2c;
    if (edition.simulated && command.portGiven && !onI2c) {
        terminal.err << edition.program << ": --port " << PortChoiceText(command.port)
                     << " ignored: the simulator always uses its simulated adapter\n";
    }
    if (command.NeedsWindow()) {
        const auto why = WhyNoWindow([](const char* name) { return std::getenv(name); },
                                     PlatformOption(argc, argv));
        if (why) {
            bus.WithoutPorts();
            terminal.err << NoWindowLine(edition.program, *why);
            return kExitFailure;
        }
    }
    if (!command.NeedsBus() && !command.NeedsWindow()) {
        bus.WithoutPorts();
        StandaloneRun run{edition, bus, terminal};
        return WithOutputWritten(command.command->run(run), terminal, output);
    }

    if (command.NeedsBus()) {
        AskForTimelyWakeUps();
    }
    if (command.NeedsBus() && onI2c) {
        bus.WithoutPorts();
        const DeferredStopSignals stop(edition.program);
        terminal.stopRequested = [&stop] { return stop.Arrived() != 0; };
        return WithOutputWritten(RunI2cCommand(command, bus.I2cAdapters(), terminal), terminal,
                                 output);
    }

    // Chosen before the window library starts a thread, so privileges can still be dropped.
    // A window that starts on an I2C adapter keeps the parallel port for "Choose bus...".
    CommandLine parallel = command;
    if (onI2c) {
        parallel.port = {};
    }
    PortLibrary& ports = bus.Ports(parallel);
    MonotonicCounter counter;
    if (command.NeedsBus()) {
        if (command.verbosity == Verbosity::Verbose) {
            terminal.err << edition.program << ": port access: " << ports.Description() << '\n';
        }
        const DeferredStopSignals stop(edition.program);
        terminal.stopRequested = [&stop] { return stop.Arrived() != 0; };
        return WithOutputWritten(
            RunBusCommand(
                command, ports, counter, [&] { return bus.Diagnose(ports); }, terminal),
            terminal, output);
    }
    const auto [catalog, startAdapter] = StartBuses(command, bus.I2cAdapters(), terminal);
    const WindowStart start{&argc,          argv,         &edition,
                            &ports,         &counter,     [&] { return bus.Diagnose(ports); },
                            catalog,        startAdapter, command.file,
                            &MapBindings(), nullptr};
    return bus.RunWindow(start);
}

}  // namespace pcmd
