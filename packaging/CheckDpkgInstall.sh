#!/bin/bash
# Installs the built .deb with the real dpkg into a scratch root (dpkg --root, maintainer
# scripts run outside a chroot with DPKG_ROOT set, debconf's databases below that root), then
# answers yes, no, purges and installs again, checking the capability, the mode, the overrides
# dpkg keeps and the answer after each step. Only the system's group database is a stand-in,
# kept below the scratch root, so the machine's own groups stay untouched. Needs root (dpkg
# sets owners, setcap gives the capability); exit 77 otherwise.
#   CheckDpkgInstall.sh FOLDER (which holds the one .deb PackagingDebian built)
set -uo pipefail
debs=("$1"/*.deb)
deb=${debs[0]}
[[ $(id -u) -eq 0 ]] || { echo "SKIPPED: only root can install a package, even into a scratch root"; exit 77; }
for tool in dpkg dpkg-statoverride debconf-communicate setcap getcap; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
[[ -r $deb ]] || { echo "FAILED: no package at $deb"; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc" \
    "$root/var/cache/debconf" "$root/stand-ins"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available" "$root/etc/groups"
. "$(dirname "$0")/ScratchDebconf.sh"
scratch_debconf "$root"
stand_in() {
    printf '#!/bin/bash\nset -eu\ngroups=%q\n%s\n' "$root/etc/groups" "$2" >"$root/stand-ins/$1"
    chmod +x "$root/stand-ins/$1"
}
stand_in getent '[ "$1" = group ] && grep -qx "$2" "$groups" && echo "$2:x:999:"'
stand_in addgroup 'echo "${@: -1}" >>"$groups"'
stand_in delgroup 'sed -i "/^${*: -1}\$/d" "$groups"'
export DEBCONF_SYSTEMRC=/etc/debconf.conf DEBIAN_FRONTEND=noninteractive
export PATH=$root/stand-ins:$PATH
program=$root/usr/bin/packet-command
dpkg_in_root() {
    dpkg --root="$root" --force-script-chrootless --force-depends "$@" >"$root/dpkg.log" 2>&1 ||
        { echo "FAILED: dpkg $*:"; cat "$root/dpkg.log"; exit 1; }
}
answer() {
    printf 'SET packet-command/raw-io %s\nFSET packet-command/raw-io seen true\n' "$1" |
        DPKG_ROOT=$root debconf-communicate packet-command >/dev/null
}
state() {
    local caps
    caps=$(getcap "$program" 2>/dev/null | awk '{ print $2 }')
    echo "capability=[${caps}] mode=[$(stat -c '%a %U:%G' "$program" 2>/dev/null)]" \
        "overrides=[$(DPKG_ROOT=$root DPKG_ADMINDIR=$root/var/lib/dpkg dpkg-statoverride --list)]" \
        "groups=[$(cat "$root/etc/groups")]" \
        "answer=[$(echo GET packet-command/raw-io | DPKG_ROOT=$root debconf-communicate packet-command 2>/dev/null)]"
}
failures=0
expect() {  # expect STEP STATE
    local now
    now=$(state)
    if [[ $now != "$2" ]]; then
        echo "FAIL after $1:"; echo "  is       $now"; echo "  expected $2"
        failures=$((failures + 1))
    fi
}

dpkg_in_root -i "$deb"
expect "a first install" "capability=[] mode=[755 root:root] overrides=[] groups=[packet-command] answer=[0 false]"
answer true
dpkg_in_root -i "$deb"
expect "yes, then a reinstall" "capability=[cap_sys_rawio=ep] mode=[755 root:root] overrides=[] groups=[packet-command] answer=[0 true]"
answer false
dpkg_in_root -i "$deb"
expect "no, then a reinstall" "capability=[] mode=[755 root:root] overrides=[] groups=[packet-command] answer=[0 false]"
dpkg_in_root --purge packet-command
expect "purge" "capability=[] mode=[] overrides=[] groups=[] answer=[10 packet-command/raw-io doesn't exist]"
dpkg_in_root -i "$deb"
expect "an install after purge" "capability=[] mode=[755 root:root] overrides=[] groups=[packet-command] answer=[0 false]"
answer true
dpkg_in_root -i "$deb"
dpkg_in_root --purge packet-command
expect "yes, then purge" "capability=[] mode=[] overrides=[] groups=[] answer=[10 packet-command/raw-io doesn't exist]"

[[ $failures -eq 0 ]] && echo "dpkg install, yes, no, purge, install again: every step as expected"
exit "$failures"
