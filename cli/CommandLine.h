#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/BusMaster.h"
#include "bus/PortChoice.h"
#include "commands/OutcomeFormat.h"
#include "commands/ScriptCommands.h"

namespace pcmd {

// Which of the two programs is running.
struct Edition {
    const char* program;      // "packet-command" or "packet-command-sim"
    bool simulated;           // the emulator instead of the real adapter
    const char* desktopFile;  // lets the desktop match the window to its menu entry and icon
};

inline constexpr Edition kRealEdition{"packet-command", false, PCMD_APP_ID};
inline constexpr Edition kSimulatorEdition{"packet-command-sim", true, PCMD_APP_ID "_sim"};

struct CommandRow;

// What a command does once its arguments are read: first what needs no port (play reads its
// file), then its work on the bus of the run.
struct CommandAction {
    // Runs before any port is opened; a status ends the run with it, nothing goes on.
    std::function<std::optional<int>(Terminal& terminal)> prepare;
    // The command's work on the bus; empty for the commands that need none.
    std::function<int(BusMaster& master, Terminal& terminal)> onBus;
};

// What the command line asks for, read before anything else happens.
struct CommandLine {
    // The command given (a row of the command table); nullptr opens the window.
    const CommandRow* command = nullptr;
    // Bad input: one line that names the argument; empty otherwise.
    std::string error;
    PortChoice port;
    bool portGiven = false;
    // --quiet, --verbose.
    Verbosity verbosity = Verbosity::Normal;
    // --format: how outcome lines are written.
    OutcomeFormat format = OutcomeFormat::Text;
    // --force: write what the safety rules of an I2C adapter would refuse.
    bool force = false;
    // The window: the file to load once it is up (empty: none).
    std::string file;
    // --map KIND@DEV or KIND (for the command's DEV): register maps bound, and remembered.
    std::vector<std::string> maps;
    // The device of dump, watch and read, which a --map KIND binds.
    std::optional<std::uint8_t> dev;
    CommandAction action;

    bool BadInput() const { return !error.empty(); }
    bool NeedsWindow() const { return !BadInput() && command == nullptr; }
    // The commands that talk to the adapter: every bus command and the check.
    bool NeedsBus() const;
    // --check.
    bool IsCheck() const;
    // The command's name as the user gives it ("send", "--check"); "" for the window.
    std::string_view Name() const;
};

// arguments are the process's arguments after the program's name, Qt's own options gone.
CommandLine ParseArguments(std::span<const std::string> arguments, const Edition& edition);
// The process's arguments without Qt's own options, which the window reads itself.
CommandLine ParseCommandLine(int argc, char** argv, const Edition& edition);

// --help: the usage, the options, the commands, the output and the exit statuses. slaves: what
// the simulator's bus holds, as its emulator describes them.
std::string HelpText(const Edition& edition, std::string_view slaves = {});
// --version: "packet-command 1.02".
std::string VersionText(const Edition& edition);

}  // namespace pcmd
