#include "app/Program.h"

#include "app/NamedRegisterView.h"
#include "commands/NamedRegisters.h"
#include "core/Printable.h"

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <variant>

#include "app/CommandOutput.h"
#include "app/DeferredStopSignals.h"
#include "app/PacketApp.h"
#include "app/SecureStart.h"
#include "app/StartupWarmUp.h"
#include "app/WindowStartGuard.h"
#include "bus/kernel/MonotonicCounter.h"
#include "commands/ForcedBusMaster.h"
#include "commands/MasterRegisterBus.h"
#include "commands/ReadCommands.h"
#include "commands/RegisterCommands.h"
#include "packet/PacketFile.h"

namespace pcmd {

namespace {

int Print(const QString& text, Terminal& terminal) {
    terminal.out << text.toStdString() << std::flush;
    return kExitSuccess;
}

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

// The window's buses: the catalog's adapters, and the one of --port i2c:N to start on. An
// adapter that cannot be opened now is said so here; the window shows "Not Found".
BusSetup StartBuses(const CommandLine& command, BusCatalog* catalog, Terminal& terminal) {
    BusSetup buses{catalog, std::nullopt};
    if (command.port.way != PortChoice::Way::I2c) {
        return buses;
    }
    const int number = static_cast<int>(command.port.i2cBus);
    std::string why;
    if (catalog == nullptr) {
        terminal.err << terminal.program << ": --port i2c:" << number
                     << ": this edition has no I2C adapters; the window uses the parallel port\n";
    } else {
        if (!catalog->Open(number, &why)) {
            terminal.err << terminal.program << ": " << why << '\n';
        }
        buses.startAdapter = number;
    }
    return buses;
}

}  // namespace

namespace {

// Runs work on the bus of the command, gives its exit status.
using OnBus = std::function<int(const std::function<int(BusMaster& master)>& work)>;

int RunMessages(const CommandLine& command, const OnBus& onBus, Terminal& terminal) {
    using Command = CommandLine::Command;
    switch (command.command) {
        case Command::Send:
            return onBus([&](BusMaster& master) {
                return command.verify ? SendVerifyAndReport(master, command.message, terminal)
                                      : SendAndReport(master, command.message, terminal);
            });
        case Command::Read:
        case Command::Transfer:
            return onBus([&](BusMaster& master) {
                const auto map = command.command == Command::Read
                                     ? MapBindings().MapAt(command.transfer.address)
                                     : nullptr;
                if (!map) {
                    return TransferAndReport(master, command.transfer, terminal);
                }
                return TransferAndReport(master, command.transfer, terminal,
                                         [&](Outcome& line, const TransferReport& report) {
                                             AnnotateRead(line, *map, command.transfer, report);
                                         });
            });
        case Command::Play: {
            // "-" is standard input, read to its end before the first message.
            const bool fromInput = command.file == "-";
            const std::string name = fromInput ? "standard input" : command.file;
            const LoadedFile file =
                fromInput ? ReadPacketInput(STDIN_FILENO, name) : ReadPacketFile(command.file);
            if (file.error) {
                terminal.err << terminal.program << ": play: " << file.error->Message() << '\n';
                return kExitBadInput;
            }
            return onBus([&](BusMaster& master) {
                // Out of memory ends play here, with the port library still closed after it.
                try {
                    return PlayScript(master, file.bytes, name, command.keepGoing, terminal);
                } catch (const std::bad_alloc&) {
                    terminal.err << terminal.program << ": play: "
                                 << FileError{"Cannot read", name, std::strerror(ENOMEM)}.Message()
                                 << '\n';
                    return kExitBadInput;
                }
            });
        }
        case Command::Scan:
            return onBus([&](BusMaster& master) {
                MasterRegisterBus registers(master);
                return ScanAndReport(registers, command.probe,
                                     command.verbosity == Verbosity::Quiet, terminal);
            });
        case Command::Dump:
            return onBus([&](BusMaster& master) {
                MasterRegisterBus registers(master);
                return NamedDumpAndReport(registers, MapBindings(), command.dev, command.from,
                                          command.to, terminal);
            });
        case Command::Watch:
            return onBus([&](BusMaster& master) {
                MasterRegisterBus registers(master);
                return NamedWatchAndReport(registers, MapBindings(), command.watch, terminal);
            });
        default:
            terminal.err << terminal.program << ": not a bus command\n";
            return kExitBadInput;
    }
}

}  // namespace

int RunBusCommand(const CommandLine& command, PortLibrary& ports, PerformanceCounter& counter,
                  const std::function<PortDiagnostics()>& diagnose, Terminal& terminal) {
    if (command.command == CommandLine::Command::Check) {
        return CheckAndReport(ports, counter, diagnose, terminal);
    }
    return RunMessages(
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
    std::string why;
    std::unique_ptr<BusMaster> master = catalog->Open(number, &why);
    if (!master) {
        terminal.err << terminal.program << ": " << why << '\n';
        return kExitFailure;
    }
    if (command.verbosity == Verbosity::Verbose) {
        terminal.err << terminal.program << ": port access: " << master->Name() << '\n';
    }
    if (command.command == CommandLine::Command::Check) {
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
    return RunMessages(
        command, [&](const auto& work) { return work(forced); }, terminal);
}

namespace {

// --map: each binding checked (the map must load), set and remembered; the exit status.
int BindMaps(const CommandLine& command, Terminal& terminal) {
    using Command = CommandLine::Command;
    const std::uint8_t dev = command.command == Command::Watch  ? command.watch.dev
                             : command.command == Command::Read ? command.transfer.address
                                                                : command.dev;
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
    using Command = CommandLine::Command;
    KeepStandardDescriptorsTaken();
    SecureStart(argc, argv);
    const CommandLine command = ParseCommandLine(argc, argv, edition);
    CommandOutput output(STDOUT_FILENO);
    Terminal terminal{output.Stream(), std::cerr, edition.program};
    terminal.verbosity = command.verbosity;
    if (command.format != OutcomeFormat::Text) {
        terminal.outcomes = std::make_shared<OutcomeWriter>(terminal.out, command.format);
    }
    if (command.command == Command::BadInput) {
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
        QCoreApplication app(argc, argv);
        switch (command.command) {
            case Command::Help:
                return WithOutputWritten(Print(HelpText(edition, bus.Slaves()), terminal), terminal,
                                         output);
            case Command::Version:
                return WithOutputWritten(Print(VersionText(edition), terminal), terminal, output);
            default:
                return WithOutputWritten(bus.ListPorts(terminal), terminal, output);
        }
    }

    if (command.NeedsBus() && onI2c) {
        bus.WithoutPorts();
        QCoreApplication app(argc, argv);
        const DeferredStopSignals stop(edition.program);
        terminal.stopRequested = [&stop] { return stop.Arrived() != 0; };
        return WithOutputWritten(RunI2cCommand(command, bus.I2cAdapters(), terminal), terminal,
                                 output);
    }

    // Chosen before any application object starts a thread, so privileges can still be dropped.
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
        QCoreApplication app(argc, argv);
        const DeferredStopSignals stop(edition.program);
        terminal.stopRequested = [&stop] { return stop.Arrived() != 0; };
        return WithOutputWritten(
            RunBusCommand(
                command, ports, counter, [&] { return bus.Diagnose(ports); }, terminal),
            terminal, output);
    }
    StartupWarmUp warmUp;
    WindowStartGuard guard(edition.program);
    QApplication app(argc, argv);
    guard.Started();
    warmUp.ApplicationStarted();
    QGuiApplication::setDesktopFileName(QString::fromLatin1(edition.desktopFile));
    return RunPacketApp(
        ports, counter, [&](QDialog& mainWindow) { bus.BeforeWindow(mainWindow); },
        [&] { return bus.Diagnose(ports); }, StartBuses(command, bus.I2cAdapters(), terminal),
        command.file);
}

}  // namespace pcmd
