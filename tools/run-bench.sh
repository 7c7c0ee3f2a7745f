#!/usr/bin/env bash
# Runs every benchmark in a build folder: the Google Benchmark ones, then Load, Save, the pauses,
# Online slider events and start-up, each beside its yardstick, cold and warm; ends with one
# table of every goal. PCMD_BENCH_ROUNDS and PCMD_BENCH_IDLE set the cold rounds and the idle
# seconds before each cold run.
set -euo pipefail
build=${1:?build folder}
here=$(dirname "$0")
export PCMD_BENCH_ROUNDS=${PCMD_BENCH_ROUNDS:-5}
export PCMD_BENCH_IDLE=${PCMD_BENCH_IDLE:-3}
shopt -s nullglob
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    case $(basename "$b") in
        bench_goals | bench_slider) continue ;;
    esac
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
done

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
goals="$files/goals"
# Goal lines go to the table at the end; everything else is shown as it comes.
keep() { tee -a "$goals" | grep -v '^goal|' || true; }
bench="$build/bench/bench_goals"
"$bench" write "$files/1m.pba" 1000000
"$bench" write "$files/5m.pba" 5000000
# The distinct lines in list order, as a file the program saved reads back.
LC_ALL=C sort -u -o "$files/1m-saved.pba" "$files/1m.pba"

echo "== Load beside sort -u"
"$bench" load "$files/1m.pba" | keep || echo "failed: $bench load $files/1m.pba"
"$bench" load "$files/5m.pba" | keep || echo "failed: $bench load $files/5m.pba"
echo "== Save beside dd: the list loaded from a file in random order, and from one in list order"
"$bench" save "$files/1m.pba" | keep || echo "failed: $bench save $files/1m.pba"
"$bench" save "$files/1m-saved.pba" | keep || echo "failed: $bench save $files/1m-saved.pba"
echo "== The pause after a message"
"$bench" pauses "$build/app/packet-command-sim" | keep || echo "failed: $bench pauses $build/app/packet-command-sim"
echo "== Online slider events with the bus log open"
"$build/bench/bench_slider" | keep || echo "failed: $build/bench/bench_slider"
echo "== Python: read_byte_data through the module beside smbus2 on the fake i2c-dev adapter"
python3 "$here/../bench/python_smbus.py" "$build" | keep || echo "failed: bench/python_smbus.py $build"
echo "== Start-up beside a bare dialog"
bash "$here/../bench/startup.sh" "$build" "$PCMD_BENCH_ROUNDS" 15 | keep || echo "start-up: a window never mapped"

echo
echo "== Every goal (medians; ratios taken pair by pair)"
awk -F'|' 'BEGIN {printf "%-58s %-5s %-30s %-18s %7s %-24s %s\n", "goal", "", "ours", "anchor", "ratio", "target", "verdict"}
    /^goal\|/ {printf "%-58s %-5s %-30s %-18s %6.2fx %-24s %s\n", $2, $3, $4, $5, $6, $7, $8}' "$goals"
