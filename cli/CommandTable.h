#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"
#include "core/Result.h"

// The command line as a table: every option and every command is one row, and the parser,
// --help, the manual pages' option lists and the shell completion are read from these rows.
namespace pcmd {

enum class OptionId {
    Help,
    Version,
    Port,
    Check,
    ListPorts,
    KeepGoing,
    Force,
    Yes,
    Quiet,
    Verbose,
    Format,
    Quick,
    ReadProbe,
    Every,
    Times,
    Count,
    Verify,
    Map,
    DryRun,
    Report,
    Dev,
};
inline constexpr std::size_t kOptionCount = static_cast<std::size_t>(OptionId::Dev) + 1;

struct OptionRow {
    OptionId id = OptionId::Help;
    std::string_view longName = {};    // "port" for --port
    std::string_view shortNames = {};  // each character a short name: "q" for -q
    std::string_view valueName = {};   // "WAY" for --port <WAY>; empty for an option without value
    std::string_view help = {};        // its text in --help
    std::string_view simulatorHelp = {};  // the simulator's text where it differs
    // Taken by every command (and the window), not only by the commands that name it.
    bool common = false;
    // Accepted and listed nowhere: an i2c-tools habit that means nothing here (-y).
    bool hidden = false;
    // Said after "--x goes with ... only" when given with another command.
    std::string_view elsewhere = {};
    // May be given more than once, each value kept (every other option with a value once).
    bool repeatable = false;
    // Taken by the window too (the run without a command).
    bool window = false;

    // The name messages use: "--port", or "-n" where the short name is the usual one.
    std::string ShownName() const;
    bool TakesValue() const { return !valueName.empty(); }
};

// Every option, in --help's order.
std::span<const OptionRow> OptionRows();
const OptionRow& Option(OptionId id);

// What the parser gives a command's row: its words after its name and the options' values.
struct GivenArguments {
    std::vector<std::string> positional;
    // Every value given for each option, in order; an option without value holds "" per use.
    std::array<std::vector<std::string>, kOptionCount> values;

    bool Has(OptionId id) const { return !values[static_cast<std::size_t>(id)].empty(); }
    // The value of an option given once; nothing when it was not given.
    std::optional<std::string> Value(OptionId id) const;
};

enum class CommandKind {
    Bus,         // runs on the bus of the run
    Check,       // --check: the adapter step by step
    Standalone,  // --help, --version, --list-ports: no port is opened
};

class EditionBus;

// What a command that needs no bus is run with.
struct StandaloneRun {
    const Edition& edition;
    EditionBus& bus;
    Terminal& terminal;
};

// One entry of --help's command list: its label ("send DEV ADR DATA...") and its text.
struct HelpEntry {
    std::string_view label;
    std::string_view text;
};

struct CommandRow {
    // "send"; a command given as an option is named with its dashes: "--check".
    std::string_view name = {};
    // Its usage after the program's options: "send DEV ADR DATA..."; empty: none of its own.
    std::string_view usage = {};
    CommandKind kind = CommandKind::Bus;
    // The options it takes besides the common ones.
    std::vector<OptionId> options = {};
    // Its entries in --help's command list (none for the commands given as options).
    std::vector<HelpEntry> help = {};
    // Reads the words after the name; a failure names the argument (without the command's name).
    std::function<Result<CommandAction>(const GivenArguments& given, CommandLine& line)> parse = {};
    // Standalone commands: the run, giving the exit status.
    std::function<int(StandaloneRun& run)> run = {};
    // What the shell completes as its words: "packet" (packet files and "-"), "file" (any file
    // and "-"), or nothing.
    std::string_view completes = {};

    bool GivenAsOption() const { return name.starts_with("--"); }
    bool Takes(OptionId id) const;
};

// Every command, in --help's order.
std::span<const CommandRow> CommandRows();
// The row of the command named (with dashes for the option commands); nullptr for none.
const CommandRow* FindCommand(std::string_view name);
// The bash completion of both programs, made from the table.
std::string CompletionScript();
// "send, play, read and transfer": the names of the rows that take the option.
std::string CommandsTaking(OptionId id);
// The commands that need no window, for the line said when none can open: "send, play, ...
// --check and --list-ports".
std::string CommandsWithoutWindow();

}  // namespace pcmd
