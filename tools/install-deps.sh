#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when any is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev make pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev libgl-dev qt6-wayland
    fonts-dejavu-core fonts-dejavu-extra
    xvfb xauth libxcb1-dev libfontconfig-dev
    desktop-file-utils appstream shared-mime-info xdg-utils libglib2.0-bin
    dpkg-dev lintian jq locales bash-completion
    libtomlplusplus-dev
    pybind11-dev python3-dev python3-pytest python3-smbus2
    # The scripts' JUnit reports are checked against their schema.
    libxml2-utils
    # The secure start-up and raw-I/O tests give a copy of the program a file capability; the
    # session-bus probes wait until the window is on the virtual display.
    libcap2-bin x11-utils
)

# make bench also times the commands against i2c-tools on the same adapter.
if [ "${1:-}" = bench ]; then
    packages+=(i2c-tools)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "Missing packages (${missing[*]}) and no sudo to install them; install them as root." >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
