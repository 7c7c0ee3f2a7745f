/*
 * Builds the --help and --version texts for either edition of the program. HelpText passes one
 * string through the usage, option and command sections in turn, each appending to its end, and
 * then adds the notes on output, formats and exit status. The sections take their rows from the
 * command table, so a new option or command shows up without a change here. Prose goes through
 * AppendWrapped, which breaks it to the width and ends it with a newline; the closing block is
 * already broken into lines.
 */
#include <algorithm>
#include <string>

#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "commands/BusLogRow.h"

#ifndef PCMD_VERSION
#error "PCMD_VERSION must name the project's version"
#endif

namespace pcmd {

namespace {

constexpr std::size_t kWidth = 79;
// The column where the commands' texts begin; it leaves them 55 characters a line.
constexpr std::size_t kCommandColumn = 24;

// text broken at its blanks into lines of at most kWidth characters, appended to out: the first
// one after a prefix of indent characters that the caller wrote, the others indented by indent
// blanks. Everything --help says is appended to one string, without a temporary for each piece.
void AppendWrapped(std::string& out, std::string_view text, std::size_t indent = 0) {
    // Only what this function writes is counted. The caller's prefix must therefore be exactly
    // indent characters long, or the first line breaks at the wrong place.
    std::size_t line = 0;  // the characters of the current line after its indent
    std::size_t at = 0;
    while (at < text.size()) {
        // At the last word find gives npos, which min turns into the text's size; at then passes
        // the size and the loop ends.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        // A run of blanks gives empty words, which are dropped, so spacing inside text is not
        // kept.
        if (word.empty()) {
            continue;
        }
        // The 1 is the blank before the word. With indent 24 and 50 characters on the line, a word
        // of 4 makes 79 and stays, one of 5 goes to the next line. A word too long for any line is
        // written whole, and the test for line > 0 keeps an empty line from being put before it.
        if (line > 0 && indent + line + 1 + word.size() > kWidth) {
            out += '\n';
            out.append(indent, ' ');
            line = 0;
        }
        if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    out += '\n';
}

void AppendOptionNames(std::string& out, const OptionRow& option) {
    for (const char c : option.shortNames) {
        out += '-';
        out += c;
        out += ", ";
    }
    out += "--";
    out += option.longName;
    if (option.TakesValue()) {
        out += " <";
        out += option.valueName;
        out += '>';
    }
}

void AppendUsage(std::string& out, const Edition& edition, std::string_view slaves) {
    const std::string_view program = edition.program;
    out += "Usage: ";
    out += program;
    out += " [options] [FILE.pba]\n";
    // Commands given as options have no line of their own: they are gathered here and joined by "
    // | " for the last usage line.
    std::string asOptions;
    for (const CommandRow& row : CommandRows()) {
        if (row.GivenAsOption()) {
            asOptions += asOptions.empty() ? "" : " | ";
            asOptions += row.name;
        } else {
            // Seven blanks, the length of "Usage: ", put the program names under each other.
            out += "       ";
            out += program;
            out += " [options] ";
            out += row.usage;
            out += '\n';
        }
    }
    out += "       ";
    out += program;
    out += ' ';
    out += asOptions;
    out += "\n\n";
    if (edition.simulated) {
        AppendWrapped(
            out,
            "Packet Command on a simulated PCF8584 adapter: a parallel port at 0x378, "
            "the controller, and an I2C bus" +
                (slaves.empty() ? std::string() : " with these slaves: " + std::string(slaves)) +
                ". Nothing touches a real port.");
        AppendWrapped(out,
                      "Each run starts with the same register contents: at Dev A0 each "
                      "register holds its own number (register 10 holds 10), at Dev 40 FF "
                      "minus its number (register 10 holds EF). So \"read A0 10 -n 2\" prints "
                      "10 11 until a send changes them.");
    } else {
        AppendWrapped(out,
                      "Compose I2C messages, read, scan and watch devices, through a PCF8584 on "
                      "the parallel port at 0x378 or through any Linux I2C adapter (i2c-dev: "
                      "USB adapters, SMBus hosts).");
    }
    AppendWrapped(out,
                  "Without a command the window opens; a FILE.pba given is loaded into "
                  "its list as Load does.");
}

void AppendOptions(std::string& out, const Edition& edition) {
    // Two passes: the first finds the longest option names, the second writes the rows with their
    // texts in one column. Both must skip the same rows, since the padding below relies on no
    // written name being longer than width.
    std::size_t width = 0;
    std::string names;
    for (const OptionRow& option : OptionRows()) {
        if (!option.hidden) {
            names.clear();
            AppendOptionNames(names, option);
            width = std::max(width, names.size());
        }
    }
    out += "\nOptions:\n";
    for (const OptionRow& option : OptionRows()) {
        if (option.hidden) {
            continue;
        }
        // The simulator's own text is used only where the row has one; otherwise both editions say
        // the same.
        const std::string_view help =
            edition.simulated && !option.simulatorHelp.empty() ? option.simulatorHelp : option.help;
        const std::size_t before = out.size();
        out += "  ";
        AppendOptionNames(out, option);
        // Two blanks stand before the names and at least two after them. With a width of 20, "-q,
        // --quiet" has taken 13 characters and gets 11 blanks, so its text starts at column 24. A
        // name longer than width + 2 would make this unsigned count wrap to a huge number.
        out.append(width + 4 - (out.size() - before), ' ');
        AppendWrapped(out, help, width + 4);
    }
}

void AppendCommands(std::string& out) {
    out += "\nCommands (no window and no display needed):\n";
    for (const CommandRow& row : CommandRows()) {
        for (const HelpEntry& entry : row.help) {
            const std::size_t label = 2 + entry.label.size();
            out += "  ";
            out += entry.label;
            // A label needs two blanks after it, or its text starts on the next line. "send DEV
            // ADR DATA..." has 20 characters, 22 with the margin, and just fits; one more
            // character would move the text down.
            if (label + 2 > kCommandColumn) {
                out += '\n';
                out.append(kCommandColumn, ' ');
            } else {
                out.append(kCommandColumn - label, ' ');
            }
            AppendWrapped(out, entry.text, kCommandColumn);
        }
    }
    AppendWrapped(out,
                  "Addresses: DEV is the 8-bit address byte of the fields (A0); the "
                  "7-bit address other tools use is half of it and is written with 0x "
                  "(0x50, as scan prints it): every DEV takes either form. A device that "
                  "does not answer gets a hint when the byte read the other way would "
                  "name one.");
}

// Appended as it stands, because AppendWrapped would drop the indents of the status list. Its
// lines must be kept within the width by hand, and the field names and exit statuses are typed out
// here, so a change to them elsewhere has to be repeated in this text.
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
    "text; for run: kind (step, attempt, echo, summary), file, line, step, written,\n"
    "read, expected, result (pass, fail), detail, bus and duration_ms. A value not\n"
    "known is empty or null.\n"
    "\nExit status:\n"
    "  0  every byte of every message acknowledged (every byte read received) and\n"
    "     STOP written; with --verify the registers read back as written; --check: a\n"
    "     controller answered; scan: a device answered; dump: every register read;\n"
    "     watch: a read succeeded; --help, --version, --list-ports\n"
    "  1  a byte not acknowledged, no controller, no port access, nothing to play,\n"
    "     a script step that failed,\n"
    "     output that could not be written, or no window could be opened\n"
    "  2  bad input: an option, a command or an argument that cannot be used (the\n"
    "     message names it), a FILE that cannot be read, or a SCRIPT that cannot\n"
    "     run (each error as file:line:column; nothing is sent)\n"
    "Ctrl-C, SIGTERM or a hang-up during send, play, run, scan, dump, watch or\n"
    "--check ends it after the message, step or read under way, as the signal ends\n"
    "a program (130 after Ctrl-C in a shell).\n";

}  // namespace

std::string HelpText(const Edition& edition, std::string_view slaves) {
    std::string out;
    // Room for 16384 characters up front spares the appends repeated regrowth; a longer text still
    // fits, as the string grows.
    out.reserve(1U << 14);
    AppendUsage(out, edition, slaves);
    AppendOptions(out, edition);
    AppendCommands(out);
    out += '\n';
    // The legend of the byte marks comes from the bus log's own constant, so the help and the log
    // explain them in the same words.
    AppendWrapped(out,
                  "Output: one line per message on standard output, as the bus log shows it: "
                  "the address byte (\"A0 = 0x50 W\"), each byte with its mark (" +
                      std::string(kByteMarksLegend) +
                      "), then the outcome in words, apart by two spaces. Errors and skipped "
                      "lines go to standard error.");
    out += kFormatsAndStatuses;
    return out;
}

std::string VersionText(const Edition& edition) {
    // PCMD_VERSION has to be defined by the build as a quoted string, since it is joined to a
    // std::string here.
    return std::string(edition.program) + " " + PCMD_VERSION + "\n";
}

}  // namespace pcmd
