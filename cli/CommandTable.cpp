/*
 * Turns the words and options given for a command into the work it will do, and holds the option
 * and command tables that lookups and messages draw on. A row's parse function checks the
 * arguments and returns a one-line Failure or a CommandAction, whose closures keep their own
 * copies of the parsed values because they run later: prepare before a port is opened, onBus with
 * the bus master. Parsers also exchange facts through CommandLine: Dump, Watch and Read store dev
 * there, and Scan takes verbosity from it. Both tables are built on first use and then stay
 * unchanged.
 */
#include "cli/CommandTable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "bus/Hex.h"
#include "bus/Registers.h"
#include "cli/Program.h"
#include "cli/RunCommand.h"
#include "commands/MasterRegisterBus.h"
#include "commands/NamedRegisters.h"
#include "commands/ReadCommands.h"
#include "commands/RegisterCommands.h"
#include "core/ByteText.h"
#include "core/Printable.h"
#include "files/FileError.h"
#include "packet/PacketFile.h"

namespace pcmd {

namespace {

// The longest --every and the most --times a watch takes.
constexpr unsigned kLongestEveryMs = 24U * 60 * 60 * 1000;
// Below the largest 32-bit int (2,147,483,647), so Watch can convert the parsed unsigned number to
// int without changing it.
constexpr unsigned kMostTimes = 1'000'000'000;

// Words from the command line pass through Printable before they are echoed in an error message.
std::string Quoted(std::string_view text) {
    return "\"" + Printable(text) + "\"";
}

// A decimal number 1..most, digits only.
std::optional<unsigned> Decimal(std::string_view text, unsigned most) {
    const auto value = ParsePrefixedNumber(text, "", most);
    // The upper bound is applied by the parse; zero has to be turned away here, since it parses as
    // a number.
    return value && *value >= 1 ? value : std::nullopt;
}

// "100ms", "2s", or a bare number of milliseconds.
std::optional<unsigned> Milliseconds(std::string_view text) {
    unsigned scale = 1;
    // "ms" has to be tested before "s", because "100ms" ends in both: taken as seconds it would
    // leave "100m", which is not a number.
    if (text.ends_with("ms")) {
        text.remove_suffix(2);
    } else if (text.ends_with('s')) {
        text.remove_suffix(1);
        scale = 1000;
    }
    // The limit is divided by the scale before parsing, so the product below cannot pass 24 hours
    // or overflow. For seconds the most is 86,400,000 / 1000 = 86,400; "86400s" gives exactly
    // 86,400,000 ms and "86401s" is refused.
    const auto value = Decimal(text, kLongestEveryMs / scale);
    if (!value) {
        return std::nullopt;
    }
    return *value * scale;
}

// word is the first argument beyond what the command accepts; takes says what it does accept and
// ends the message, as in "7" is one too many: scan takes no argument.
Failure TooMany(const std::string& word, std::string_view takes) {
    return Failure{Quoted(word) + " is one too many: " + std::string(takes)};
}

// Reads DEV for Dump and Watch from the first positional word. A word that ParseDevice refuses
// keeps its reason, with "DEV " put in front so that the line names the argument. Once this
// succeeds, the caller may rely on positional[0] being there.
Result<std::uint8_t> Device(const GivenArguments& given) {
    if (given.positional.empty()) {
        return Failure{
            "DEV missing: the device's address byte, such as A0 (or 0x50, its 7-bit "
            "address)"};
    }
    const Result<std::uint8_t> dev = ParseDevice(given.positional[0]);
    if (!dev) {
        return Failure{"DEV " + dev.error()};
    }
    return dev;
}

// Checks the fields while parsing, then splits the work in two: prepare prints the notice about
// the read bit and onBus sends. The fields are copied into the second closure, since the local
// result is gone by the time it runs.
Result<CommandAction> Send(const GivenArguments& given, CommandLine&) {
    const auto fields = SendFields(given.positional);
    if (!fields) {
        return Failure{fields.error()};
    }
    const bool verify = given.Has(OptionId::Verify);
    // Used only for the notice below. Text that does not parse becomes 0, which has no read bit,
    // so no notice is printed for it.
    const std::uint8_t dev = ParseByte(fields->front()).value_or(0);
    // Send writes with the read bit cleared, as the window's Send does; here it is said.
    const auto readBit = [dev](Terminal& terminal) -> std::optional<int> {
        // Only a notice on standard error: the run goes on, and the captured message is not
        // altered here. For Dev A1 the line names A0 as the address used. The mask with 0xFF drops
        // the high bits that ~ sets, as it works on a wider integer than a byte.
        if ((dev & kReadBit) != 0) {
            terminal.err << terminal.program << ": send: Dev " << HexDigits(dev, 2)
                         << " has the read bit set: the message goes to Dev "
                         << HexDigits(dev & ~kReadBit & 0xFF, 2) << ", with the read bit cleared\n";
        }
        return std::nullopt;
    };
    return CommandAction{readBit,
                         [message = *fields, verify](BusMaster& master, Terminal& terminal) {
                             // verify was settled while parsing, so the choice between the plain
                             // send and the one that reads back needs no access to the options
                             // here.
                             return verify ? SendVerifyAndReport(master, message, terminal)
                                           : SendAndReport(master, message, terminal);
                         }};
}

// Parsing only checks that there is exactly one FILE word. The file itself is read in prepare, so
// an unreadable file ends the run before a port is opened, and the bytes then wait in file for
// onBus.
Result<CommandAction> Play(const GivenArguments& given, CommandLine&) {
    if (given.positional.empty()) {
        return Failure{"FILE missing: play takes one packet file"};
    }
    if (given.positional.size() > 1) {
        return Failure{"one FILE only: " + Quoted(given.positional[1]) + " is one too many"};
    }
    const std::string path = given.positional[0];
    const bool keepGoing = given.Has(OptionId::KeepGoing);
    // "-" is standard input, read to its end before the first message.
    const bool fromInput = path == "-";
    // The name is for messages only; reading a real file uses path, and standard input is read
    // from its descriptor.
    const std::string name = fromInput ? "standard input" : path;
    // Both closures share this one object: prepare fills it and onBus reads it. A shared pointer
    // is needed because std::function may copy its closure, and a LoadedFile held by value would
    // leave onBus with its own, still empty one. onBus therefore relies on prepare having run
    // first and returned no status.
    auto file = std::make_shared<LoadedFile>();
    return CommandAction{
        [file, fromInput, path, name](Terminal& terminal) -> std::optional<int> {
            PacketRead read =
                fromInput ? ReadPacketInput(STDIN_FILENO, name) : ReadPacketFile(path);
            if (!read) {
                terminal.err << terminal.program << ": play: " << read.error().Message() << '\n';
                return kExitBadInput;
            }
            *file = std::move(read).value();
            return std::nullopt;
        },
        [file, keepGoing, name](BusMaster& master, Terminal& terminal) {
            // Out of memory ends play here, with the port library still closed after it.
            try {
                return PlayScript(master, file->bytes, name, keepGoing, terminal);
            } catch (const std::bad_alloc&) {
                terminal.err << terminal.program << ": play: "
                             << FileError{"Cannot read", name, std::strerror(ENOMEM)}.Message()
                             << '\n';
                return kExitBadInput;
            }
        }};
}

// Takes no words, only the two options that force one probe method. The choice and the quiet flag
// are fixed here and carried into the closure by value.
Result<CommandAction> Scan(const GivenArguments& given, CommandLine& line) {
    if (!given.positional.empty()) {
        return TooMany(given.positional[0], "scan takes no argument");
    }
    const bool quick = given.Has(OptionId::Quick);
    const bool read = given.Has(OptionId::ReadProbe);
    // The two methods exclude each other, so giving both is an error instead of one silently
    // winning.
    if (quick && read) {
        return Failure{"give only one of --quick and --read"};
    }
    const ProbeChoice probe = quick  ? ProbeChoice::QuickWrite
                              : read ? ProbeChoice::ReadByte
                                     : ProbeChoice::Auto;
    // verbosity is read now, not when the scan runs, so --quiet must already be stored in line
    // when this parser is called.
    const bool quiet = line.verbosity == Verbosity::Quiet;
    // The empty first member means there is nothing to prepare. The register view of the master is
    // a local of the closure, so it lasts just as long as the scan and must not be kept by what it
    // is passed to.
    return CommandAction{{}, [probe, quiet](BusMaster& master, Terminal& terminal) {
                             MasterRegisterBus registers(master);
                             return ScanAndReport(registers, probe, quiet, terminal);
                         }};
}

// Accepts one to three words. Omitted bounds keep their defaults, so dump A0 covers every
// register, dump A0 10 starts at 0x10 and runs to the last one, and dump A0 10 1F reads 32
// registers, as both ends are included.
Result<CommandAction> Dump(const GivenArguments& given, CommandLine& line) {
    const Result<std::uint8_t> dev = Device(given);
    if (!dev) {
        return Failure{dev.error()};
    }
    // Stored as soon as it is known, because a --map that gives only KIND takes its device from
    // here.
    line.dev = dev.value();
    const std::vector<std::string>& words = given.positional;
    if (words.size() > 3) {
        return TooMany(words[3], "dump takes DEV [FROM [TO]]");
    }
    // names and bounds are indexed like words: place 0 belongs to DEV, which Device has already
    // read, so its entries are fillers and the loop starts at 1. A new optional word would need an
    // entry in both arrays and a higher limit in the size check above.
    const char* names[] = {"", "FROM", "TO"};
    int bounds[] = {0, 0, kRegisterCount - 1};
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto reg = ParseByte(words[i]);
        if (!reg) {
            return Failure{std::string(names[i]) + " " + Quoted(words[i]) +
                           " is not a hex register number (00 to FF)"};
        }
        bounds[i] = *reg;
    }
    // Equal bounds pass and read one register. words[2] exists whenever this holds: without a TO
    // word, bounds[2] is still the last register number, FF, and no FROM byte lies above that.
    if (bounds[2] < bounds[1]) {
        return Failure{"TO " + Quoted(words[2]) + " comes before FROM " + Quoted(words[1])};
    }
    return CommandAction{{},
                         [dev = dev.value(), from = bounds[1], to = bounds[2]](BusMaster& master,
                                                                               Terminal& terminal) {
                             MasterRegisterBus registers(master);
                             // MapBindings() is evaluated when the dump runs, not while the
                             // arguments are parsed, so the bindings looked at are those of that
                             // moment.
                             return NamedDumpAndReport(registers, MapBindings(), dev, from, to,
                                                       terminal);
                         }};
}

// Needs exactly three words and reads them in order, since the range allowed for COUNT depends on
// ADR. DEV and ADR are hex, COUNT is decimal: watch 90 00 10 covers ten registers, 00 to 09.
Result<CommandAction> Watch(const GivenArguments& given, CommandLine& line) {
    const Result<std::uint8_t> dev = Device(given);
    if (!dev) {
        return Failure{dev.error()};
    }
    line.dev = dev.value();
    const std::vector<std::string>& words = given.positional;
    if (words.size() < 3) {
        // Device has already found DEV, so one or two words are left here: with one, ADR is the
        // first missing argument, with two it is COUNT.
        return Failure{std::string(words.size() < 2 ? "ADR" : "COUNT") +
                       " missing: watch takes DEV ADR COUNT, such as watch 90 00 2"};
    }
    if (words.size() > 3) {
        return TooMany(words[3], "watch takes DEV ADR COUNT");
    }
    const auto adr = ParseByte(words[1]);
    if (!adr) {
        return Failure{"ADR " + Quoted(words[1]) + " is not a hex register number (00 to FF)"};
    }
    // The number of registers from ADR to the end, so that a watch cannot run past FF. ADR F0
    // leaves 256 - 240 = 16, and ADR FF leaves 1, so there is a valid COUNT for each ADR.
    const unsigned most = static_cast<unsigned>(kRegisterCount - *adr);
    const auto count = Decimal(words[2], most);
    if (!count) {
        return Failure{"COUNT " + Quoted(words[2]) + " must be a decimal number from 1 to " +
                       std::to_string(most) + " (the registers from ADR to FF)"};
    }
    WatchRequest watch;
    watch.dev = dev.value();
    watch.first = *adr;
    watch.count = static_cast<int>(*count);
    // Without the option, the interval that WatchRequest starts with stays in force; the same
    // holds for times below. A value that cannot be read is an error and does not fall back to the
    // default.
    if (const auto every = given.Value(OptionId::Every)) {
        const auto ms = Milliseconds(*every);
        if (!ms) {
            return Failure{"--every " + Quoted(*every) +
                           " is not a time such as 100ms or 2s (a bare number is milliseconds; "
                           "1 ms to 24 hours)"};
        }
        watch.every = std::chrono::milliseconds(*ms);
    }
    if (const auto times = given.Value(OptionId::Times)) {
        const auto n = Decimal(*times, kMostTimes);
        if (!n) {
            return Failure{"--times " + Quoted(*times) + " must be a decimal number from 1 on"};
        }
        watch.times = static_cast<int>(*n);
    }
    return CommandAction{{}, [watch](BusMaster& master, Terminal& terminal) {
                             MasterRegisterBus registers(master);
                             return NamedWatchAndReport(registers, MapBindings(), watch, terminal);
                         }};
}

// Wraps a transfer that is already checked into an action with no preparation. The transfer is
// moved into the closure, which then owns it until the bus work is done.
CommandAction Transferring(I2cTransfer transfer) {
    return CommandAction{{},
                         [transfer = std::move(transfer)](BusMaster& master, Terminal& terminal) {
                             return TransferAndReport(master, transfer, terminal);
                         }};
}

// Builds a transfer from the words and the optional count, as Transfer does, but also records the
// device for --map and may add decoded values to the outcome. That is why it has its own closure
// and does not use Transferring.
Result<CommandAction> Read(const GivenArguments& given, CommandLine& line) {
    auto transfer = ReadArguments(given.positional, given.Value(OptionId::Count));
    if (!transfer) {
        return Failure{transfer.error()};
    }
    // Has to come before the closure below, which moves the transfer away.
    line.dev = transfer->address;
    // A device with a register map bound gets the decoded values after its line.
    return CommandAction{
        {}, [transfer = std::move(*transfer)](BusMaster& master, Terminal& terminal) {
            // Looked up at run time, by the address of the transfer. Without a map the plain
            // report is used and nothing is added to the outcome.
            const auto map = MapBindings().MapAt(transfer.address);
            if (!map) {
                return TransferAndReport(master, transfer, terminal);
            }
            // The callback refers to map and transfer by reference, so it may be used only during
            // this call and must not be stored.
            return TransferAndReport(master, transfer, terminal,
                                     [&](Outcome& outcome, const TransferReport& report) {
                                         AnnotateRead(outcome, *map, transfer, report);
                                     });
        }};
}

// The whole sequence, counts included, is in the positional words, so no option value is passed
// on. Unlike Read it leaves line.dev unset, and no register map is consulted.
Result<CommandAction> Transfer(const GivenArguments& given, CommandLine&) {
    auto transfer = TransferArguments(given.positional);
    if (!transfer) {
        return Failure{transfer.error()};
    }
    return Transferring(std::move(*transfer));
}

// For the rows named like options. The action stays empty in both members; a Standalone row does
// its work in its run function instead.
Result<CommandAction> NoArguments(const GivenArguments&, CommandLine&) {
    return CommandAction{};
}

int Print(const std::string& text, Terminal& terminal) {
    terminal.out << text << Flush;
    return kExitSuccess;
}

// The option table. Rows must stand in the order of the OptionId enumerators, because Option()
// uses the id as an index: a row put in the wrong place would give one option the name, help and
// flags of another. common makes every command accept the option, so such an option need not be
// listed in the command rows; window adds the window to the list that CommandsTaking gives.
const std::vector<OptionRow>& Options() {
    using enum OptionId;
    static const std::vector<OptionRow> rows = {
        {.id = Help,
         .longName = "help",
         .shortNames = "h",
         .help = "Print this help and exit.",
         .common = true},
        {.id = Version,
         .longName = "version",
         .shortNames = "V",
         .help = "Print the version and exit.",
         .common = true},
        {.id = Port,
         .longName = "port",
         .valueName = "WAY",
         .help = "The way to the adapter: auto (raw I/O, then ppdev; the default), raw, ppdev "
                 "(the port at 0x378), ppdev:/dev/parportN, or i2c:N (also written i2c-N or "
                 "/dev/i2c-N). A way that is named but cannot be used fails with its reason; no "
                 "other is tried.",
         .simulatorHelp = "Accepted as packet-command takes it (auto, raw, ppdev, "
                          "ppdev:/dev/parportN) and ignored: the simulator always uses its "
                          "simulated adapter. i2c:0 and i2c:1 (also i2c-N or /dev/i2c-N) choose "
                          "its simulated i2c-dev adapters instead: a USB adapter and an SMBus "
                          "host.",
         .common = true},
        {.id = Check,
         .longName = "check",
         .help = "Check the adapter step by step: port access, port set-up, controller reset and "
                 "its answer."},
        {.id = ListPorts,
         .longName = "list-ports",
         .help = "List the parallel ports found, with their base addresses and EPP modes, and "
                 "the I2C adapters."},
        {.id = KeepGoing,
         .longName = "keep-going",
         .help = "With play and run: go on after a message or a step that failed."},
        {.id = Force,
         .longName = "force",
         .shortNames = "f",
         .help =
             "With send, play, run, read and transfer on --port i2c:N: address a reserved address "
             "(7-bit 0x00-0x07, 0x78-0x7F) and, on an SMBus host adapter, write to 0x50-0x57 "
             "(memory modules' SPD EEPROMs) all the same."},
        // i2c-tools ask before they touch the bus unless -y is given; nothing here asks.
        {.id = Yes,
         .longName = "yes",
         .shortNames = "y",
         .help = "Accepted and ignored.",
         .common = true,
         .hidden = true},
        {.id = Quiet,
         .longName = "quiet",
         .shortNames = "q",
         .help = "Print no outcome lines and no port-access report, only errors; the exit status "
                 "tells the outcome. read, transfer, dump and watch still print the bytes read.",
         .common = true},
        {.id = Verbose,
         .longName = "verbose",
         .shortNames = "v",
         .help = "Also print the port access in use and every row of the bus log, such as the "
                 "controller resets before a message.",
         .common = true},
        {.id = Format,
         .longName = "format",
         .valueName = "FORMAT",
         .help = "Outcome lines as text (the default), csv (a header row, then one row each) or "
                 "jsonl (one JSON object a line).",
         .common = true},
        {.id = Quick,
         .longName = "quick",
         .help = "With scan: probe every address by a quick write (START, address W, STOP)."},
        {.id = ReadProbe,
         .longName = "read",
         .help = "With scan: probe every address by a one-byte read."},
        {.id = Every,
         .longName = "every",
         .valueName = "TIME",
         .help = "With watch: the time between reads, such as 100ms or 2s; a bare number is "
                 "milliseconds (default 100ms)."},
        {.id = Times,
         .longName = "times",
         .valueName = "N",
         .help = "With watch: stop after N reads (default: until Ctrl-C)."},
        {.id = Count,
         .longName = "count",
         .shortNames = "n",
         .valueName = "COUNT",
         .help = "With read: the number of bytes to read (decimal, 1 when not given).",
         .elsewhere = " (transfer takes its counts after r)"},
        {.id = Verify,
         .longName = "verify",
         .help = "With send: read the registers back after the message and compare; each one "
                 "that differs is named and the exit status is 1."},
        {.id = Map,
         .longName = "map",
         .valueName = "KIND[@DEV]",
         .help = "With dump, watch, read and run: decode DEV's registers by the register map KIND "
                 "(lm75, ds1307 ...), or bind KIND to DEV (lm75@0x49, lm75@92; none@92 "
                 "unbinds); the binding is remembered. Maps are in ~/.config/packet-command/maps "
                 "and the installed ones.",
         .repeatable = true,
         .window = true},
        {.id = DryRun,
         .longName = "dry-run",
         .help = "With run: read and check the script whole, against the bus, and send nothing."},
        {.id = Report,
         .longName = "report",
         .valueName = "junit:FILE",
         .help = "With run: write a JUnit XML report to FILE: a test case for each compare, "
                 "each poll and each failing step, named by its line."},
        {.id = Dev,
         .longName = "dev",
         .valueName = "DEV",
         .help = "With run: the device an address,value register list writes to."},
    };
    return rows;
}

// The command table. options names only what a command accepts beyond the common options. Rows are
// found by name, so their order is free for lookup, but it decides the order of names in the lists
// built below. A row of kind Standalone carries run, which gets the bus and terminal through
// StandaloneRun; the Bus rows have none and work through the action that parse returns.
const std::vector<CommandRow>& Commands() {
    using enum OptionId;
    static const std::vector<CommandRow> rows = {
        {.name = "send",
         .usage = "send DEV ADR DATA...",
         .kind = CommandKind::Bus,
         .options = {Force, Verify},
         .help = {{"send DEV ADR DATA...",
                   "Send one message as the window's Send does: DEV the slave address, ADR the "
                   "register address, then one to fourteen data bytes; each one or two hex "
                   "digits."},
                  {"send --verify DEV ADR DATA...",
                   "Send, then read the registers back (ADR, a repeated START and the data "
                   "bytes' count) and compare: each register that differs is named on standard "
                   "error, and the exit status is 1."}},
         .parse = Send},
        {.name = "play",
         .usage = "play FILE.pba|- [--keep-going]",
         .kind = CommandKind::Bus,
         .options = {Force, KeepGoing},
         .help = {{"play FILE.pba",
                   "Send each line's message in the file's order, 20 ms apart; \"-\" reads the "
                   "lines from standard input. Lines that are not packet lines are reported with "
                   "their line number and skipped. Stops at the first message not acknowledged, "
                   "unless --keep-going."}},
         .parse = Play,
         .completes = "packet"},
        {.name = "scan",
         .usage = "scan [--quick | --read] [--quiet]",
         .kind = CommandKind::Bus,
         .options = {Quick, ReadProbe},
         .help = {{"scan",
                   "Probe every 7-bit address 0x08-0x77: a one-byte read at 0x30-0x37 and "
                   "0x50-0x5F, a quick write (START, address, STOP) elsewhere; --quick or --read "
                   "for one method everywhere. Prints the grid, each device in both forms (\"0x50 "
                   "(Dev A0)\"), the methods, what was skipped and why, and what a result nothing "
                   "can give means. With --quiet only the 7-bit addresses found, one a line, as "
                   "every DEV takes them."}},
         .parse = Scan},
        {.name = "dump",
         .usage = "dump DEV [FROM [TO]]",
         .kind = CommandKind::Bus,
         .options = {Map},
         .help = {{"dump DEV [FROM [TO]]",
                   "Read registers FROM..TO (hex, default 00..FF) of DEV in chunks as long as the "
                   "bus takes; a 16-column hex and ASCII table, or CSV or jsonl with --format."}},
         .parse = Dump},
        {.name = "watch",
         .usage = "watch DEV ADR COUNT [--every T] [--times N]",
         .kind = CommandKind::Bus,
         .options = {Every, Times, Map},
         .help = {{"watch DEV ADR COUNT",
                   "Read COUNT (decimal) registers from ADR every --every (100ms), a timestamped "
                   "line whenever a value changes (time, register and value with --format csv or "
                   "jsonl); --times N stops after N reads, Ctrl-C after the read under way."},
                  {"--map KIND[@DEV]",
                   "Where a register map is bound to DEV (the simulator binds its chips' maps), "
                   "dump lists each register by name with its value decoded and its fields, watch "
                   "names what changed by register and field, read adds the decoded value; csv "
                   "and jsonl get name, value, number and fields."}},
         .parse = Watch},
        {.name = "read",
         .usage = "read DEV [ADR [ADR2]] [-n COUNT]",
         .kind = CommandKind::Bus,
         .options = {Force, Count, Map},
         .help = {{"read DEV [ADR [ADR2]] [-n COUNT]",
                   "Write none, one or two register address bytes (hex), then after a repeated "
                   "START read COUNT bytes (decimal, 1 when not given); the master acknowledges "
                   "every byte but the last. Example: read A0 10 -n 2"}},
         .parse = Read},
        {.name = "transfer",
         .usage = "transfer w DEV BYTE... r COUNT ...",
         .kind = CommandKind::Bus,
         .options = {Force},
         .help = {{"transfer SEGMENT...",
                   "Any write/read sequence to one device, a repeated START between segments and "
                   "STOP at the end: \"w DEV BYTE...\" first (or \"r DEV COUNT\"), then \"w "
                   "BYTE...\" or \"r COUNT\". Example: transfer w A0 10 r 4 (write 10, read 4 "
                   "bytes) On an SMBus-only adapter only what one SMBus call can do is sent (one "
                   "register address byte, up to 32 bytes read); anything else is refused "
                   "unsent, saying why."}},
         .parse = Transfer},
        {.name = "run",
         .usage = "run SCRIPT|- [--keep-going] [--dry-run]",
         .kind = CommandKind::Bus,
         .options = {Force, KeepGoing, DryRun, Report, Dev, Map},
         .help = {{"run SCRIPT",
                   "Run a script, one step a line: send DEV ADR DATA..., write DEV BYTE..., "
                   "transfer SEGMENT..., read DEV [ADR [ADR2]] [-n COUNT] [expect BYTE... [mask "
                   "BYTE...]] (XX for any byte), wait TIME (5ms, 2s), poll DEV ADR until BYTE "
                   "[mask BYTE] [every TIME] [timeout TIME], repeat N ... end, include FILE, "
                   "retry N STEP, echo TEXT; # starts a comment, and packet lines are Sends. "
                   "Also read as they are: flash-stream files (W: AA RR DD... writes, C: AA RR "
                   "DD... reads and compares, X: N waits N ms, ; comments) and address,value "
                   "register lists (with --dev; a \"# Delay 300 msec\" comment waits). The "
                   "whole file is checked first: each error as file:line:column, nothing sent, "
                   "status 2. One outcome line a step and a summary; stops at the first step "
                   "that fails unless --keep-going; Ctrl-C ends it after the step under way."}},
         .parse = RunArguments,
         .completes = "file"},
        {.name = "--check", .kind = CommandKind::Check, .parse = NoArguments},
        {.name = "--list-ports",
         .kind = CommandKind::Standalone,
         .parse = NoArguments,
         .run = [](StandaloneRun& run) { return run.bus.ListPorts(run.terminal); }},
        {.name = "--help",
         .kind = CommandKind::Standalone,
         .parse = NoArguments,
         .run =
             [](StandaloneRun& run) {
                 // The text is put together when help is asked for, because it includes what this
                 // run's bus reports about its slaves.
                 return Print(HelpText(run.edition, run.bus.Slaves()), run.terminal);
             }},
        {.name = "--version",
         .kind = CommandKind::Standalone,
         .parse = NoArguments,
         .run = [](StandaloneRun& run) { return Print(VersionText(run.edition), run.terminal); }},
    };
    return rows;
}

// "a, b and c".
std::string Listed(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first name is tested before the last, so a single name, which is both, gets no " and
        // ". Two names give "play and run", three give "send, play and run", and an empty list
        // gives an empty string.
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    }
    return text;
}

}  // namespace

// The spelling of an option for text shown to the user: -n for Count, otherwise the long name with
// its two dashes.
std::string OptionRow::ShownName() const {
    // -n is the name everyone uses; the long one is there for scripts.
    if (id == OptionId::Count) {
        return "-n";
    }
    return "--" + std::string(longName);
}

// The span refers to the static table, so callers may keep it without copying the rows.
std::span<const OptionRow> OptionRows() {
    return Options();
}

// Direct indexing by the enumerator's number, without a search or a check of the range. Each
// OptionId therefore needs a row at its own place in Options(), and a new enumerator needs its row
// added at the same position.
const OptionRow& Option(OptionId id) {
    return Options()[static_cast<std::size_t>(id)];
}

// An option that was not given yields nullopt, which differs from one given with an empty value.
// Where several values are stored the last one counts; code that needs all of them, as for a
// repeatable option, has to read values itself.
std::optional<std::string> GivenArguments::Value(OptionId id) const {
    const std::vector<std::string>& given = values[static_cast<std::size_t>(id)];
    if (given.empty()) {
        return std::nullopt;
    }
    return given.back();
}

// Common options are accepted without looking at the row's list. So scan takes --quick because its
// row names it and --quiet because that option is common, while --verify is refused.
bool CommandRow::Takes(OptionId id) const {
    return Option(id).common || std::find(options.begin(), options.end(), id) != options.end();
}

std::span<const CommandRow> CommandRows() {
    return Commands();
}

// Exact match only, with no abbreviations; the option-like names are stored with their dashes, so
// "--check" is found and "check" is not. The pointer leads into the static table and stays valid,
// which lets CommandLine keep it. An unknown name gives nullptr, which in CommandLine::command
// stands for the window, so a caller must tell the two apart.
const CommandRow* FindCommand(std::string_view name) {
    for (const CommandRow& row : Commands()) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// Names the commands that accept an option, in table order, leaving out rows that are themselves
// given as options. For Map the result is "dump, watch, read, run and the window".
std::string CommandsTaking(OptionId id) {
    std::vector<std::string_view> names;
    for (const CommandRow& row : Commands()) {
        if (!row.GivenAsOption() && row.Takes(id)) {
            names.push_back(row.name);
        }
    }
    // Added after the commands, so that it comes last in the sentence, behind the "and".
    if (Option(id).window) {
        names.push_back("the window");
    }
    return Listed(names);
}

// Names the Bus and Check rows and, of the Standalone ones, --list-ports alone; --help and
// --version are left out. A new Bus command appears here by itself, whereas a new Standalone row
// has to be named in the condition.
std::string CommandsWithoutWindow() {
    std::vector<std::string_view> names;
    for (const CommandRow& row : Commands()) {
        if (row.kind != CommandKind::Standalone || row.name == "--list-ports") {
            names.push_back(row.name);
        }
    }
    return Listed(names);
}

}  // namespace pcmd
