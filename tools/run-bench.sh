#!/usr/bin/env bash
# Runs every benchmark in a build folder.
set -euo pipefail
build=${1:?build folder}
shopt -s nullglob
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
done
