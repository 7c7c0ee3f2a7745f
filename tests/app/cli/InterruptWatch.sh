#!/bin/bash
# Ctrl-C during a watch that would run for ever: it ends after the read under way, as the
# signal ends a program (status 130), and every line it printed is whole.
#   InterruptWatch.sh PROGRAM [ARGUMENT]...
set -u
set -m
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" >"$work/out" 2>"$work/err" </dev/null &
pid=$!
# Interrupted once a change or two has been printed, however slow the machine.
for ((tries = 0; tries < 1000; ++tries)); do
    (($(wc -l <"$work/out") >= 3)) && break
    sleep 0.01
done
kill -INT "$pid"
wait "$pid"
status=$?

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
[[ $status == 130 ]] || fail "exit status $status, expected 130 (ended by SIGINT)"
lines=$(wc -l <"$work/out")
((lines >= 3)) || fail "$lines lines, expected the heading and at least two samples"
[[ -z $(tail -c 1 "$work/out") ]] || fail "the last line is cut short"
bad=$(grep -Evc '^(watching Dev 90 \(0x48\) registers 00-01 every 50 ms|[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}(  0[01]: ([0-9A-F]{2} -> )?[0-9A-F]{2})+)$' "$work/out")
[[ $bad == 0 ]] || fail "$bad lines are neither the heading nor a sample"
echo "--- exit status $status; standard output:"
cat "$work/out"
echo "--- standard error:"
cat "$work/err"
exit $failed
