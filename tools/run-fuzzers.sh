#!/usr/bin/env bash
# Runs every libFuzzer target in a build folder for a bounded time; fails on the first crash.
set -euo pipefail
build=${1:?build folder}
seconds=${2:-10}
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
    echo "No fuzz targets in $build/fuzz" >&2
    exit 1
fi
for t in "${targets[@]}"; do
    [ -x "$t" ] || continue
    name=$(basename "$t")
    corpus="$build/corpus-$name"
    mkdir -p "$corpus"
    echo "== $name for ${seconds}s"
    "$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/$name-" "$corpus" 2>&1 | tail -n 12
    test "${PIPESTATUS[0]}" -eq 0
done
