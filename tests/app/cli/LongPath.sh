#!/bin/bash
# play on a file whose path is longer than the kernel takes at once (PATH_MAX, 4096 bytes):
# read as a save would write it.   LongPath.sh PROGRAM PACKET-FILE
set -u
program=$1
source=$2
work=$(mktemp -d)
name=$(printf 'd%.0s' {1..200})
trap 'cd / && rm -rf "$work"' EXIT
path=$work
cd "$work" || exit 1
while ((${#path} <= 4096)); do
    mkdir "$name" && cd "$name" || exit 1
    path+=/$name
done
cp "$source" list.pba
cd "$work" || exit 1
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" play "$path/list.pba" \
    >"$work/out" 2>"$work/err" </dev/null
status=$?
echo "--- exit status $status (path of ${#path} bytes); standard output:"
cat "$work/out"
echo "--- standard error:"
cat "$work/err"
[[ $status == 0 ]] && grep -q "all acknowledged, STOP" "$work/out" || { echo FAILED; exit 1; }
