#include "app/CommandLine.h"

#include <sys/stat.h>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <string_view>
#include <vector>

#include "app/SecureStart.h"
#include "commands/BusLogRow.h"
#include "commands/ReadCommands.h"
#include "commands/ScriptCommands.h"
#include "core/ByteText.h"

#ifndef PCMD_VERSION
#error "PCMD_VERSION must name the project's version"
#endif

namespace pcmd {

namespace {

constexpr std::string_view kSendCommand = "send";
constexpr std::string_view kPlayCommand = "play";
constexpr std::string_view kScanCommand = "scan";
constexpr std::string_view kDumpCommand = "dump";
constexpr std::string_view kWatchCommand = "watch";
// The longest --every and the most --times a watch takes.
constexpr long long kLongestEveryMs = 24LL * 60 * 60 * 1000;
constexpr long long kMostTimes = 1'000'000'000;
constexpr std::string_view kReadCommand = "read";
constexpr std::string_view kTransferCommand = "transfer";

// The options of both editions; only --port's text differs.
struct Options {
    explicit Options(const Edition& edition)
        : port(QStringLiteral("port"),
               edition.simulated
                   ? QStringLiteral("Accepted as packet-command takes it (auto, raw, ppdev, "
                                    "ppdev:/dev/parportN) and ignored: the simulator always "
                                    "uses its simulated adapter. i2c:0 and i2c:1 choose its "
                                    "simulated i2c-dev adapters instead: a USB adapter and an "
                                    "SMBus host.")
                   : QStringLiteral("The way to the adapter: auto (raw I/O, then ppdev; the "
                                    "default), raw, ppdev (the port at 0x378), "
                                    "ppdev:/dev/parportN, or i2c:N. A way that is named but "
                                    "cannot be used fails with its reason; no other is tried."),
               QStringLiteral("WAY")) {}

    void AddTo(QCommandLineParser& parser) const {
        parser.addOptions({help, version, port, check, listPorts, keepGoing, force, quiet, verbose,
                           format, quick, readProbe, every, times, count, verify, map});
    }

    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Print this help and exit.")};
    QCommandLineOption version{
        {QStringLiteral("v"), QStringLiteral("V"), QStringLiteral("version")},
        QStringLiteral("Print the version and exit.")};
    QCommandLineOption port;
    QCommandLineOption check{QStringLiteral("check"),
                             QStringLiteral("Check the adapter step by step: port access, port "
                                            "set-up, controller reset and its answer.")};
    QCommandLineOption listPorts{QStringLiteral("list-ports"),
                                 QStringLiteral("List the parallel ports found, with their base "
                                                "addresses and EPP modes, and the I2C "
                                                "adapters.")};
    QCommandLineOption force{
        QStringLiteral("force"),
        QStringLiteral("With send, play, read and transfer on --port i2c:N: address a reserved "
                       "address (7-bit 0x00-0x07, 0x78-0x7F) and, on an SMBus host adapter, "
                       "write to 0x50-0x57 (memory modules' SPD EEPROMs) all the same.")};
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                             QStringLiteral("Print no outcome lines and no port-access report, "
                                            "only errors; the exit status tells the outcome.")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               QStringLiteral("Also print the port access in use and every row "
                                              "of the bus log, such as the controller resets "
                                              "before a message.")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("Outcome lines as text (the default), csv (a "
                                             "header row, then one row each) or jsonl (one "
                                             "JSON object a line)."),
                              QStringLiteral("FORMAT")};
    QCommandLineOption count{{QStringLiteral("n"), QStringLiteral("count")},
                             QStringLiteral("With read: the number of bytes to read (decimal, 1 "
                                            "when not given)."),
                             QStringLiteral("COUNT")};
    QCommandLineOption verify{QStringLiteral("verify"),
                              QStringLiteral("With send: read the registers back after the "
                                             "message and compare; each one that differs is "
                                             "named and the exit status is 1.")};
    QCommandLineOption keepGoing{QStringLiteral("keep-going"),
                                 QStringLiteral("With play: go on after a message that was not "
                                                "acknowledged.")};
    QCommandLineOption quick{QStringLiteral("quick"),
                             QStringLiteral("With scan: probe every address by a quick write "
                                            "(START, address W, STOP).")};
    QCommandLineOption readProbe{QStringLiteral("read"),
                                 QStringLiteral("With scan: probe every address by a one-byte "
                                                "read.")};
    QCommandLineOption every{QStringLiteral("every"),
                             QStringLiteral("With watch: the time between reads, such as 100ms "
                                            "or 2s (default 100ms)."),
                             QStringLiteral("TIME")};
    QCommandLineOption map{QStringLiteral("map"),
                           QStringLiteral("With dump, watch and read: decode DEV's registers by "
                                          "the register map KIND (lm75, ds1307 ...), or bind "
                                          "KIND to DEV (lm75@0x49, lm75@92; none@92 unbinds); "
                                          "the binding is remembered. Maps are in "
                                          "~/.config/packet-command/maps and the installed "
                                          "ones."),
                           QStringLiteral("KIND[@DEV]")};
    QCommandLineOption times{QStringLiteral("times"),
                             QStringLiteral("With watch: stop after N reads (default: until "
                                            "Ctrl-C)."),
                             QStringLiteral("N")};
};

// A register number or a Dev byte: one or two hex digits.
std::optional<int> HexByte(const QString& text) {
    const auto byte = ParseByte(text.toStdString());
    return byte ? std::optional<int>(*byte) : std::nullopt;
}

// A count in decimal digits only, within 1..most.
std::optional<long long> Decimal(const QString& text, long long most) {
    if (text.isEmpty() || text.size() > 12) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    const long long value = text.toLongLong();
    return value >= 1 && value <= most ? std::optional<long long>(value) : std::nullopt;
}

// "100ms", "2s", or a bare number of milliseconds.
std::optional<long long> Milliseconds(QString text) {
    long long scale = 1;
    if (text.endsWith(QStringLiteral("ms"))) {
        text.chop(2);
    } else if (text.endsWith(QLatin1Char('s'))) {
        text.chop(1);
        scale = 1000;
    }
    const auto value = Decimal(text, kLongestEveryMs);
    if (!value || *value * scale > kLongestEveryMs) {
        return std::nullopt;
    }
    return *value * scale;
}

CommandLine Bad(std::string error) {
    CommandLine line;
    line.command = CommandLine::Command::BadInput;
    line.error = std::move(error);
    return line;
}

std::string Quoted(const QString& text) {
    return "\"" + text.toStdString() + "\"";
}

bool Is(const QString& argument, std::string_view command) {
    return argument == QLatin1String(command.data(), static_cast<qsizetype>(command.size()));
}

// text broken into lines of at most width characters at its blanks, each ending in "\n".
QString Wrapped(const QString& text, qsizetype width = 79) {
    QString out;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            out += line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return line.isEmpty() ? out : out + line + QLatin1Char('\n');
}

QString FromBytes(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The usage lines, the description and the sections QCommandLineParser does not write.
QString Usage(const Edition& edition, std::string_view slaves) {
    return QStringLiteral(
               "Usage: %1 [options] [FILE.pba]\n"
               "       %1 [options] send DEV ADR DATA...\n"
               "       %1 [options] play FILE.pba|- [--keep-going]\n"
               "       %1 [options] scan [--quick | --read] [--quiet]\n"
               "       %1 [options] dump DEV [FROM [TO]]\n"
               "       %1 [options] watch DEV ADR COUNT [--every T] [--times N]\n"
               "       %1 [options] read DEV [ADR [ADR2]] [-n COUNT]\n"
               "       %1 [options] transfer w DEV BYTE... r COUNT ...\n"
               "       %1 --check | --list-ports | --help | --version\n")
               .arg(QString::fromLatin1(edition.program)) +
           (edition.simulated
                ? QLatin1Char('\n') +
                      Wrapped(QStringLiteral("Packet Command on a simulated PCF8584 adapter: a "
                                             "parallel port at 0x378, the controller, and an "
                                             "I2C bus") +
                              (slaves.empty()
                                   ? QString()
                                   : QStringLiteral(" with these slaves: ") + FromBytes(slaves)) +
                              QStringLiteral(". Nothing touches a real port.")) +
                      Wrapped(QStringLiteral("Each run starts with the same register contents: "
                                             "at Dev A0 each register holds its own number "
                                             "(register 10 holds 10), at Dev 40 FF minus its "
                                             "number (register 10 holds EF). So \"read A0 10 "
                                             "-n 2\" prints 10 11 until a send changes them."))
                : QStringLiteral("\nCompose I2C write messages and send them through a PCF8584 "
                                 "on the parallel\nport at 0x378, or through a Linux I2C "
                                 "adapter.\n")) +
           QStringLiteral(
               "Without a command the window opens; a FILE.pba given is loaded into its list\n"
               "as Load does.\n");
}

const char* const kCommands =
    "\nCommands (no window and no display needed):\n"
    "  send DEV ADR DATA...  Send one message as the window's Send does: DEV the\n"
    "                        slave address, ADR the register address, then one to\n"
    "                        fourteen data bytes; each one or two hex digits.\n"
    "  play FILE.pba         Send each line's message in the file's order, 20 ms\n"
    "                        apart; \"-\" reads the lines from standard input. Lines\n"
    "                        that are not packet lines are reported with their line\n"
    "                        number and skipped. Stops at the first message not\n"
    "                        acknowledged, unless --keep-going.\n"
    "  send --verify DEV ADR DATA...\n"
    "                        Send, then read the registers back (ADR, a repeated\n"
    "                        START and the data bytes' count) and compare: each\n"
    "                        register that differs is named on standard error, and\n"
    "                        the exit status is 1.\n"
    "  read DEV [ADR [ADR2]] [-n COUNT]\n"
    "                        Write none, one or two register address bytes (hex),\n"
    "                        then after a repeated START read COUNT bytes (decimal,\n"
    "                        1 when not given); the master acknowledges every byte\n"
    "                        but the last. Example: read A0 10 -n 2\n"
    "  transfer SEGMENT...   Any write/read sequence to one device, a repeated START\n"
    "                        between segments and STOP at the end: \"w DEV BYTE...\"\n"
    "                        first (or \"r DEV COUNT\"), then \"w BYTE...\" or \"r COUNT\".\n"
    "                        Example: transfer w A0 10 r 4 (write 10, read 4 bytes)\n"
    "                        On an SMBus-only adapter only what one SMBus call can\n"
    "                        do is sent (one register address byte, up to 32 bytes\n"
    "                        read); anything else is refused unsent, saying why.\n"
    "  scan                  Probe every 7-bit address 0x08-0x77: a one-byte read at\n"
    "                        0x30-0x37 and 0x50-0x5F, a quick write (START, address,\n"
    "                        STOP) elsewhere; --quick or --read for one method\n"
    "                        everywhere. Prints the grid, each device in both\n"
    "                        forms (\"0x50 (Dev A0)\"), the methods, what was skipped\n"
    "                        and why, and what a result nothing can give means.\n"
    "  dump DEV [FROM [TO]]  Read registers FROM..TO (hex, default 00..FF) of DEV in\n"
    "                        chunks as long as the bus takes; a 16-column hex and\n"
    "                        ASCII table, or CSV or jsonl with --format.\n"
    "  watch DEV ADR COUNT   Read COUNT (decimal) registers from ADR every --every\n"
    "                        (100ms), a timestamped line whenever a value changes\n"
    "                        (time, register and value with --format csv or jsonl);\n"
    "                        --times N stops after N reads, Ctrl-C after the read\n"
    "                        under way.\n"
    "  --map KIND[@DEV]      Where a register map is bound to DEV (the simulator\n"
    "                        binds its chips' maps), dump lists each register by name\n"
    "                        with its value decoded and its fields, watch names what\n"
    "                        changed by register and field, read adds the decoded\n"
    "                        value; csv and jsonl get name, value, number and fields.\n"
    "Addresses: DEV is the 8-bit address byte of the fields (A0); the 7-bit address\n"
    "other tools use is half of it (0x50). A device that does not answer gets a hint\n"
    "when the byte read the other way would name one.\n";

const char* const kFormatsAndStatuses =
    "A read shows the repeated START as Sr, the read address with R, and each byte\n"
    "read with the master's mark (+ for all but the last, - for the last):\n"
    "\"A0 = 0x50 W  10+ Sr A1 R+ 10+ 11-  all acknowledged, 2 bytes read, STOP\". With\n"
    "--quiet, read and transfer print only the bytes read, in hex, on one line:\n"
    "\"10 11\".\n"
    "--format csv gives a header row and one row a line; --format jsonl one JSON\n"
    "object a line. Both start with \"time\", in UTC with its offset\n"
    "(2026-12-25T14:03:07.125+00:00), then for messages and resets: kind (message,\n"
    "reset, Reset PCF), source, address (hex, as DEV), bytes (with their marks),\n"
    "outcome, code (WriteMessage's result), acknowledged (true when every byte was)\n"
    "and duration_ms, and for read and transfer read (the bytes read); for --check:\n"
    "kind (step, verdict, fix, check), result (ok, warn, fail, found, not found) and\n"
    "text. A value not known is empty or null.\n"
    "\nExit status:\n"
    "  0  every byte of every message acknowledged (every byte read received) and\n"
    "     STOP written; with --verify the registers read back as written; --check: a\n"
    "     controller answered; scan: a device answered; dump: every register read;\n"
    "     watch: a read succeeded; --help, --version, --list-ports\n"
    "  1  a byte not acknowledged, no controller, no port access, nothing to play,\n"
    "     output that could not be written, or no window could be opened\n"
    "  2  bad input: an option, a command or an argument that cannot be used (the\n"
    "     message names it), or a FILE that cannot be read\n"
    "Ctrl-C, SIGTERM or a hang-up during send, play, scan, dump, watch or --check\n"
    "ends it after the message or read under way, as the signal ends a program\n"
    "(130 after Ctrl-C in a shell).\n";

bool Set(const char* value) {
    return value != nullptr && *value != '\0';
}

bool WaylandSocketExists(const Environment& environment) {
    const char* runtime = environment("XDG_RUNTIME_DIR");
    if (!Set(runtime)) {
        return false;
    }
    struct stat info {};
    return ::stat((std::string(runtime) + "/wayland-0").c_str(), &info) == 0;
}

// scan, dump and watch with their arguments and options into line; the bad input, if any.
std::optional<CommandLine> RegisterCommand(const QCommandLineParser& parser, const Options& options,
                                           const QStringList& positional, CommandLine& line) {
    const QString command = positional.front();
    const std::string name = command.toStdString();
    const auto argument = [&](qsizetype i) { return positional.value(i); };
    if (Is(command, kScanCommand)) {
        if (positional.size() > 1) {
            return Bad("scan takes no argument: " + Quoted(positional[1]) + " is one too many");
        }
        if (parser.isSet(options.quick) && parser.isSet(options.readProbe)) {
            return Bad("scan: give only one of --quick and --read");
        }
        line.command = CommandLine::Command::Scan;
        line.probe = parser.isSet(options.quick)       ? ProbeChoice::QuickWrite
                     : parser.isSet(options.readProbe) ? ProbeChoice::ReadByte
                                                       : ProbeChoice::Auto;
        return std::nullopt;
    }
    if (positional.size() < 2) {
        return Bad(name + ": DEV missing: the device's address byte, such as A0");
    }
    // The Dev byte (A0) or the 7-bit address as scan prints it (0x50).
    const Result<std::uint8_t> dev = ParseDevice(argument(1).toStdString());
    if (!dev) {
        return Bad(name + ": DEV " + dev.error());
    }
    line.dev = *dev;
    if (Is(command, kDumpCommand)) {
        if (positional.size() > 4) {
            return Bad("dump: " + Quoted(positional[4]) +
                       " is one too many: dump takes DEV [FROM [TO]]");
        }
        const char* names[] = {"", "", "FROM", "TO"};
        int bounds[] = {0, 0, 0, kRegisterCount - 1};
        for (qsizetype i = 2; i < positional.size(); ++i) {
            const auto reg = HexByte(positional[i]);
            if (!reg) {
                return Bad(std::string("dump: ") + names[i] + " " + Quoted(positional[i]) +
                           " is not a hex register number (00 to FF)");
            }
            bounds[i] = *reg;
        }
        if (positional.size() == 3) {
            bounds[3] = kRegisterCount - 1;
        }
        if (bounds[3] < bounds[2]) {
            return Bad("dump: TO " + Quoted(positional[3]) + " comes before FROM " +
                       Quoted(positional[2]));
        }
        line.command = CommandLine::Command::Dump;
        line.from = bounds[2];
        line.to = bounds[3];
        return std::nullopt;
    }
    if (positional.size() < 4) {
        return Bad(std::string("watch: ") + (positional.size() < 3 ? "ADR" : "COUNT") +
                   " missing: watch takes DEV ADR COUNT, such as watch 90 00 2");
    }
    if (positional.size() > 4) {
        return Bad("watch: " + Quoted(positional[4]) +
                   " is one too many: watch takes DEV ADR COUNT");
    }
    const auto adr = HexByte(argument(2));
    if (!adr) {
        return Bad("watch: ADR " + Quoted(argument(2)) +
                   " is not a hex register number (00 to FF)");
    }
    const auto count = Decimal(argument(3), kRegisterCount - *adr);
    if (!count) {
        return Bad("watch: COUNT " + Quoted(argument(3)) + " must be a decimal number from 1 to " +
                   std::to_string(kRegisterCount - *adr) + " (the registers from ADR to FF)");
    }
    WatchRequest& watch = line.watch;
    watch.dev = line.dev;
    watch.first = *adr;
    watch.count = static_cast<int>(*count);
    if (parser.isSet(options.every)) {
        const auto ms = Milliseconds(parser.value(options.every));
        if (!ms) {
            return Bad("watch: --every " + Quoted(parser.value(options.every)) +
                       " is not a time such as 100ms or 2s (1 ms to 24 hours)");
        }
        watch.every = std::chrono::milliseconds(*ms);
    }
    if (parser.isSet(options.times)) {
        const auto n = Decimal(parser.value(options.times), kMostTimes);
        if (!n) {
            return Bad("watch: --times " + Quoted(parser.value(options.times)) +
                       " must be a decimal number from 1 on");
        }
        watch.times = static_cast<int>(*n);
    }
    line.command = CommandLine::Command::Watch;
    return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments, const Edition& edition) {
    using Command = CommandLine::Command;
    QCommandLineParser parser;
    const Options options(edition);
    options.AddTo(parser);
    if (!parser.parse(arguments)) {
        return Bad(parser.errorText().toStdString());
    }
    CommandLine line;
    if (parser.isSet(options.help)) {
        line.command = Command::Help;
        return line;
    }
    if (parser.isSet(options.version)) {
        line.command = Command::Version;
        return line;
    }
    if (parser.isSet(options.quiet) && parser.isSet(options.verbose)) {
        return Bad("give only one of --quiet and --verbose");
    }
    if (parser.isSet(options.quiet)) {
        line.verbosity = Verbosity::Quiet;
    } else if (parser.isSet(options.verbose)) {
        line.verbosity = Verbosity::Verbose;
    }
    if (parser.isSet(options.format)) {
        const QStringList values = parser.values(options.format);
        if (values.size() > 1) {
            return Bad("--format given more than once");
        }
        const auto format = ParseOutcomeFormat(values.front().toStdString());
        if (!format) {
            return Bad("--format " + Quoted(values.front()) + ": expected text, csv or jsonl");
        }
        line.format = *format;
    }
    if (parser.isSet(options.port)) {
        const QStringList values = parser.values(options.port);
        if (values.size() > 1) {
            return Bad("--port given more than once");
        }
        std::string why;
        const auto choice = ParsePortChoice(values.front().toStdString(), &why);
        if (!choice) {
            return Bad("--port " + Quoted(values.front()) + ": " + why);
        }
        line.port = *choice;
        line.portGiven = true;
    }

    const QStringList positional = parser.positionalArguments();
    const bool send = !positional.isEmpty() && Is(positional.front(), kSendCommand);
    const bool play = !positional.isEmpty() && Is(positional.front(), kPlayCommand);
    const bool scan = !positional.isEmpty() && Is(positional.front(), kScanCommand);
    const bool dump = !positional.isEmpty() && Is(positional.front(), kDumpCommand);
    const bool watch = !positional.isEmpty() && Is(positional.front(), kWatchCommand);
    const bool read = !positional.isEmpty() && Is(positional.front(), kReadCommand);
    const bool transfer = !positional.isEmpty() && Is(positional.front(), kTransferCommand);
    const bool check = parser.isSet(options.check);
    const bool listPorts = parser.isSet(options.listPorts);
    if (int(send || play || scan || dump || watch || read || transfer) + int(check) +
            int(listPorts) >
        1) {
        return Bad("give only one of --check, --list-ports and a command");
    }
    const auto only = [&](const QCommandLineOption& option, bool allowed,
                          const char* with) -> std::optional<CommandLine> {
        if (parser.isSet(option) && !allowed) {
            return Bad("--" + option.names().constLast().toStdString() + " goes with " + with +
                       " only");
        }
        return std::nullopt;
    };
    if (auto bad = only(options.quick, scan, "scan")) {
        return *bad;
    }
    if (auto bad = only(options.readProbe, scan, "scan")) {
        return *bad;
    }
    if (auto bad = only(options.every, watch, "watch")) {
        return *bad;
    }
    if (auto bad = only(options.times, watch, "watch")) {
        return *bad;
    }
    for (const QString& map : parser.values(options.map)) {
        if (!dump && !watch && !read && !map.contains(QLatin1Char('@'))) {
            return Bad("--map " + Quoted(map) +
                       ": KIND alone goes with dump, watch and read; "
                       "elsewhere give KIND@DEV");
        }
        if (send || play || scan || transfer || check || listPorts) {
            return Bad("--map goes with dump, watch, read and the window only");
        }
        line.maps.push_back(map.toStdString());
    }
    if (parser.isSet(options.count) && !read) {
        return Bad("-n goes with read only (transfer takes its counts after r)");
    }
    if (parser.values(options.count).size() > 1) {
        return Bad("-n given more than once");
    }
    line.verify = parser.isSet(options.verify);
    if (line.verify && !send) {
        return Bad("--verify goes with send only");
    }
    line.keepGoing = parser.isSet(options.keepGoing);
    if (line.keepGoing && !play) {
        return Bad("--keep-going goes with play only");
    }
    line.force = parser.isSet(options.force);
    if (line.force && !send && !play && !read && !transfer) {
        return Bad("--force goes with send, play, read and transfer only");
    }
    if ((check || listPorts) && !positional.isEmpty()) {
        return Bad(std::string(check ? "--check" : "--list-ports") +
                   " takes no argument: " + Quoted(positional.front()) + " is one too many");
    }
    if (check) {
        line.command = Command::Check;
    } else if (listPorts) {
        line.command = Command::ListPorts;
    } else if (send) {
        std::vector<std::string> bytes;
        for (qsizetype i = 1; i < positional.size(); ++i) {
            bytes.push_back(positional[i].toStdString());
        }
        std::string why;
        const auto fields = SendFields(bytes, &why);
        if (!fields) {
            return Bad("send: " + why);
        }
        line.command = Command::Send;
        line.message = *fields;
    } else if (scan || dump || watch) {
        if (auto bad = RegisterCommand(parser, options, positional, line)) {
            return *bad;
        }
    } else if (read || transfer) {
        std::vector<std::string> words;
        for (qsizetype i = 1; i < positional.size(); ++i) {
            words.push_back(positional[i].toStdString());
        }
        std::string why;
        std::optional<I2cTransfer> parsed;
        if (read) {
            std::optional<std::string> count;
            if (parser.isSet(options.count)) {
                count = parser.value(options.count).toStdString();
            }
            parsed = ReadArguments(words, count, &why);
        } else {
            parsed = TransferArguments(words, &why);
        }
        if (!parsed) {
            return Bad(std::string(read ? "read: " : "transfer: ") + why);
        }
        line.command = read ? Command::Read : Command::Transfer;
        line.transfer = *parsed;
    } else if (play) {
        if (positional.size() < 2) {
            return Bad("play: FILE missing: play takes one packet file");
        }
        if (positional.size() > 2) {
            return Bad("play: one FILE only: " + Quoted(positional[2]) + " is one too many");
        }
        line.command = Command::Play;
        line.file = QFile::encodeName(positional[1]).toStdString();
    } else if (!positional.isEmpty()) {
        if (positional.size() > 1) {
            return Bad("one FILE only: " + Quoted(positional[1]) +
                       " is one too many (the commands are send, play, read, transfer, scan, "
                       "dump and watch)");
        }
        line.file = QFile::encodeName(positional.front()).toStdString();
    }
    return line;
}

CommandLine ParseCommandLine(int argc, char** argv, const Edition& edition) {
    // Qt's options are QApplication's; the copy without them is ours.
    std::vector<char*> ours(argv, argv + argc);
    ours.push_back(nullptr);
    const int count = WithoutQtOptions(argc, ours.data());
    QStringList arguments;
    for (int i = 0; i < count; ++i) {
        arguments << QString::fromLocal8Bit(ours[static_cast<std::size_t>(i)]);
    }
    if (arguments.isEmpty()) {
        arguments << QString::fromLatin1(edition.program);
    }
    CommandLine line = ParseCommandLine(arguments, edition);
    // A file name is bytes: one that is not in the locale's encoding (a Latin-1 name under
    // UTF-8) does not survive the text the parser reads, and would name another file. The
    // argument it came from is taken as it was given.
    if (!line.file.empty()) {
        for (int i = 1; i < count; ++i) {
            const char* raw = ours[static_cast<std::size_t>(i)];
            if (QFile::encodeName(arguments[i]).toStdString() == line.file &&
                QFile::encodeName(arguments[i]) != QByteArray(raw)) {
                line.file = raw;
                break;
            }
        }
    }
    return line;
}

// The first paragraph of the output section: the line of a message, with the bus log's marks.
QString OutputText() {
    return QStringLiteral("\n") +
           Wrapped(QStringLiteral("Output: one line per message on standard output, as the bus "
                                  "log shows it: the address byte (\"A0 = 0x50 W\"), each byte "
                                  "with its mark (") +
                   FromBytes(kByteMarksLegend) +
                   QStringLiteral("), then the outcome in words, apart by two spaces. Errors "
                                  "and skipped lines go to standard error."));
}

QString HelpText(const Edition& edition, std::string_view slaves) {
    QCommandLineParser parser;
    const Options options(edition);
    options.AddTo(parser);
    // The parser's own text, from its option list on.
    const QString generated = parser.helpText();
    const qsizetype at = generated.indexOf(QStringLiteral("Options:"));
    return Usage(edition, slaves) + QLatin1Char('\n') + generated.mid(at < 0 ? 0 : at).trimmed() +
           QLatin1Char('\n') + QString::fromLatin1(kCommands) + OutputText() +
           QString::fromLatin1(kFormatsAndStatuses);
}

QString VersionText(const Edition& edition) {
    return QStringLiteral("%1 %2\n").arg(QString::fromLatin1(edition.program),
                                         QStringLiteral(PCMD_VERSION));
}

std::optional<std::string> WhyNoWindow(const Environment& environment,
                                       const std::string& platformOption) {
    const bool x11 = Set(environment("DISPLAY"));
    const bool wayland = Set(environment("WAYLAND_DISPLAY")) || WaylandSocketExists(environment);
    const char* variable = environment("QT_QPA_PLATFORM");
    const std::string platforms = !platformOption.empty() ? platformOption
                                  : Set(variable)         ? std::string(variable)
                                                          : std::string();
    if (platforms.empty()) {
        if (x11 || wayland) {
            return std::nullopt;
        }
        return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    }
    // Qt tries each platform of a list "a;b"; a platform's own options follow a colon.
    std::string_view rest = platforms;
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view entry = rest.substr(0, semicolon);
        const std::string_view name = entry.substr(0, entry.find(':'));
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (name == "xcb") {
            if (x11) {
                return std::nullopt;
            }
        } else if (name.starts_with("wayland")) {
            if (wayland) {
                return std::nullopt;
            }
        } else if (!name.empty()) {
            // offscreen, minimal, eglfs, linuxfb, vnc ...: Qt can be left to try them.
            return std::nullopt;
        }
    }
    return "the platform \"" + platforms +
           "\" needs a display, and DISPLAY and WAYLAND_DISPLAY are not set";
}

std::string PlatformOption(int argc, char** argv) {
    std::string platform;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with('-')) {
            continue;
        }
        arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
        if (arg == "platform" && i + 1 < argc) {
            platform = argv[++i];
        } else if (arg.starts_with("platform=")) {
            platform = std::string(arg.substr(std::string_view("platform=").size()));
        }
    }
    return platform;
}

}  // namespace pcmd
