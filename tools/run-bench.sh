#!/usr/bin/env bash
# Runs every benchmark in a build folder: the Google Benchmark ones, then Load, Save, the pauses,
# each command beside i2c-tools, Online slider events and the Registers watch on an X server,
# and start-up and idle memory, each beside its anchor, cold and warm; ends with one table of
# every goal: the anchor's figures and ours (min / median / max) and the median ratio.
# PCMD_BENCH_ROUNDS sets the cold rounds and PCMD_BENCH_IDLE the idle seconds before each cold
# run (6: long enough for the machine to leave its caches and clocks as a user finds them).
set -euo pipefail
build=${1:?build folder}
here=$(dirname "$0")
export PCMD_BENCH_ROUNDS=${PCMD_BENCH_ROUNDS:-5}
export PCMD_BENCH_IDLE=${PCMD_BENCH_IDLE:-6}
began=$(date +%s)
shopt -s nullglob
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    case $(basename "$b") in
        bench_goals | bench_slider | bench_commands | bench_watch) continue ;;
    esac
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
done

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
goals="$files/goals"
# Goal lines go to the table at the end; everything else is shown as it comes.
keep() { tee -a "$goals" | grep -v '^goal|' || true; }
# A private X server for what needs one: the offscreen platform paints into memory and hides
# what painting costs.
on_x() { xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb "$@"; }
bench="$build/bench/bench_goals"
"$bench" write "$files/1m.pba" 1000000
"$bench" write "$files/5m.pba" 5000000
# A million different lines, for Save of a million items.
"$bench" write "$files/1m-distinct.pba" 1000000 distinct
# The distinct lines in list order, as a file the program saved reads back.
LC_ALL=C sort -u -o "$files/1m-saved.pba" "$files/1m-distinct.pba"

echo "== Load beside sort -u"
"$bench" load "$files/1m.pba" | keep || echo "failed: $bench load $files/1m.pba"
"$bench" load "$files/5m.pba" | keep || echo "failed: $bench load $files/5m.pba"
echo "== Save of a million items beside dd: from a file in random order, and from one in list order"
"$bench" save "$files/1m-distinct.pba" | keep || echo "failed: $bench save $files/1m-distinct.pba"
"$bench" save "$files/1m-saved.pba" | keep || echo "failed: $bench save $files/1m-saved.pba"
echo "== The pause after a message"
"$bench" pauses "$build/app/packet-command-sim" | keep || echo "failed: $bench pauses $build/app/packet-command-sim"
echo "== Each command beside the matching i2c-tools call, on a fake i2c-dev adapter"
"$build/bench/bench_commands" "$build" | keep || echo "failed: $build/bench/bench_commands"
echo "== Online slider events with the bus log open, on an X server, 3 runs"
slider="$files/slider"
for _ in 1 2 3; do
    on_x "$build/bench/bench_slider" 2400 2>/dev/null | tee -a "$slider" | grep -v '^goal|' ||
        echo "failed: $build/bench/bench_slider"
done
# One goal line from the three runs: min / median / max of the events per second. 2400 keys
# (4800 messages, each with its reset) stay within the 10,000 rows the bus log keeps, where the
# run counts them.
rates=$(awk -F'|' '/^goal\|/ {split($4, n, " "); print n[1]}' "$slider" | sort -n | tr '\n' ' ')
if [ -n "$rates" ]; then
    read -r -a r <<<"$rates"
    median=${r[$(((${#r[@]} - 1) / 2))]}
    awk -F'|' -v lo="${r[0]}" -v md="$median" -v hi="${r[${#r[@]} - 1]}" '/^goal\|/ {
        printf "goal|%s|warm|%.0f / %.0f / %.0f events/s|%s|%.2f|%s|%s\n", $2, lo, md, hi, $5,
            md / 1000, $7, (md >= 1000) ? "met" : "NOT MET"; exit}' "$slider" >>"$goals"
fi
echo "== Registers watch CPU, on an X server"
for run in "10 open" "10 full" "100 open" "100 full" "10 closed"; do
    # shellcheck disable=SC2086
    on_x "$build/bench/bench_watch" $run 3 5 2>/dev/null | keep || echo "failed: bench_watch $run"
done
echo "== Python: read_byte_data through the module beside smbus2 on the fake i2c-dev adapter"
python3 "$here/../bench/python_smbus.py" "$build" | keep || echo "failed: bench/python_smbus.py $build"
echo "== Start-up and idle memory beside a dialog with a line of text"
bash "$here/../bench/startup.sh" "$build" "$PCMD_BENCH_ROUNDS" 15 | keep || echo "start-up: a window never mapped"
echo "== Where the idle memory goes, at the windows' mapping and one second later"
bash "$here/../bench/memory-at-start.sh" "$build" || echo "memory: a window never mapped"

echo
echo "== Every goal (ours and the anchor: min / median / max; the ratio: median of the pairs)"
awk -F'|' 'BEGIN {printf "%-66s %-5s %-32s %-32s %7s %-10s %s\n", "goal", "", "ours", "anchor", "ratio", "target", "verdict"}
    /^goal\|/ {printf "%-66s %-5s %-32s %-32s %6.2fx %-10s %s\n", $2, $3, $4, $5, $6, $7, $8}' "$goals"
echo "make bench took $(( ($(date +%s) - began) / 60 )) min $(( ($(date +%s) - began) % 60 )) s"
