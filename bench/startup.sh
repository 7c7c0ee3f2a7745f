#!/usr/bin/env bash
# Start-up of both editions beside a dialog that shows one line of text in the main window's
# font (the anchor: the price of any window with text) and beside a bare Qt dialog: exec to the
# window mapped, on a private X server, the programs in turn, cold (the machine left idle
# before each run) and warm (back to back), min / median / max printed, ratios taken round by
# round; and the memory each holds one second after its windows mapped, left idle.
# The real edition runs twice: as a user with hardware meets it, on an i2c-dev adapter (the
# fake one of fake_i2c_dev.c, loaded with LD_PRELOAD into the probe and so into the program),
# where the main window is its first window; and without port access, where its Error WinIo
# box comes first.
# Usage: startup.sh BUILD_DIR [COLD_ROUNDS] [WARM_ROUNDS]; PCMD_BENCH_IDLE sets the idle seconds.
set -euo pipefail
build=${1:?build folder}
cold_rounds=${2:-5}
warm_rounds=${3:-15}
idle=${PCMD_BENCH_IDLE:-6}
if [ -z "${PCMD_STARTUP_INNER:-}" ]; then
    PCMD_STARTUP_INNER=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
probe="$build/bench/startup_probe"
main_title="Packet Command  for Velmo3"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
fake_bus=7
fake_sysfs=$(mktemp -d)
trap 'rm -rf "$fake_sysfs"' EXIT
mkdir "$fake_sysfs/i2c-$fake_bus"
echo "bench fake adapter" >"$fake_sysfs/i2c-$fake_bus/name"
fake_adapter=(env "LD_PRELOAD=$(realpath "$build/bench/fake-i2c-dev.so")"
    "PCMD_FAKE_I2C_BUS=$fake_bus" "PCMD_FAKE_I2C_SYSFS=$fake_sysfs")
declare -A samples
measure() {  # name, probe arguments...; the array launch (may be empty) starts the probe
    local name=$1
    shift
    [ "$pause" = 0 ] || sleep "$pause"
    local out tries=0
    # A window that never maps (a lost event on a loaded machine) gets the run once more.
    until out=$("${launch[@]}" "$probe" --timeout 10 --settle 1000 "$@"); do
        ((++tries < 3)) || return 1
    done
    samples[$name]+="$(head -n1 <<<"$out" | cut -d' ' -f1) "
    if [ "$name" = sim ]; then
        samples[sim_second]+="$(sed -n 2p <<<"$out" | cut -d' ' -f1) "
        # Before its window shows, the simulator runs the start's Reset PCF as the real edition
        # does on a parallel port: two 1 ms reset pulses, waited out on the clock. The same run
        # less those 2 ms is what the window itself costs.
        samples[sim_less]+="$(head -n1 <<<"$out" | awk '{printf "%f", $1 - 2}') "
    fi
    samples[${name}_rss]+="$(grep settled_kib <<<"$out" | cut -d' ' -f2) "
}
round() {
    measure bare -- "$build/bench/bare_dialog"
    measure text -- "$build/bench/text_dialog"
    # The simulator's main window first, then its bus log.
    measure sim --title "$main_title" --title "Packet Command - bus log" -- \
        "$build/app/packet-command-sim"
    # Without port access the real edition shows its Error WinIo box first, once the main window
    # is built: timed to the box, and to the main window with the box closed the moment it maps.
    measure real_box -- "$build/app/packet-command"
    measure real --title "$main_title" --close packet-command -- "$build/app/packet-command"
    launch=("${fake_adapter[@]}")
    measure real_i2c --title "$main_title" -- "$build/app/packet-command" --port "i2c-$fake_bus"
    launch=()
}
stats() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g |
    awk '{a[NR]=$1} END {printf "%.2f %.2f %.2f", a[1], a[int((NR+1)/2)], a[NR]}'; }
ratios() { paste -d' ' <(tr ' ' '\n' <<<"$1" | grep -v '^$') <(tr ' ' '\n' <<<"$2" | grep -v '^$') |
    awk '{printf "%f ", $1 / $2}'; }
spread() { awk -v u="$2" '{printf "%.1f / %.1f / %.1f %s", $1, $2, $3, u}' <<<"$1"; }
mib() { tr ' ' '\n' <<<"$1" | grep -v '^$' | awk '{printf "%f ", $1 / 1024}'; }
report() {  # cold|warm rounds
    local when=$1 rounds=$2
    printf '%-36s %23s %23s %27s\n' "exec to window mapped, $when, $rounds rounds" \
        "ms min median max" "/ text min median max" "RSS 1 s after, MiB / text"
    for name in text bare sim sim_less sim_second real_i2c real_box real; do
        local rss_key=${name%_second} label
        rss_key=${rss_key%_less}_rss
        read -r mn md mx <<<"$(stats "${samples[$name]}")"
        read -r rn rd rx <<<"$(stats "$(ratios "${samples[$name]}" "${samples[text]}")")"
        read -r _ rss _ <<<"$(stats "${samples[$rss_key]}")"
        read -r _ rssr _ <<<"$(stats "$(ratios "${samples[$rss_key]}" "${samples[text_rss]}")")"
        case $name in
            text) label="dialog with a line of text (anchor)" ;;
            bare) label="bare QDialog" ;;
            sim) label="packet-command-sim, main window" ;;
            sim_less) label="packet-command-sim less 2 ms reset pulses" ;;
            sim_second) label="packet-command-sim, bus log" ;;
            real_i2c) label="packet-command, i2c-dev, main window" ;;
            real_box) label="packet-command, no port, its box" ;;
            real) label="packet-command, no port, main window" ;;
        esac
        printf '%-36s %7.1f %7.1f %7.1f  %6.2fx %6.2fx %6.2fx %9.1f %6.2fx\n' "$label" \
            "$mn" "$md" "$mx" "$rn" "$rd" "$rx" "$(awk -v r="$rss" 'BEGIN {print r / 1024}')" "$rssr"
        local anchor_ms anchor_rss
        anchor_ms=$(spread "$(stats "${samples[text]}")" "ms")
        anchor_rss=$(spread "$(stats "$(mib "${samples[text_rss]}")")" "MiB")
        case $name in
            sim | sim_less | real_i2c | real_box | real)
                local met
                met=$(awk -v r="$rd" 'BEGIN {print (r <= 1.05) ? "met" : "NOT MET"}')
                printf 'goal|start-up, %s, vs text dialog|%s|%s|%s|%.2f|<= 1.05x|%s\n' "$label" \
                    "$when" "$(spread "$mn $md $mx" ms)" "$anchor_ms" "$rd" "$met"
                ;;
        esac
        case $name in
            bare | sim | real_i2c | real)
                met=$(awk -v r="$rssr" 'BEGIN {print (r <= 1.15) ? "met" : "NOT MET"}')
                [ "$name" = bare ] && met="(for comparison)"
                printf 'goal|idle RSS 1 s after mapping, %s, vs text dialog|%s|%s|%s|%.2f|<= 1.15x|%s\n' \
                    "$label" "$when" "$(spread "$(stats "$(mib "${samples[$rss_key]}")")" MiB)" \
                    "$anchor_rss" "$rssr" "$met"
                ;;
        esac
    done
}
# One warm-up each, so the first run does not pay for the files it reads from disk alone.
launch=()
pause=0
round >/dev/null
samples=()
pause=$idle
for ((r = 0; r < cold_rounds; ++r)); do round; done
report cold "$cold_rounds"
samples=()
pause=0
for ((r = 0; r < warm_rounds; ++r)); do round; done
report warm "$warm_rounds"
