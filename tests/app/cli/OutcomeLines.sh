#!/bin/bash
# The outcome lines of one command in a machine format: with jsonl every line is one JSON
# object whose "time" is UTC with its offset; with csv a header row starting "time," and then
# rows that start with such a time and have as many fields as the header.
#   OutcomeLines.sh jsonl|csv LINES -- PROGRAM [ARGUMENT]...
set -u
format=$1
expected_lines=$2
shift 3
command -v jq >/dev/null || { echo "jq is not installed (tools/install-deps.sh)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM "$@" \
    >"$work/out" 2>"$work/err" </dev/null
echo "--- exit status $?; standard output:"
cat "$work/out"
echo "--- standard error:"
cat "$work/err"
time='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\+00:00$'
failed=0
lines=$(wc -l <"$work/out")
[[ $lines == "$expected_lines" ]] || { echo "FAILED: $lines lines, expected $expected_lines"; failed=1; }
case $format in
    jsonl)
        # Each line on its own: two objects on one line, or one spread over two, fail here.
        if ! jq -R -e --arg time "$time" \
            'fromjson | if type == "object" and (.time | test($time)) and has("kind")
                        then true else error("not an outcome object: \(.)") end' \
            "$work/out" >/dev/null; then
            echo "FAILED: a line is not one JSON object with a UTC time and a kind"
            failed=1
        fi
        ;;
    csv)
        # Fields counted by a CSV reader of jq's own: quoted fields may hold commas.
        if ! jq -R -e -s --arg time "$time" '
            def fields: [scan("(?:^|,)(\"(?:[^\"]|\"\")*\"|[^,]*)") | .[0]];
            split("\n") | map(select(length > 0)) as $rows
            | ($rows[0] | fields) as $header
            | ($header[0] == "time") and
              all($rows[1:][]; (fields | length) == ($header | length) and
                               (fields[0] | test($time)))' "$work/out" >/dev/null; then
            echo "FAILED: not a header row and rows of as many fields starting with a UTC time"
            failed=1
        fi
        ;;
esac
exit $failed
