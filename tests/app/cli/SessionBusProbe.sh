#!/bin/bash
# Opens the window of PROGRAM on a virtual display for a few seconds with a session-bus set-up
# that would make the D-Bus library run a program, and fails when that program ran.
#   SessionBusProbe.sh unixexec|autolaunch plain|secure WORKDIR -- PROGRAM [ARGUMENT]...
# unixexec names the probe in DBUS_SESSION_BUS_ADDRESS; autolaunch leaves the address unset and
# puts a probe dbus-launch first on PATH. secure runs a copy of PROGRAM given the raw-I/O file
# capability as user nobody, so the kernel starts it in secure-execution mode as the installed
# binary (needs root and setcap). Exit 77 when the set-up cannot be made here.
set -u
mode=$1 how=$2 base=$3
shift 4

command -v xvfb-run >/dev/null || { echo "SKIPPED: no xvfb-run"; exit 77; }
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
    cp "$program" "$work/program"
    setcap cap_sys_rawio+ep "$work/program" ||
        { echo "SKIPPED: this file system cannot hold file capabilities"; exit 77; }
    program=$work/program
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

# The window starts and connects to the session bus within the first second; six are given,
# counted from the program's start, since the virtual display may be slow to come up on a busy
# machine. Its auxiliary vector is read from out here: a secure-execution process's is root's
# only.
"${as_user[@]}" "${environment[@]}" xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$@" </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid" >"'"$work"'/pid"
    sleep 6
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 0' probe "$program" "$@" &
runner=$!
pid=
for _ in $(seq 300); do
    pid=$(cat "$work/pid" 2>/dev/null)
    [[ -n $pid ]] && break
    sleep 0.1
done
sleep 1
[[ -n $pid ]] && od -An -t u8 -w16 -v "/proc/$pid/auxv" >"$work/auxv" 2>/dev/null
wait "$runner"

if [[ ! -s $work/auxv ]]; then
    echo "FAILED: $program did not keep its window open for six seconds"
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
