#!/bin/bash
# The bash completion of both programs, as bash asks it while a line is typed: options and
# commands from the program's own --help, --port ways, formats, packet files.
#   Completion.sh COMPLETION-FILE PROGRAM [bash-completion]
# With "bash-completion" the cases run under the bash-completion package's own helpers.
set -u
completion=$1
program=$2
helpers=${3:-}
if [[ -n $helpers ]]; then
    [[ -r /usr/share/bash-completion/bash_completion ]] ||
        { echo "bash-completion is not installed"; exit 77; }
    # shellcheck source=/dev/null
    source /usr/share/bash-completion/bash_completion
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
touch "$work/list.pba" "$work/other.PBA" "$work/notes.txt"
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY
# shellcheck source=/dev/null
source "$completion"

failed=0
# complete "WORD..." -- the words of the line; the last one is the word being completed.
check() {
    local expect_in=$1 expect_out=$2
    shift 2
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _packet_command
    local got=" ${COMPREPLY[*]} " word
    for word in $expect_in; do
        [[ $got == *" $word "* ]] ||
            { echo "FAILED: '$*': no $word in:$got"; failed=1; }
    done
    for word in $expect_out; do
        [[ $got != *" $word "* ]] ||
            { echo "FAILED: '$*': $word offered in:$got"; failed=1; }
    done
}

# Without a command: the window's options and the commands given as options, no command's own.
check "--format" "--force --help --port" --f
check "--help --version --port --check --list-ports --quiet --verbose -V" "--keep-going --force" -
check "--force --format" "--check --keep-going" play --f
check "text csv jsonl" "list.pba" --format ""
check "auto raw ppdev" "text" --port ""
check "send play run list.pba other.PBA sub" "notes.txt" ""
check "play" "send" --port auto --quiet pl
check "- list.pba other.PBA sub" "notes.txt send" play ""
check "list.pba" "other.PBA" play l
check "" "list.pba play" send A0 ""
check "run" "play" r
check "- notes.txt list.pba sub" "send" run ""
if [[ $program == *-sim ]]; then
    check "i2c:0 i2c:1" "" --port ""
    # The word after = (and after : for bash's own word breaks), as bash splits the line.
    check "0 1" "auto" --port = i2c : ""
    check "i2c:0 i2c:1 auto" "" --port = ""
fi
check "csv" "text jsonl" --format = c
check "raw" "auto ppdev text" --port=r
# After a command only what it takes: read has no --check, no --every.
check "--count --force --map --quiet" "--check --every --keep-going --list-ports" read A0 --
check "--every --times" "--count --force" watch A0 00 1 --
check "--check --list-ports --version" "--every" --
# File names are taken as they are: a newline, a * or a [ in a name is no pattern and no split.
touch "$work/a"$'\n'"b.pba" "$work/star*.pba" "$work/[x].pba" "$work/starfish.pba"
check "" "a b.pba" play a
[[ " ${COMPREPLY[*]} " == *$'a\nb.pba'* ]] || { echo "FAILED: no name with a newline"; failed=1; }
check "" "" play "star*"
[[ " ${COMPREPLY[*]} " == *" star*.pba "* && " ${COMPREPLY[*]} " != *starfish* ]] ||
    { echo "FAILED: 'play star*' expanded the *:${COMPREPLY[*]}"; failed=1; }
check "[x].pba" "" play "["
[[ $failed == 0 ]] && echo "completion of $program: all cases offered what they should"
exit $failed
