#!/bin/bash
# Runs a copy of PROGRAM given the raw-I/O file capability, as the package installs it, as user
# nobody (in no group packet-command): the capability must be gone before any port is touched,
# and --port raw must say why and what to do instead. Needs root and setcap; exit 77 otherwise.
#   RawIoGroup.sh PROGRAM
set -u
program=$1
[[ $(id -u) -eq 0 ]] || { echo "SKIPPED: only root can give a copy a capability"; exit 77; }
command -v setcap >/dev/null && command -v setpriv >/dev/null ||
    { echo "SKIPPED: no setcap or setpriv"; exit 77; }
work=$(mktemp -d /tmp/pcmd-rawio.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$program" "$work/program"
chmod 755 "$work/program"
setcap cap_sys_rawio+ep "$work/program" ||
    { echo "SKIPPED: this file system cannot hold file capabilities"; exit 77; }
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

failures=0
"${as_nobody[@]}" "$work/program" --port raw send A0 10 55 >"$work/out" 2>"$work/err"
status=$?
for wanted in "raw I/O not permitted: you are not in group packet-command" \
    "ask the administrator" "or use ppdev: join group lp" "No port access: raw I/O not permitted"; do
    if ! grep -qF "$wanted" "$work/err"; then
        echo "FAILED: standard error lacks \"$wanted\":"; cat "$work/err"
        failures=$((failures + 1))
    fi
done
[[ $status -eq 1 ]] || { echo "FAILED: exit status $status, expected 1"; failures=$((failures + 1)); }
if grep -q 'raw I/O at' "$work/err"; then
    echo "FAILED: a user outside the group got raw I/O"; failures=$((failures + 1))
fi
[[ $failures -eq 0 ]] && echo "passed: raw I/O refused outside the group, with what to do instead"
exit "$failures"
