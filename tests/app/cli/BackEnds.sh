#!/bin/bash
# Whether a program holds the real Linux back ends (raw port I/O, ppdev, the port listings and
# diagnostics, the real system calls): BackEnds.sh absent|present PROGRAM.
set -euo pipefail
want=$1
program=$2
found=$(nm -C --defined-only "$program" |
    grep -cE 'pcmd::(RealLinuxSys|SelectPortLibrary|PpdevPortLibrary|RawPortLibrary|ListParallelPorts|DiagnosePort)\b' || true)
if [[ $want == absent && $found -ne 0 ]]; then
    echo "$program holds $found symbols of the real back ends" >&2
    exit 1
fi
if [[ $want == present && $found -eq 0 ]]; then
    echo "$program holds none of the real back ends" >&2
    exit 1
fi
