#!/bin/bash
# Runs the package's debconf config, postinst and postrm the way dpkg does, through install,
# the raw-I/O answer, upgrade, reinstall, reconfiguration, remove and purge, with debconf's
# databases in a scratch folder and stand-ins for the commands that would change the system
# (groups, dpkg-statoverride, setcap, chown, chmod); checks what each step leaves behind.
#   CheckMaintainerScripts.sh DEBIAN_FOLDER
set -euo pipefail
debian=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/pkg" "$work/db" "$work/state"
touch "$work/state/groups" "$work/state/statoverride" "$work/state/log"
# dpkg runs a package's scripts by these names, and debconf finds the templates beside them.
for script in config postinst postrm templates; do
    cp "$debian/$script" "$work/pkg/packet-command.$script"
done

cat >"$work/debconf.conf" <<EOF
Config: configdb
Templates: templatedb

Name: configdb
Driver: File
Filename: $work/db/config.dat

Name: templatedb
Driver: File
Mode: 644
Filename: $work/db/templates.dat
EOF
export HOME=$work DEBCONF_SYSTEMRC=$work/debconf.conf DEBIAN_FRONTEND=noninteractive
export STATE=$work/state PATH=$work/bin:$PATH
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
if [ "$1" = -r ]; then rm -f "$STATE/caps"; else echo "$1" >"$STATE/caps"; fi'
stand_in chown 'echo "chown $*" >>"$STATE/log"'
stand_in chmod 'echo "chmod $*" >>"$STATE/log"'
stand_in dpkg-statoverride 'db=$STATE/statoverride
case $1 in
--list) if [ $# -gt 1 ]; then grep " $2\$" "$db"; else cat "$db"; fi ;;
--update) shift; [ "$1" = --add ] || exit 2; shift
    if grep -q " $4\$" "$db"; then echo "an override for $4 already exists" >&2; exit 2; fi
    echo "$1 $2 $3 $4" >>"$db"; echo "statoverride add $*" >>"$STATE/log" ;;
--remove) grep -q " $2\$" "$db" || exit 1
    sed -i "\\# $2\$#d" "$db"; echo "statoverride remove $2" >>"$STATE/log" ;;
*) exit 2 ;;
esac'

failures=0
check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "FAIL after $step: $1 is \"$3\", expected \"$2\""
        failures=$((failures + 1))
    fi
}
ours="root packet-command 0750 /usr/bin/packet-command"
# What dpkg does to configure the package: the config script, then postinst.
configure() {
    sh "$work/pkg/packet-command.config" configure "${1:-}" </dev/null
    sh "$work/pkg/packet-command.postinst" configure "${1:-}" </dev/null
}
# The administrator's answer, as dpkg-reconfigure would store it for the package.
answer() {
    printf 'SET packet-command/raw-io %s\nFSET packet-command/raw-io seen true\n' "$1" |
        debconf-communicate packet-command >/dev/null
}
stored() { echo GET packet-command/raw-io | debconf-communicate packet-command 2>/dev/null || true; }
expect() {  # expect OVERRIDE CAPABILITY GROUP
    check "the override" "$1" "$(cat "$work/state/statoverride")"
    check "the capability" "$2" "$(cat "$work/state/caps" 2>/dev/null || echo none)"
    check "the group" "$3" "$(cat "$work/state/groups")"
}
caps_given() { grep -c '^setcap cap_sys_rawio+ep /usr/bin/packet-command$' "$work/state/log" || true; }

step="a first install, nothing asked beforehand"
configure
expect "" none packet-command
check "the answer" "0 false" "$(stored)"

step="raw I/O chosen"
answer true
configure 1.02
expect "$ours" cap_sys_rawio+ep packet-command
check "groups added" 1 "$(grep -c '^addgroup --quiet --system packet-command$' "$work/state/log")"

step="an upgrade: the new binary gets the capability again, the override stays once"
rm -f "$work/state/caps"
configure 1.02
expect "$ours" cap_sys_rawio+ep packet-command
check "capabilities given" 2 "$(caps_given)"

step="a reinstall after remove"
sh "$work/pkg/packet-command.postrm" remove
expect "$ours" cap_sys_rawio+ep packet-command
rm -f "$work/state/caps"
configure 1.02
expect "$ours" cap_sys_rawio+ep packet-command

step="reconfigured to no"
answer false
configure 1.02
expect "" none packet-command
check "mode given back" "chown root:root /usr/bin/packet-command|chmod 0755 /usr/bin/packet-command" \
    "$(grep -E '^(chown|chmod) ' "$work/state/log" | paste -sd'|')"

step="an administrator's own override with no"
echo "root root 0700 /usr/bin/packet-command" >"$work/state/statoverride"
configure 1.02
expect "root root 0700 /usr/bin/packet-command" none packet-command
step="an administrator's own override with yes"
answer true
configure 1.02
expect "root root 0700 /usr/bin/packet-command" cap_sys_rawio+ep packet-command
: >"$work/state/statoverride"
configure 1.02

step="purge"
sh "$work/pkg/packet-command.postrm" remove
sh "$work/pkg/packet-command.postrm" purge
check "the override" "" "$(cat "$work/state/statoverride")"
check "the group" "" "$(cat "$work/state/groups")"
check "the answer" "10 packet-command/raw-io doesn't exist" "$(stored)"

step="an install after purge asks again and starts from no"
configure
expect "" none packet-command

[ "$failures" -eq 0 ] && echo "maintainer scripts: every step as expected"
exit "$failures"
