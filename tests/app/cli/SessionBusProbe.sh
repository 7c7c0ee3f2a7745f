#!/bin/bash
# Opens the window of PROGRAM on a virtual display, until it is shown and waits for events, with
# a session-bus set-up that would make the D-Bus library run a program; fails when that ran.
#   SessionBusProbe.sh unixexec|autolaunch plain|secure WORKDIR -- PROGRAM [ARGUMENT]...
# unixexec names the probe in DBUS_SESSION_BUS_ADDRESS; autolaunch leaves the address unset and
# puts a probe dbus-launch first on PATH. secure runs a copy of PROGRAM given the raw-I/O file
# capability as user nobody, so the kernel starts it in secure-execution mode as the installed
# binary (needs root and setcap). Exit 77 when the set-up cannot be made here.
set -u
mode=$1 how=$2 base=$3
shift 4

command -v xvfb-run >/dev/null || { echo "SKIPPED: no xvfb-run"; exit 77; }
command -v xwininfo >/dev/null || { echo "SKIPPED: no xwininfo (x11-utils)"; exit 77; }
mkdir -p "$base"
# A secure run is user nobody's, which cannot reach into a build tree below a private folder:
# its work folder goes into the shared /tmp.
if [[ $how == secure ]]; then
    work=$(mktemp -d /tmp/pcmd-probe.XXXXXX)
else
    work=$(mktemp -d "$base/probe.XXXXXX")
fi
trap 'rm -rf "$work"' EXIT
cat >"$work/probe" <<EOF
#!/bin/sh
echo "\$0 \$*" >>"$work/ran"
EOF
chmod 755 "$work/probe"

program=$1
shift
as_user=()
if [[ $how == secure ]]; then
    [[ $(id -u) -eq 0 ]] || { echo "SKIPPED: only root can give a copy a capability"; exit 77; }
    command -v setcap >/dev/null && command -v setpriv >/dev/null ||
        { echo "SKIPPED: no setcap or setpriv"; exit 77; }
    # The copy and its window library as installed (PROBE_WINDOW_DIR relative to the program's
    # folder), in folders only root may change, so that secure execution trusts the library;
    # the build tree may be out of user nobody's reach.
    install=$(mktemp -d /tmp/pcmd-install.XXXXXX)
    trap 'rm -rf "$work" "$install"' EXIT
    chmod 755 "$install"
    mkdir -p "$install/bin"
    if [[ -n ${PROBE_WINDOW_LIBRARY:-} ]]; then
        mkdir -p "$install/bin/${PROBE_WINDOW_DIR:?}"
        cp "$PROBE_WINDOW_LIBRARY" "$install/bin/$PROBE_WINDOW_DIR/"
    fi
    cp "$program" "$install/bin/program"
    setcap cap_sys_rawio+ep "$install/bin/program" ||
        { echo "SKIPPED: this file system cannot hold file capabilities"; exit 77; }
    program=$install/bin/program
    chmod 777 "$work"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    "${as_user[@]}" test -w "$work" -a -x "$program" ||
        { echo "SKIPPED: user nobody cannot reach $work"; exit 77; }
fi

environment=(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR)
if [[ $mode == unixexec ]]; then
    environment+=("DBUS_SESSION_BUS_ADDRESS=unixexec:path=$work/probe")
else
    ln -s probe "$work/dbus-launch"
    environment+=(-u DBUS_SESSION_BUS_ADDRESS "PATH=$work:$PATH")
fi

# The window connects to the session bus while it starts, before it waits for events: the run
# is over once a window of the program is viewable on the virtual display and the
# program's main thread waits in its event loop (read from out here, as a secure-execution
# process's /proc is root's only, like its auxiliary vector). The polls give up after a minute.
run_once() {
rm -f "$work/pid" "$work/shown" "$work/done" "$work/auxv" "$work/err"
# Server numbers from a random start: other virtual displays come and go on a shared machine.
"${as_user[@]}" "${environment[@]}" xvfb-run -a -n $((100 + RANDOM % 20000)) \
    -s "-screen 0 1280x1024x24" bash -c '
    work=$1
    shift
    "$@" </dev/null >/dev/null 2>"$work/err" &
    pid=$!
    echo "$pid" >"$work/pid"
    # A top-level window of the program (by the process id it carries) that is viewable.
    shown() {
        local id
        for id in $(xwininfo -root -children 2>/dev/null | awk "/^ +0x/ { print \$1 }"); do
            xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" &&
                xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && return 0
        done
        return 1
    }
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        shown && { touch "$work/shown"; break; }
        sleep 0.1
    done
    for _ in $(seq 600); do
        [[ -e $work/done ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 0' probe "$work" "$program" "$@" &
runner=$!
pid=
for _ in $(seq 600); do
    pid=$(cat "$work/pid" 2>/dev/null)
    [[ -n $pid ]] && break
    sleep 0.1
done
# Waiting in the event loop: twice in a row, so that one wait for a reply does not count.
waiting=0
for _ in $(seq 600); do
    [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || break
    if [[ -e $work/shown && $(cat "/proc/$pid/wchan" 2>/dev/null) == *poll* ]]; then
        waiting=$((waiting + 1))
        ((waiting == 2)) && break
    else
        waiting=0
    fi
    sleep 0.1
done
if ((waiting == 2)); then
    od -An -t u8 -w16 -v "/proc/$pid/auxv" >"$work/auxv" 2>/dev/null
fi
touch "$work/done"
wait "$runner"
}

# A program that ended before any window showed, most often because the virtual display went
# away under it, is started again, twice at most.
for attempt in 1 2 3; do
    run_once
    [[ -s $work/auxv || -e $work/shown ]] && break
done

if [[ ! -s $work/auxv ]]; then
    echo "FAILED: $program showed no window waiting for events within a minute"
    cat "$work/err" 2>/dev/null
    exit 1
fi
if [[ $how == secure ]]; then
    # AT_SECURE (23) must be set, or the run proves nothing about secure execution.
    secure=$(awk '$1 == 23 { print $2 }' "$work/auxv" 2>/dev/null)
    if [[ $secure != 1 ]]; then
        echo "SKIPPED: the copy did not run in secure-execution mode (AT_SECURE '$secure')"
        exit 77
    fi
fi
if [[ -e $work/ran ]]; then
    echo "FAILED: the session-bus set-up ran a program: $(cat "$work/ran")"
    exit 1
fi
echo "passed: nothing was run"
exit 0
