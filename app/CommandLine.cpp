#include "app/CommandLine.h"

#include <sys/stat.h>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <string_view>
#include <vector>

#include "app/SecureStart.h"
#include "commands/ScriptCommands.h"

#ifndef PCMD_VERSION
#error "PCMD_VERSION must name the project's version"
#endif

namespace pcmd {

namespace {

constexpr std::string_view kSendCommand = "send";
constexpr std::string_view kPlayCommand = "play";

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
        parser.addOptions(
            {help, version, port, check, listPorts, keepGoing, force, quiet, verbose, format});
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
        QStringLiteral("With send and play on --port i2c:N: write to a reserved address (7-bit "
                       "0x00-0x07, 0x78-0x7F) and, on an SMBus host adapter, to 0x50-0x57 "
                       "(memory modules' SPD EEPROMs) all the same.")};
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
    QCommandLineOption keepGoing{QStringLiteral("keep-going"),
                                 QStringLiteral("With play: go on after a message that was not "
                                                "acknowledged.")};
};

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

// The usage lines, the description and the sections QCommandLineParser does not write.
QString Usage(const Edition& edition) {
    return QStringLiteral(
               "Usage: %1 [options] [FILE.pba]\n"
               "       %1 [options] send DEV ADR DATA...\n"
               "       %1 [options] play FILE.pba|- [--keep-going]\n"
               "       %1 --check | --list-ports | --help | --version\n")
               .arg(QString::fromLatin1(edition.program)) +
           (edition.simulated
                ? QStringLiteral("\nPacket Command on a simulated PCF8584 adapter: a parallel "
                                 "port at 0x378, the\ncontroller, and an I2C bus with "
                                 "register-file slaves at A0 and 40. Nothing\ntouches a real "
                                 "port.\n")
                : QStringLiteral("\nCompose I2C write messages and send them through a PCF8584 "
                                 "on the parallel\nport at 0x378, or through a Linux I2C "
                                 "adapter.\n")) +
           QStringLiteral(
               "Without a command the window opens; a FILE.pba given is loaded into its list\n"
               "as Load does.\n");
}

const char* const kCommandsAndStatuses =
    "\nCommands (no window and no display needed):\n"
    "  send DEV ADR DATA...  Send one message as the window's Send does: DEV the\n"
    "                        slave address, ADR the register address, then one to\n"
    "                        fourteen data bytes; each one or two hex digits.\n"
    "  play FILE.pba         Send each line's message in the file's order, 20 ms\n"
    "                        apart; \"-\" reads the lines from standard input. Lines\n"
    "                        that are not packet lines are reported with their line\n"
    "                        number and skipped. Stops at the first message not\n"
    "                        acknowledged, unless --keep-going.\n"
    "\nOutput: one line per message on standard output, as the bus log shows it: the\n"
    "address byte (\"A0 = 0x50 W\"), each byte with its mark (+ acknowledged,\n"
    "- not acknowledged, ? not completed, (..) not sent), then the outcome in words,\n"
    "apart by two spaces. Errors and skipped lines go to standard error.\n"
    "--format csv gives a header row and one row a line; --format jsonl one JSON\n"
    "object a line. Both start with \"time\", in UTC with its offset\n"
    "(2026-12-25T14:03:07.125+00:00), then for messages and resets: kind (message,\n"
    "reset, Reset PCF), source, address (hex, as DEV), bytes (with their marks),\n"
    "outcome, code (WriteMessage's result), acknowledged (true when every byte was)\n"
    "and duration_ms; for --check: kind (step, verdict, fix, check), result (ok,\n"
    "warn, fail, found, not found) and text. A value not known is empty or null.\n"
    "\nExit status:\n"
    "  0  every byte of every message acknowledged and STOP written; --check: a\n"
    "     controller answered; --help, --version, --list-ports\n"
    "  1  a byte not acknowledged, no controller, no port access, nothing to play,\n"
    "     output that could not be written, or no window could be opened\n"
    "  2  bad input: an option, a command or an argument that cannot be used (the\n"
    "     message names it), or a FILE that cannot be read\n"
    "Ctrl-C, SIGTERM or a hang-up during send, play or --check ends it after the\n"
    "message under way, as the signal ends a program (130 after Ctrl-C in a shell).\n";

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
    const bool check = parser.isSet(options.check);
    const bool listPorts = parser.isSet(options.listPorts);
    if (int(send) + int(play) + int(check) + int(listPorts) > 1) {
        return Bad("give only one of --check, --list-ports, send and play");
    }
    line.keepGoing = parser.isSet(options.keepGoing);
    if (line.keepGoing && !play) {
        return Bad("--keep-going goes with play only");
    }
    line.force = parser.isSet(options.force);
    if (line.force && !send && !play) {
        return Bad("--force goes with send and play only");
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
                       " is one too many (the commands are send and play)");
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

QString HelpText(const Edition& edition) {
    QCommandLineParser parser;
    const Options options(edition);
    options.AddTo(parser);
    // The parser's own text, from its option list on.
    const QString generated = parser.helpText();
    const qsizetype at = generated.indexOf(QStringLiteral("Options:"));
    return Usage(edition) + QLatin1Char('\n') + generated.mid(at < 0 ? 0 : at).trimmed() +
           QLatin1Char('\n') + QString::fromLatin1(kCommandsAndStatuses);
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
