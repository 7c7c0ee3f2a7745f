#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/I2cTransfer.h"
#include "bus/PortChoice.h"
#include "commands/BusScan.h"
#include "commands/OutcomeFormat.h"
#include "commands/RegisterCommands.h"
#include "commands/ScriptCommands.h"
#include "packet/HexText.h"

namespace pcmd {

// Which of the two programs is running.
struct Edition {
    const char* program;      // "packet-command" or "packet-command-sim"
    bool simulated;           // the emulator instead of the real adapter
    const char* desktopFile;  // lets the desktop match the window to its menu entry and icon
};

inline constexpr Edition kRealEdition{"packet-command", false, PCMD_APP_ID};
inline constexpr Edition kSimulatorEdition{"packet-command-sim", true, PCMD_APP_ID "_sim"};

// What the command line asks for, read before any application object exists.
struct CommandLine {
    enum class Command {
        Window,
        Help,
        Version,
        Check,
        ListPorts,
        Send,
        Play,
        Scan,
        Dump,
        Watch,
        Read,
        Transfer,
        BadInput
    };
    Command command = Command::Window;
    PortChoice port;
    bool portGiven = false;
    // Send: DEV, ADR and the data bytes as the field texts, already checked.
    FieldTexts message;
    // Read and transfer: the transfer, already checked.
    I2cTransfer transfer;
    // Send: read the registers back after the message and compare.
    bool verify = false;
    // Play: the packet file; Window: the file to load once the window is up (empty: none).
    std::string file;
    bool keepGoing = false;
    // Send, play, read and transfer: write what the safety rules of an I2C adapter would refuse.
    bool force = false;
    // --quiet, --verbose.
    Verbosity verbosity = Verbosity::Normal;
    // --format: how outcome lines are written.
    OutcomeFormat format = OutcomeFormat::Text;
    // Scan: how the addresses are probed (--quiet: only the addresses found).
    ProbeChoice probe = ProbeChoice::Auto;
    // Dump: DEV, FROM and TO; Watch: DEV, ADR, COUNT, --every and --times.
    std::uint8_t dev = 0;
    int from = 0;
    int to = kRegisterCount - 1;
    WatchRequest watch;
    // --map KIND@DEV or KIND (for the command's DEV): register maps bound, and remembered.
    std::vector<std::string> maps;
    // BadInput: one line that names the argument.
    std::string error;

    // Everything but the window runs without a display.
    bool NeedsWindow() const { return command == Command::Window; }
    // Send, play, read, transfer and the check talk to the adapter.
    bool NeedsBus() const {
        return command == Command::Send || command == Command::Play || command == Command::Check ||
               command == Command::Scan || command == Command::Dump || command == Command::Watch ||
               command == Command::Read || command == Command::Transfer;
    }
};

// arguments[0] is the program; Qt's own options must already be gone.
CommandLine ParseCommandLine(const QStringList& arguments, const Edition& edition);
// The process's arguments without Qt's own options, which QApplication reads itself.
CommandLine ParseCommandLine(int argc, char** argv, const Edition& edition);

// --help: the usage, the options, the commands, the output and the exit statuses. slaves: what
// the simulator's bus holds, as its emulator describes them.
QString HelpText(const Edition& edition, std::string_view slaves = {});
// --version: "packet-command 1.02".
QString VersionText(const Edition& edition);

// The environment as getenv gives it; nullptr for a variable that is not set.
using Environment = std::function<const char*(const char* name)>;

// Why the window cannot be opened here (no display for any platform Qt would try), as part of
// one line; nothing when Qt can be left to try. platformOption is the value of Qt's -platform
// argument, empty when none was given.
std::optional<std::string> WhyNoWindow(const Environment& environment,
                                       const std::string& platformOption);
// The value of Qt's -platform (or --platform) argument in argv, empty when there is none.
std::string PlatformOption(int argc, char** argv);

}  // namespace pcmd
