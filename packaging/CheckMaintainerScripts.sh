#!/bin/bash
# Runs the package's debconf config, postinst and postrm the way dpkg does, through install,
# the raw-I/O answer, upgrade, an upgrade from the versions that restricted the binary with an
# override, reconfiguration, administrators' own overrides, remove, purge and a new install;
# checks what each step leaves behind. dpkg-statoverride is the real one, working on a scratch
# admin folder and root (DPKG_ADMINDIR, DPKG_ROOT, as dpkg sets them for a script run outside
# a chroot), and the program is a scratch file below that root. debconf's databases are in a
# scratch folder; only the commands that would change the machine itself (the system's groups,
# file capabilities, the owner) are stand-ins that record what they were asked.
#   CheckMaintainerScripts.sh DEBIAN_FOLDER
set -euo pipefail
debian=$1
command -v dpkg-statoverride >/dev/null || { echo "SKIPPED: no dpkg-statoverride"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/pkg" "$work/state" "$work/admin/updates" \
    "$work/root/usr/bin"
touch "$work/state/groups" "$work/state/log" "$work/admin/statoverride"
program=$work/root/usr/bin/packet-command
# dpkg runs a package's scripts by these names, and debconf finds the templates beside them.
for script in config postinst postrm templates; do
    cp "$debian/$script" "$work/pkg/packet-command.$script"
done

# debconf, too, works below DPKG_ROOT: its configuration and databases are the scratch root's.
. "$(dirname "$0")/ScratchDebconf.sh"
scratch_debconf "$work/root"
export HOME=$work DEBCONF_SYSTEMRC=/etc/debconf.conf DEBIAN_FRONTEND=noninteractive
export STATE=$work/state PATH=$work/bin:$PATH
export DPKG_ADMINDIR=$work/admin DPKG_ROOT=$work/root
# What dpkg tells every maintainer script, and the name dpkg-preconfigure gives debconf.
export DPKG_MAINTSCRIPT_PACKAGE=packet-command DEBCONF_PACKAGE=packet-command

stand_in() {
    printf '#!/bin/bash\nset -eu\n%s\n' "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}
stand_in getent '[ "$1" = group ] && grep -qx "$2" "$STATE/groups" && echo "$2:x:999:"'
stand_in addgroup 'echo "addgroup $*" >>"$STATE/log"; echo "${@: -1}" >>"$STATE/groups"'
stand_in delgroup 'echo "delgroup $*" >>"$STATE/log"; sed -i "/^${*: -1}\$/d" "$STATE/groups"'
stand_in setcap 'echo "setcap $*" >>"$STATE/log"
if [ "$1" = -r ]; then rm -f "$STATE/caps"; else echo "$1 $2" >"$STATE/caps"; fi'
stand_in chown 'echo "chown $*" >>"$STATE/log"'

failures=0
check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "FAIL after $step: $1 is \"$3\", expected \"$2\""
        failures=$((failures + 1))
    fi
}
# A new binary, as dpkg unpacks it: root:root 0755, without a capability; an override of the
# administrator's (or of an earlier version) applies its mode at unpack.
unpack() {
    rm -f "$program" "$work/state/caps"
    : >"$program"
    chmod 0755 "$program"
    local override
    override=$(dpkg-statoverride --list /usr/bin/packet-command || true)
    if [ -n "$override" ]; then
        chmod "$(echo "$override" | cut -d' ' -f3)" "$program"
    fi
}
# What dpkg does to configure the package: the config script, then postinst.
configure() {
    sh "$work/pkg/packet-command.config" configure "${1:-}" </dev/null
    sh "$work/pkg/packet-command.postinst" configure "${1:-}" </dev/null 2>"$work/state/told"
}
# The administrator's answer, as dpkg-reconfigure would store it for the package.
answer() {
    printf 'SET packet-command/raw-io %s\nFSET packet-command/raw-io seen true\n' "$1" |
        debconf-communicate packet-command >/dev/null
}
stored() { echo GET packet-command/raw-io | debconf-communicate packet-command 2>/dev/null || true; }
overrides() { dpkg-statoverride --list; }
expect() {  # expect OVERRIDES CAPABILITY MODE GROUPS
    check "the overrides" "$1" "$(overrides)"
    check "the capability" "$2" "$(cat "$work/state/caps" 2>/dev/null || echo none)"
    check "the mode" "$3" "$(stat -c %a "$program")"
    check "the groups" "$4" "$(cat "$work/state/groups")"
}
given="cap_sys_rawio+ep $program"
# Earlier versions made this override with raw I/O on; dpkg lists its mode as 750.
legacy="root packet-command 750 /usr/bin/packet-command"
restore_legacy() {
    echo "$legacy" >"$work/admin/statoverride"
    unpack
}

step="a first install, nothing asked beforehand"
unpack
configure
expect "" none 755 packet-command
check "the answer" "0 false" "$(stored)"

step="raw I/O chosen"
answer true
configure 1.02
expect "" "$given" 755 packet-command
check "groups added" 1 "$(grep -c '^addgroup --quiet --system packet-command$' "$work/state/log")"

step="an upgrade: the new binary gets the capability again and stays runnable by everyone"
unpack
configure 1.02
expect "" "$given" 755 packet-command

step="an upgrade from a version that kept everyone outside the group out, with yes"
restore_legacy
check "the legacy mode" 750 "$(stat -c %a "$program")"
configure 1.01
expect "" "$given" 755 packet-command
check "owner given back" "chown root:root $program" "$(grep '^chown ' "$work/state/log" | tail -1)"

step="an upgrade from such a version, with no"
answer false
restore_legacy
configure 1.01
expect "" none 755 packet-command

step="reconfigured to no after yes"
answer true
configure 1.02
answer false
configure 1.02
expect "" none 755 packet-command

step="an administrator's own override that keeps others out, with yes"
answer true
echo "root root 700 /usr/bin/packet-command" >"$work/admin/statoverride"
unpack
configure 1.02
expect "root root 700 /usr/bin/packet-command" "$given" 700 packet-command

step="an administrator's own override that lets everyone run it, with yes"
echo "root staff 4755 /usr/bin/packet-command" >"$work/admin/statoverride"
unpack
configure 1.02
expect "root staff 4755 /usr/bin/packet-command" none 4755 packet-command
check "what the administrator is told" 1 "$(grep -c 'raw port I/O stays off: your override "root staff 4755 /usr/bin/packet-command" lets every user run the program' "$work/state/told")"

step="an administrator's own override with no"
answer false
echo "root root 700 /usr/bin/packet-command" >"$work/admin/statoverride"
unpack
configure 1.02
expect "root root 700 /usr/bin/packet-command" none 700 packet-command

step="purge of a package upgraded from the restricting versions, never configured since"
answer true
restore_legacy
sh "$work/pkg/packet-command.postrm" remove
sh "$work/pkg/packet-command.postrm" purge
check "the overrides" "" "$(overrides)"
check "the groups" "" "$(cat "$work/state/groups")"
check "the answer" "10 packet-command/raw-io doesn't exist" "$(stored)"

step="an install after purge asks again and starts from no"
unpack
configure
expect "" none 755 packet-command

step="reconfigured to yes, then no, then purged"
answer true
configure
answer false
configure
check "the overrides after no" "" "$(overrides)"
sh "$work/pkg/packet-command.postrm" remove
sh "$work/pkg/packet-command.postrm" purge
check "the overrides after purge" "" "$(overrides)"
check "the groups" "" "$(cat "$work/state/groups")"

step="purge while an override of the administrator's names the group"
unpack
configure
echo "root packet-command 2755 /usr/local/bin/probe" >"$work/admin/statoverride"
sh "$work/pkg/packet-command.postrm" purge 2>"$work/state/told"
check "the overrides" "root packet-command 2755 /usr/local/bin/probe" "$(overrides)"
check "the groups" "packet-command" "$(cat "$work/state/groups")"
check "what the administrator is told" "packet-command: group packet-command kept: an override of yours names it" "$(cat "$work/state/told")"

[ "$failures" -eq 0 ] && echo "maintainer scripts: every step as expected"
exit "$failures"
