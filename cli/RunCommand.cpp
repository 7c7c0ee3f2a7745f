/*
 * Turns the arguments of the run command into two callables that share one script text. Argument
 * mistakes come back as a Failure at once, before any script is read. The first callable reads the
 * script and checks its words, and a status from it ends the run; otherwise the second executes
 * the same text on the bus master. The second therefore relies on the first having filled the
 * text.
 */
#include "cli/RunCommand.h"

#include <unistd.h>

#include <memory>

#include "commands/NamedRegisters.h"
#include "commands/ScriptReport.h"
#include "core/ByteText.h"
#include "core/Printable.h"
#include "files/BoundedRead.h"

namespace pcmd {

namespace {

// The largest script read from standard input.
constexpr std::size_t kMostScriptInput = 64U << 20;

}  // namespace

Result<CommandAction> RunArguments(const GivenArguments& given, CommandLine& line) {
    if (given.positional.empty()) {
        return Failure{"SCRIPT missing: run takes one script file (\"-\" for standard input)"};
    }
    if (given.positional.size() > 1) {
        return Failure{"\"" + Printable(given.positional[1]) +
                       "\" is one too many: run takes one SCRIPT"};
    }
    RunRequest request;
    request.file = given.positional[0];
    request.keepGoing = given.Has(OptionId::KeepGoing);
    request.dryRun = given.Has(OptionId::DryRun);
    // Copied by value, so line.force has to hold its final value before this function is called.
    request.options.force = line.force;
    if (const auto dev = given.Value(OptionId::Dev)) {
        const Result<std::uint8_t> byte = ParseDevice(*dev);
        if (!byte) {
            return Failure{"--dev " + byte.error()};
        }
        request.options.dev = *byte;
    }
    if (const auto report = given.Value(OptionId::Report)) {
        request.junitFile = JUnitReportFile(*report);
        if (!request.junitFile) {
            return Failure{"--report \"" + Printable(*report) + "\"" +
                           " is not a report: junit:FILE writes a JUnit XML report to FILE"};
        }
    }
    // Held by shared pointer because both callables capture it: what the first one stores is what
    // the second one runs, even when the CommandAction has been copied in between. A piped
    // standard input could not be read a second time.
    auto text = std::make_shared<std::string>();
    return CommandAction{
        // Read and checked for its words before any port is opened; the bus's own limits and
        // the safety rules once the bus is there.
        [text, request](Terminal& terminal) -> std::optional<int> {
            if (request.file == "-") {
                const FileRead input =
                    ReadDescriptorBytes(STDIN_FILENO, "standard input", kMostScriptInput);
                if (!input) {
                    terminal.err << terminal.program << ": run: " << input.error().Message()
                                 << '\n';
                    return kExitBadInput;
                }
                *text = std::string(input->View());
            } else {
                const Result<std::string> file = FileSystemScriptReader()(request.file);
                if (!file) {
                    terminal.err << terminal.program << ": run: " << Printable(file.error())
                                 << '\n';
                    return kExitBadInput;
                }
                *text = *file;
            }
            // The captured request is const inside the callable, so the registers go into a copy.
            // The lookup is made here and not with the request, because RunProgram sets up the map
            // bindings only after parsing the command line.
            RunRequest named = request;
            named.options.registers = NamedRegisterLookup(MapBindings());
            return CheckScriptText(*text, named, FileSystemScriptReader(), terminal);
        },
        [text, request](BusMaster& master, Terminal& terminal) {
            // Registers named through the bound register maps (temperature@0x49).
            RunRequest named = request;
            named.options.registers = NamedRegisterLookup(MapBindings());
            MonotonicScriptClock clock;
            return RunScriptCommand(master, *text, named, FileSystemScriptReader(), clock,
                                    terminal);
        }};
}

}  // namespace pcmd
