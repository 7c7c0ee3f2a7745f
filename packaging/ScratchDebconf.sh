# Sourced by the package checks. scratch_debconf ROOT: debconf's configuration below ROOT, with
# its databases in ROOT/var/cache/debconf, so that the package's scripts keep their answers in a
# scratch root and never in the machine's own.
scratch_debconf() {
    mkdir -p "$1/etc" "$1/var/cache/debconf"
    cat >"$1/etc/debconf.conf" <<CONF
Config: configdb
Templates: templatedb

Name: configdb
Driver: File
Filename: /var/cache/debconf/config.dat

Name: templatedb
Driver: File
Mode: 644
Filename: /var/cache/debconf/templates.dat
CONF
}
