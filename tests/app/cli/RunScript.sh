#!/bin/bash
# run as a CI system uses it: the JUnit report of a run with a failing compare is valid against
# the schema and names the failing line; Ctrl-C in the middle of a long run ends the program as
# the signal ends it (130) after the step under way, with the summary written.
#   RunScript.sh PROGRAM FOLDER-OF-SCRIPTS SCHEMA
set -u
program=$1
files=$2
schema=$3
set -m
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

"$program" run "$files/wrong-compare.txt" --keep-going --report "junit:$work/report.xml" \
    >"$work/out" 2>"$work/err" </dev/null
status=$?
[[ $status == 1 ]] || fail "exit status $status of the failing run, expected 1"
xmllint --noout --schema "$schema" "$work/report.xml" || fail "the report is not valid"
grep -q 'testcase name="line 3: C: A0 10 55 67"' "$work/report.xml" ||
    fail "the report does not name line 3"
grep -q '<failure message="read 55 66, expected 55 67 (byte 2 differs)"' "$work/report.xml" ||
    fail "the report does not say what was read and expected"

printf 'repeat 100000\n  read A0 00 expect 00\n  wait 1ms\nend\n' >"$work/long.script"
"$program" run "$work/long.script" >"$work/long-out" 2>"$work/long-err" </dev/null &
pid=$!
for ((tries = 0; tries < 1000; ++tries)); do
    [[ $(wc -l <"$work/long-out") -ge 4 ]] && break
    sleep 0.01
done
kill -INT "$pid"
wait "$pid"
status=$?
[[ $status == 130 ]] || fail "exit status $status after Ctrl-C, expected 130"
grep -Eq 'long.script: [0-9]+ steps: [0-9]+ passed, 0 failed, .* s, stopped$' "$work/long-out" ||
    fail "no summary that says the run stopped"
steps=$(grep -c '  passed: ' "$work/long-out")
((steps >= 4 && steps < 200000)) || fail "$steps steps ran, expected some but not all"

echo "--- standard error of the long run:"
cat "$work/long-err"
exit $failed
