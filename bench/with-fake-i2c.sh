#!/usr/bin/env bash
# Runs a command against the fake i2c-dev adapter (fake_i2c_dev.c): /dev/i2c-N answers with
# register-file slaves, and /sys/class/i2c-dev lists it, for this command only.
#   with-fake-i2c.sh BUILD_DIR COMMAND [ARG]...
# PCMD_FAKE_I2C_BUS (default 7) and PCMD_FAKE_I2C_SLAVES (default 50) pass through.
set -euo pipefail
build=${1:?build folder}
shift
shim=$(realpath "$build/bench/fake-i2c-dev.so")
bus=${PCMD_FAKE_I2C_BUS:-7}
sysfs=$(mktemp -d)
trap 'rm -rf "$sysfs"' EXIT
mkdir "$sysfs/i2c-$bus"
echo "bench fake adapter" >"$sysfs/i2c-$bus/name"
PCMD_FAKE_I2C_BUS=$bus PCMD_FAKE_I2C_SYSFS=$sysfs LD_PRELOAD=$shim${LD_PRELOAD:+:$LD_PRELOAD} "$@"
