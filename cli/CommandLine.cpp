/*
 * Turns the words after the program name into a CommandLine in two passes. Split first sorts them
 * into options and positional words from the option table alone, without knowing the command.
 * ParseArguments then checks how the options combine, finds the command's row and hands the
 * remaining words to that row's own parse function. The first problem found ends the parse and
 * comes back as the error text of an otherwise default CommandLine.
 */
#include "cli/CommandLine.h"

#include <vector>

#include "cli/CommandTable.h"
#include "cli/SecureStart.h"
#include "core/Printable.h"

namespace pcmd {

namespace {

std::string Quoted(std::string_view text) {
    return "\"" + Printable(text) + "\"";
}

// Starts from a fresh line, so settings read before the error do not reach the caller.
CommandLine Bad(std::string error) {
    CommandLine line;
    line.error = std::move(error);
    return line;
}

// The name comes without its dashes and must match in full; a shortened form of a long option is
// not accepted.
const OptionRow* LongOption(std::string_view name) {
    for (const OptionRow& row : OptionRows()) {
        if (row.longName == name) {
            return &row;
        }
    }
    return nullptr;
}

const OptionRow* ShortOption(char name) {
    for (const OptionRow& row : OptionRows()) {
        if (row.shortNames.find(name) != std::string_view::npos) {
            return &row;
        }
    }
    return nullptr;
}

// What an option that is not ours would mean here, for the users of i2c-tools.
std::string_view HabitHint(std::string_view name) {
    // The name comes without dashes and is one the option table did not match, so a letter added
    // to that table no longer reaches its hint.
    if (name == "a") {
        return "scan probes every 7-bit address 0x08-0x77";
    }
    if (name == "r") {
        return "scan --read probes by a one-byte read";
    }
    if (name == "l" || name == "F") {
        return "--list-ports lists the adapters and --check checks one";
    }
    return {};
}

std::string Unknown(std::string_view name) {
    std::string text = "Unknown option '" + Printable(name) + "'";
    if (const std::string_view hint = HabitHint(name); !hint.empty()) {
        text += ": " + std::string(hint);
    }
    return text;
}

// The words of the command line split into options with their values and the rest. Nothing
// when the words cannot be read, and *why says where.
std::optional<GivenArguments> Split(std::span<const std::string> arguments, std::string& why) {
    GivenArguments given;
    // Values are collected per option in the order given. A flag records an empty string, so its
    // presence, and how often it came, shows in the same list.
    const auto record = [&](const OptionRow& option, std::string value) {
        given.values[static_cast<std::size_t>(option.id)].push_back(std::move(value));
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // After a bare -- the remaining words are positional even with a leading dash, which is
        // how a file named -x can be given.
        if (word == "--") {
            given.positional.insert(given.positional.end(), arguments.begin() + i + 1,
                                    arguments.end());
            break;
        }
        if (word.starts_with("--")) {
            const std::string_view body = std::string_view(word).substr(2);
            const std::size_t equals = body.find('=');
            // Only the first equals sign splits: --map=a=b gives the name map and the value a=b.
            // Without one, equals is npos and substr takes the whole body.
            const std::string_view name = body.substr(0, equals);
            const OptionRow* option = LongOption(name);
            if (option == nullptr) {
                why = Unknown(name);
                return std::nullopt;
            }
            if (!option->TakesValue()) {
                if (equals != std::string_view::npos) {
                    why = "Unexpected value after '--" + Printable(name) + "'";
                    return std::nullopt;
                }
                record(*option, {});
            } else if (equals != std::string_view::npos) {
                // An empty value, as in --port=, is recorded as an empty string and not reported
                // as missing.
                record(*option, std::string(body.substr(equals + 1)));
            } else if (i + 1 < arguments.size()) {
                // The next word is taken as it is, even if it starts with a dash, and advancing i
                // keeps it from being read again as a word of its own.
                record(*option, arguments[++i]);
            } else {
                why = "Missing value after '--" + Printable(name) + "'";
                return std::nullopt;
            }
            continue;
        }
        // A lone dash fails the size test and counts as positional.
        if (word.size() > 1 && word.front() == '-') {
            // Short options, several in one word (-qf); one with a value takes the rest of the
            // word or the next one (-n2, -n 2).
            for (std::size_t at = 1; at < word.size(); ++at) {
                const OptionRow* option = ShortOption(word[at]);
                if (option == nullptr) {
                    why = Unknown(std::string_view(word).substr(at, 1));
                    return std::nullopt;
                }
                if (!option->TakesValue()) {
                    record(*option, {});
                    continue;
                }
                if (at + 1 < word.size()) {
                    record(*option, word.substr(at + 1));
                } else if (i + 1 < arguments.size()) {
                    record(*option, arguments[++i]);
                } else {
                    why = "Missing value after '-" +
                          Printable(std::string_view(word).substr(at, 1)) + "'";
                    return std::nullopt;
                }
                // The value used up the rest of the word; going on would look up the 2 of -n2 as
                // an option.
                break;
            }
            continue;
        }
        given.positional.push_back(word);
    }
    return given;
}

// Joins the names for a message: three give "a, b and c", two give "a and b". They are gathered
// first because the separator depends on knowing which name is last.
std::string CommandNames() {
    std::string names;
    std::vector<std::string_view> bus;
    for (const CommandRow& row : CommandRows()) {
        if (!row.GivenAsOption()) {
            bus.push_back(row.name);
        }
    }
    for (std::size_t i = 0; i < bus.size(); ++i) {
        names += (i == 0 ? "" : i + 1 == bus.size() ? " and " : ", ") + std::string(bus[i]);
    }
    return names;
}

}  // namespace

// False also when no command was given, which is the window's case.
bool CommandLine::NeedsBus() const {
    return !BadInput() && command != nullptr && command->kind != CommandKind::Standalone;
}

bool CommandLine::IsCheck() const {
    return !BadInput() && command != nullptr && command->kind == CommandKind::Check;
}

std::string_view CommandLine::Name() const {
    return command != nullptr ? command->name : std::string_view();
}

// The order of the steps decides which error the user sees: unreadable words first, then repeated
// or conflicting options, bad values, the choice of command, options that do not fit it, and last
// the command's own arguments.
CommandLine ParseArguments(std::span<const std::string> arguments, const Edition& edition) {
    (void)edition;
    std::string why;
    std::optional<GivenArguments> split = Split(arguments, why);
    if (!split) {
        return Bad(why);
    }
    GivenArguments& given = *split;
    CommandLine line;
    // Help, then version, returns ahead of the checks below, so --help works beside conflicting
    // options. A word that Split cannot read has already failed by then.
    if (given.Has(OptionId::Help)) {
        line.command = FindCommand("--help");
        return line;
    }
    if (given.Has(OptionId::Version)) {
        line.command = FindCommand("--version");
        return line;
    }
    // An option that takes a value takes one: a second would silently win over the first.
    for (const OptionRow& option : OptionRows()) {
        if (option.TakesValue() && !option.repeatable &&
            given.values[static_cast<std::size_t>(option.id)].size() > 1) {
            return Bad(option.ShownName() + " given more than once");
        }
    }
    if (given.Has(OptionId::Quiet) && given.Has(OptionId::Verbose)) {
        return Bad("give only one of --quiet and --verbose");
    }
    if (given.Has(OptionId::Quiet)) {
        line.verbosity = Verbosity::Quiet;
    } else if (given.Has(OptionId::Verbose)) {
        line.verbosity = Verbosity::Verbose;
    }
    if (const auto format = given.Value(OptionId::Format)) {
        const auto parsed = ParseOutcomeFormat(*format);
        if (!parsed) {
            return Bad("--format " + Quoted(*format) + ": expected text, csv or jsonl");
        }
        line.format = *parsed;
    }
    if (const auto port = given.Value(OptionId::Port)) {
        const auto choice = ParsePortChoice(*port);
        if (!choice) {
            return Bad("--port " + Quoted(*port) + ": " + choice.error());
        }
        line.port = *choice;
        // Tells an explicit choice from the default port.
        line.portGiven = true;
    }

    // The command: the first word when it names one, and the commands given as options.
    const CommandRow* named =
        given.positional.empty() ? nullptr : FindCommand(given.positional.front());
    // Split turns a word such as --check into an option, but after a bare -- it arrives here as
    // positional and still matches a row. Dropping the match leaves it to be treated as a file
    // name.
    if (named != nullptr && named->GivenAsOption()) {
        named = nullptr;
    }
    int commands = named != nullptr ? 1 : 0;
    for (const CommandRow& row : CommandRows()) {
        if (row.GivenAsOption()) {
            // The row's name carries its two dashes, the option table's does not. Each command
            // counts once however often its option is repeated, so --check --check passes the test
            // below.
            const OptionRow* option = LongOption(row.name.substr(2));
            if (option != nullptr && given.Has(option->id)) {
                ++commands;
                named = named != nullptr ? named : &row;
            }
        }
    }
    if (commands > 1) {
        return Bad("give only one of --check, --list-ports and a command");
    }
    const CommandRow* row = named;
    // Every option that goes with some commands only, given with another.
    for (const OptionRow& option : OptionRows()) {
        if (!given.Has(option.id) || option.common) {
            continue;
        }
        // Options that are commands themselves were counted above and are exempt here. For the
        // others the command's row decides, or the option's window flag when there is no command.
        const bool commandOption = FindCommand("--" + std::string(option.longName)) != nullptr;
        const bool taken = row == nullptr ? option.window : row->Takes(option.id);
        if (!commandOption && !taken) {
            return Bad(option.ShownName() + " goes with " + CommandsTaking(option.id) + " only" +
                       std::string(option.elsewhere));
        }
    }
    line.force = given.Has(OptionId::Force);
    line.maps = given.values[static_cast<std::size_t>(OptionId::Map)];
    // A map without a device binds the command's DEV; the window has none.
    for (const std::string& map : line.maps) {
        if (row == nullptr && map.find('@') == std::string::npos) {
            return Bad("--map " + Quoted(map) +
                       ": KIND alone goes with dump, watch and read; elsewhere give KIND@DEV");
        }
    }
    // Without a command the single positional word is the window's file. A misspelt command on its
    // own is therefore taken as a file name; with arguments after it, it ends in this error, which
    // lists the commands.
    if (row == nullptr) {
        if (given.positional.size() > 1) {
            return Bad("one FILE only: " + Quoted(given.positional[1]) +
                       " is one too many (the commands are " + CommandNames() + ")");
        }
        if (!given.positional.empty()) {
            line.file = given.positional.front();
        }
        return line;
    }
    if (row->GivenAsOption()) {
        if (!given.positional.empty()) {
            return Bad(std::string(row->name) + " takes no argument: " +
                       Quoted(given.positional.front()) + " is one too many");
        }
    } else {
        // Removes the command word, so the row's parse function sees its arguments alone.
        given.positional.erase(given.positional.begin());
    }
    line.command = row;
    // Runs last because it receives the line with the port, format, force and maps already filled
    // in.
    Result<CommandAction> action = row->parse(given, line);
    if (!action) {
        return Bad(std::string(row->name) + ": " + action.error());
    }
    line.action = std::move(action).value();
    return line;
}

CommandLine ParseCommandLine(int argc, char** argv, const Edition& edition) {
    // Qt's options are the window's; the copy without them is ours.
    std::vector<char*> ours(argv, argv + argc);
    // Keeps the null pointer that ends an argv array. Working on a copy of the pointers leaves the
    // caller's argv whole.
    ours.push_back(nullptr);
    const int count = WithoutQtOptions(argc, ours.data());
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program name; count is what remains once Qt's options are gone.
    for (int i = 1; i < count; ++i) {
        arguments.emplace_back(ours[static_cast<std::size_t>(i)]);
    }
    return ParseArguments(arguments, edition);
}

}  // namespace pcmd
