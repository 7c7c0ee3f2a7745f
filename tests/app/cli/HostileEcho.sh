#!/bin/bash
# Text from files and arguments reaches the terminal with its control bytes escaped and cut:
# play's skipped line with an ESC c in a field, and an argument of 100,000 characters.
#   HostileEcho.sh PROGRAM
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work
failed=0
printf 'A0 10 55 \033c XX XX XX XX XX XX XX XX XX XX XX XX  ; reset\r\n' >"$work/hostile.pba"
"$program" play "$work/hostile.pba" >/dev/null 2>"$work/err"
if grep -q $'\033' "$work/err"; then
    echo "FAILED: play echoed an ESC: $(od -c "$work/err" | head -3)"
    failed=1
fi
grep -qF 'field 4 "\x1bc" is neither a hex byte nor XX' "$work/err" ||
    { echo "FAILED: play's message: $(cat -v "$work/err")"; failed=1; }
printf 'send A0 10 \033c\n' >"$work/hostile.txt"
"$program" run "$work/hostile.txt" >/dev/null 2>"$work/err"
if grep -q $'\033' "$work/err" || ! grep -qF 'DATA 1 "\x1bc"' "$work/err"; then
    echo "FAILED: run's message: $(cat -v "$work/err")"
    failed=1
fi
long=$(head -c 100000 /dev/zero | tr '\0' 'A')
"$program" send A0 10 "$long" >/dev/null 2>"$work/err"
status=$?
size=$(wc -c <"$work/err")
[[ $status -eq 2 && $size -lt 1000 ]] ||
    { echo "FAILED: a long argument gave status $status and $size bytes on standard error"; failed=1; }
grep -qF '... (100000 bytes)' "$work/err" ||
    { echo "FAILED: the cut is not marked: $(head -c 400 "$work/err")"; failed=1; }
[[ $failed -eq 0 ]] && echo "passed"
exit $failed
