#!/bin/bash
# scan --quiet's addresses, fed unchanged to read in a shell loop, read every device found.
#   ScanThenRead.sh PROGRAM
set -u
program=$1
export XDG_CONFIG_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
found=$("$program" scan --quiet) || { echo "FAILED: scan --quiet exited $?"; exit 1; }
count=0
for address in $found; do
    [[ $address =~ ^0x[0-9A-F]{2}$ ]] || { echo "FAILED: scan printed '$address'"; exit 1; }
    bytes=$("$program" --quiet read "$address" 00) ||
        { echo "FAILED: read $address 00 exited $?"; exit 1; }
    [[ $bytes =~ ^[0-9A-F]{2}$ ]] || { echo "FAILED: read $address 00 printed '$bytes'"; exit 1; }
    count=$((count + 1))
done
[[ $count -ge 4 ]] || { echo "FAILED: scan found $count devices: $found"; exit 1; }
echo "passed: read $count devices"
