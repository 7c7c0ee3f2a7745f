// The bash completion script: the logic below, the words from the command table.
#include <string>
#include <vector>

#include "cli/CommandTable.h"

namespace pcmd {

namespace {

// Every name of the option, as a word list: "-n --count".
std::string Names(const OptionRow& option) {
    std::string names;
    // Each character is a name of its own. Blanks part the names because the bash logic splits the
    // list with read -ra and looks a name up as " name " in it.
    for (const char c : option.shortNames) {
        names += "-" + std::string(1, c) + " ";
    }
    return names + "--" + std::string(option.longName);
}

// The options a run takes: the common ones and the row's own (the window's with no row).
std::string OptionsOf(const CommandRow* row) {
    std::string words;
    for (const OptionRow& option : OptionRows()) {
        if (option.hidden) {
            continue;
        }
        // An option can be a command as well: --check is found among the command rows once its
        // dashes are added. Such an option is a run of its own, so it is offered where no command
        // is named, even if it is neither common nor the window's, and left out after a named
        // command.
        const bool commandOption = FindCommand("--" + std::string(option.longName)) != nullptr;
        const bool taken = row == nullptr ? option.common || option.window || commandOption
                                          : row->Takes(option.id) && !commandOption;
        if (taken) {
            words += (words.empty() ? "" : " ") + Names(option);
        }
    }
    return words;
}

// Bash by default breaks words at = and :, so --port=i2c:0 arrives as five words. They are joined
// to compare with the candidate, and only the 0 after the last break goes into COMPREPLY, since
// bash keeps what stands before it. The names --port and --format and the values of --format are
// written out here, so a change to them in the table must be repeated. Adapters are taken from the
// lines of --list-ports that begin with i2c: and a number, so that output must keep this form.
constexpr const char* kLogic = R"BASH(
# The current word as bash-completion reassembles it: "--port=i2c:0" stays one word.
_packet_command_line() {
    words=() cword=0
    local i
    for ((i = 0; i < ${#COMP_WORDS[@]}; ++i)); do
        local word=${COMP_WORDS[i]}
        if ((i > 0)) && [[ $word == [=:] || ${words[-1]} == *[=:] ]] && ((${#words[@]} > 1)); then
            words[-1]+=$word
        else
            words+=("$word")
        fi
        ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    cur=${words[cword]}
    prev=${words[cword - 1]}
}

# COMPREPLY from the candidates that start with what is typed, less the part of the word bash
# keeps before its own word break (= or :).
_packet_command_reply() {
    local typed=$1 shown=$2 candidate
    shift 2
    local keep=""
    [[ $shown == *[=:]* ]] && keep=${shown%"${shown##*[=:]}"}
    for candidate; do
        [[ $candidate == "$typed"* ]] && COMPREPLY+=("${candidate#"$keep"}")
    done
}

# Files whose names start with what is typed, taken as they are (no pattern, no splitting):
# folders, and with "packet" only packet files (.pba).
_packet_command_files() {
    local kind=$1 name
    compopt -o filenames 2>/dev/null
    for name in "$cur"*; do
        [[ -e $name || -L $name ]] || continue
        if [[ -d $name || $kind == file || $name == *.[pP][bB][aA] ]]; then
            COMPREPLY+=("$name")
        fi
    done
}

_packet_command() {
    local cur prev words cword
    COMPREPLY=()
    _packet_command_line
    local program=${words[0]} option=""
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*}
    elif [[ " $_packet_command_valued " == *" $prev "* ]]; then
        option=$prev
    fi
    if [[ -n $option ]]; then
        local prefix=""
        [[ $cur == --*=* ]] && prefix="$option="
        local values=()
        case $option in
            --port)
                values=(auto raw ppdev)
                local device
                for device in /dev/parport[0-9]*; do
                    [[ -e $device ]] && values+=("ppdev:$device")
                done
                local line
                while IFS= read -r line; do
                    [[ $line =~ ^(i2c:[0-9]+) ]] && values+=("${BASH_REMATCH[1]}")
                done < <(LC_ALL=C "$program" --list-ports 2>/dev/null)
                ;;
            --format) values=(text csv jsonl) ;;
        esac
        _packet_command_reply "$cur" "$cur" "${values[@]/#/$prefix}"
        return
    fi

    local i command=""
    for ((i = 1; i < cword; ++i)); do
        [[ ${words[i]} == -* || " $_packet_command_valued " == *" ${words[i - 1]} "* ]] && continue
        command=${words[i]}
        break
    done
    if [[ $cur == -* ]]; then
        # A word that names no command is the window's file: the window's options.
        local key=.
        [[ -n $command && -n ${_packet_command_options[$command]+set} ]] && key=$command
        local taken
        read -ra taken <<<"${_packet_command_options[$key]}"
        _packet_command_reply "$cur" "$cur" "${taken[@]}"
        return
    fi
    if [[ -z $command ]]; then
        local commands
        read -ra commands <<<"$_packet_command_commands"
        _packet_command_reply "$cur" "$cur" "${commands[@]}"
        _packet_command_files packet
        return
    fi
    local kind=${_packet_command_files_of[$command]-}
    if [[ -n $kind ]]; then
        [[ $cur == "" || $cur == - ]] && COMPREPLY+=(-)
        _packet_command_files "$kind"
    fi
}

complete -F _packet_command packet-command packet-command-sim
)BASH";

}  // namespace

// Two word lists and two arrays keyed by command name come first, then the fixed logic, which
// reads all four by the names written here: rename one in both places. Table names go into the
// bash text unescaped, so they must not hold quotes, dollar signs or blanks.
std::string CompletionScript() {
    std::string script =
        "# Bash completion for packet-command and packet-command-sim, made from the programs'\n"
        "# table of commands and options: the options each command takes, the commands, the\n"
        "# ways --port takes (with the ports and adapters found), the outcome formats and files.\n";
    std::string commands;
    std::string valued;
    for (const CommandRow& row : CommandRows()) {
        // Commands given as options are completed under "." with the window's options, not as
        // plain words.
        if (!row.GivenAsOption()) {
            commands += (commands.empty() ? "" : " ") + std::string(row.name);
        }
    }
    for (const OptionRow& option : OptionRows()) {
        // Short and long names are both needed: in "-n 2 read" the 2 follows a listed name and is
        // passed over, so read is found as the command.
        if (option.TakesValue()) {
            valued += (valued.empty() ? "" : " ") + Names(option);
        }
    }
    script += "_packet_command_commands=\"" + commands + "\"\n";
    script += "_packet_command_valued=\"" + valued + "\"\n";
    // "." stands for the run without a command: the window's options and the option commands.
    script += "declare -gA _packet_command_options=(\n    [.]=\"" + OptionsOf(nullptr) + "\"\n";
    for (const CommandRow& row : CommandRows()) {
        if (!row.GivenAsOption()) {
            script += "    [" + std::string(row.name) + "]=\"" + OptionsOf(&row) + "\"\n";
        }
    }
    // The g keeps both arrays global when the script is sourced inside a function, as
    // bash-completion does when it loads one on demand. Without it they would be gone when that
    // function returns.
    script += ")\ndeclare -gA _packet_command_files_of=(\n";
    for (const CommandRow& row : CommandRows()) {
        // A command without an entry gets no file names: the logic expands a missing key to an
        // empty kind.
        if (!row.completes.empty()) {
            script += "    [" + std::string(row.name) + "]=" + std::string(row.completes) + "\n";
        }
    }
    return script + ")\n" + kLogic;
}

}  // namespace pcmd
