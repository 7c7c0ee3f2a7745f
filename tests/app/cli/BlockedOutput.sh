#!/bin/bash
# A stop signal while play's standard output is a pipe that is full and never read: the
# program still ends by that signal, at once, and never hangs in its write.
#   BlockedOutput.sh PROGRAM SIGNAL STATUS FILE
set -u
program=$1
signal=$2
expected=$3
file=$4
set -m
work=$(mktemp -d)
pid=""
cleanup() {
    [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
    exec 3>&-
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/pipe"
# Held open for reading and never read; filled to the brim before the program starts.
exec 3<>"$work/pipe"
timeout 1 cat /dev/zero >"$work/pipe"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" play "$file" \
    >"$work/pipe" 2>"$work/err" </dev/null &
pid=$!
# Blocked in its first write of an outcome line, after its first message.
for ((tries = 0; tries < 500; ++tries)); do
    grep -q pipe_write "/proc/$pid/wchan" 2>/dev/null && break
    sleep 0.01
done
kill -"$signal" "$pid"
for ((tries = 0; tries < 500; ++tries)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
done
failed=0
if kill -0 "$pid" 2>/dev/null; then
    echo "FAILED: still running 5 s after SIG$signal, blocked in: $(cat "/proc/$pid/wchan")"
    failed=1
    kill -KILL "$pid"
fi
wait "$pid"
status=$?
pid=""
[[ $failed == 1 || $status == "$expected" ]] ||
    { echo "FAILED: exit status $status, expected $expected (ended by SIG$signal)"; failed=1; }
grep -q "interrupted while standard output was blocked; the message under way went out whole" \
    "$work/err" || { echo "FAILED: standard error does not say why it stopped"; failed=1; }
echo "--- exit status $status; standard error:"
cat "$work/err"
exit $failed
