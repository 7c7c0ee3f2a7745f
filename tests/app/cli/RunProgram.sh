#!/bin/bash
# Runs one program as a script would, without a display, and checks its exit status and what
# it printed. No line of standard error may match a --not-err regex.
#   RunProgram.sh --status N [--out REGEX]... [--err REGEX]... [--not-err REGEX]...
#                 [--out-lines N] [--err-lines N]
#                 [--no-out] [--no-err] [--stdout closed|full|gone] [--stdin FILE] [--width N]
#                 -- PROGRAM [ARGUMENT]...
# Each --out (--err) extended regex must match a line of standard output (error). --stdout
# gives the program a standard output it cannot write: closed, /dev/full, or a pipe whose
# reader is gone, with SIGPIPE ignored as some callers leave it. --stdin gives it FILE as its
# standard input instead of /dev/null. --width: no line of standard output is wider than N.
set -u

status=""
out_patterns=()
err_patterns=()
not_err_patterns=()
out_lines=""
err_lines=""
no_out=0
no_err=0
stdout=""
stdin=/dev/null
width=""
while [[ $# -gt 0 && $1 != -- ]]; do
    case $1 in
        --status) status=$2; shift 2 ;;
        --out) out_patterns+=("$2"); shift 2 ;;
        --err) err_patterns+=("$2"); shift 2 ;;
        --not-err) not_err_patterns+=("$2"); shift 2 ;;
        --out-lines) out_lines=$2; shift 2 ;;
        --err-lines) err_lines=$2; shift 2 ;;
        --no-out) no_out=1; shift ;;
        --no-err) no_err=1; shift ;;
        --stdout) stdout=$2; shift 2 ;;
        --stdin) stdin=$2; shift 2 ;;
        --width) width=$2; shift 2 ;;
        *) echo "RunProgram.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No display of any kind, nothing from the caller's Qt set-up, and no settings of the user's.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM \
        XDG_CONFIG_HOME="$work/config" "$@" \
        2>"$work/err" <"$stdin"
}
case $stdout in
    "") run "$@" >"$work/out" ;;
    closed) run "$@" >&- ;;
    full) run "$@" >/dev/full ;;
    gone)
        # A FIFO opened for writing, whose only reader is then closed: every write fails with
        # EPIPE, at once and without a race.
        mkfifo "$work/pipe"
        exec 3<>"$work/pipe" 4>"$work/pipe" 3<&-
        (trap '' PIPE; run "$@" >&4)
        ;;
    *) echo "RunProgram.sh: --stdout closed, full or gone" >&2; exit 2 ;;
esac
actual=$?
exec 4>&-
touch "$work/out"

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
[[ $actual == "$status" ]] || fail "exit status $actual, expected $status"
for pattern in "${out_patterns[@]+"${out_patterns[@]}"}"; do
    grep -Eq -- "$pattern" "$work/out" || fail "standard output has no line matching: $pattern"
done
for pattern in "${err_patterns[@]+"${err_patterns[@]}"}"; do
    grep -Eq -- "$pattern" "$work/err" || fail "standard error has no line matching: $pattern"
done
for pattern in "${not_err_patterns[@]+"${not_err_patterns[@]}"}"; do
    ! grep -Eq -- "$pattern" "$work/err" || fail "standard error has a line matching: $pattern"
done
if [[ -n $out_lines ]]; then
    lines=$(wc -l <"$work/out")
    [[ $lines == "$out_lines" ]] || fail "$lines lines on standard output, expected $out_lines"
fi
if [[ -n $err_lines ]]; then
    lines=$(wc -l <"$work/err")
    [[ $lines == "$err_lines" ]] || fail "$lines lines on standard error, expected $err_lines"
fi
if [[ -n $width ]]; then
    widest=$(wc -L <"$work/out")
    ((widest <= width)) || fail "a line of standard output is $widest columns wide, more than $width"
fi
[[ $no_out == 0 || ! -s $work/out ]] || fail "standard output is not empty"
[[ $no_err == 0 || ! -s $work/err ]] || fail "standard error is not empty"

echo "\$ $*"
echo "--- exit status $actual; standard output:"
cat "$work/out"
echo "--- standard error:"
cat "$work/err"
exit $failed
