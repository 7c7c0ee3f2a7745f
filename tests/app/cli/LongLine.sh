#!/bin/bash
# play on a file of one 1 GiB line under a bound on the address space: the line is read where
# it lies and skipped, never copied; with too little room for the file itself, play says that
# memory ran out for that file (exit 2) instead of aborting.
#   LongLine.sh PROGRAM ULIMIT-KIB STATUS ERR-REGEX
set -u
program=$1
limit=$2
expected=$3
pattern=$4
available=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
((available > 3 * 1024 * 1024)) || { echo "needs 3 GiB of memory available"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A sparse file of zero bytes: no line end in 1 GiB, and no disk space taken.
truncate -s 1G "$work/long.pba" || exit 77
(
    ulimit -v "$limit"
    exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" play "$work/long.pba"
) >"$work/out" 2>"$work/err" </dev/null
status=$?
echo "--- exit status $status under ulimit -v $limit; standard error:"
cut -c1-300 "$work/err"
failed=0
[[ $status == "$expected" ]] || { echo "FAILED: exit status $status, expected $expected"; failed=1; }
grep -Eq -- "$pattern" "$work/err" || { echo "FAILED: no line matching $pattern"; failed=1; }
exit $failed
