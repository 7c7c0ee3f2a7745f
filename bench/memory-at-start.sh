#!/usr/bin/env bash
# Where the memory of a window that has just started goes: each program's resident memory by
# what holds it (each library and program file, the heap, other anonymous memory, thread stacks,
# the X server's shared pixel buffers, each font file), read from /proc/PID/smaps the moment its
# windows mapped and one second later (left idle), beside the dialog with a line of text.
# Columns in MiB; "+" the growth in that second; the last column ours less the anchor's.
# Usage: memory-at-start.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
if [ -z "${PCMD_MEMORY_INNER:-}" ]; then
    PCMD_MEMORY_INNER=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
here=$(dirname "$0")
probe="$build/bench/startup_probe"
main_title="Packet Command  for Velmo3"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
snap() {  # name, probe arguments...
    local name=$1
    shift
    "$probe" --timeout 10 --settle 1000 --mapped-smaps "$out/$name.mapped" \
        --smaps "$out/$name.settled" "$@" >/dev/null
}
# Resident KiB by what each mapping is.
holders() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / {
            path = $6; for (i = 7; i <= NF; ++i) path = path " " $i
            if (path == "") kind = "anonymous"
            else if (path == "[heap]") kind = "heap"
            else if (path ~ /^\[stack/) kind = "main thread stack"
            else if (path ~ /^\[/) kind = path
            else if (path ~ /SYSV|memfd|\/dev\/shm/) kind = "X shared pixel buffers"
            else { n = split(path, parts, "/"); kind = parts[n]; sub(/\.so[.0-9]*$/, ".so", kind) }
            next
        }
        /^Size:/ { if (kind == "anonymous" && $2 == 8192) kind = "thread stacks"; next }
        /^Rss:/ { rss[kind] += $2 }
        END { for (k in rss) printf "%s\t%d\n", k, rss[k] }' "$1"
}
snap text -- "$build/bench/text_dialog"
snap sim --title "$main_title" --title "Packet Command - bus log" -- "$build/app/packet-command-sim"
"$here/with-fake-i2c.sh" "$build" "$probe" --timeout 10 --settle 1000 \
    --mapped-smaps "$out/real.mapped" --smaps "$out/real.settled" \
    --title "$main_title" -- "$build/app/packet-command" --port i2c-7 >/dev/null
for f in "$out"/*.mapped "$out"/*.settled; do holders "$f" >"$f.kib"; done
printf "%-34s %6s %14s %14s %10s %10s\n" "held by (MiB)" "text" "real at map" "sim at map" \
    "real-text" "sim-text"
awk -F'\t' '
    { split(FILENAME, p, "/"); n = p[length(p)]; sub(/\.kib$/, "", n); kib[$1, n] = $2; seen[$1] = 1 }
    END {
        for (k in seen) {
            t = kib[k, "text.settled"] / 1024
            rm = kib[k, "real.mapped"] / 1024; rs = kib[k, "real.settled"] / 1024
            sm = kib[k, "sim.mapped"] / 1024; ss = kib[k, "sim.settled"] / 1024
            if (rs - t < 0.05 && ss - t < 0.05 && t - rs < 0.05) continue
            # The sort key first (the larger of the two editions growths over the anchor).
            printf "%f\t%-34s %6.2f %7.2f %+6.2f %7.2f %+6.2f %+10.2f %+10.2f\n",
                (rs > ss ? rs : ss) - t, substr(k, 1, 34), t, rm, rs - rm, sm, ss - sm, rs - t, ss - t
        }
    }' "$out"/*.kib | sort -t"$(printf '\t')" -k1,1 -g -r | cut -f2-
for n in text real sim; do
    printf '%s: %.1f MiB at map, %.1f MiB one second later\n' "$n" \
        "$(awk -F'\t' '{s += $2} END {print s / 1024}' "$out/$n.mapped.kib")" \
        "$(awk -F'\t' '{s += $2} END {print s / 1024}' "$out/$n.settled.kib")"
done
echo "(real: packet-command on the fake i2c-dev adapter, its main window; sim: its main window and bus log)"
