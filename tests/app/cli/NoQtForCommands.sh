#!/bin/bash
# A command never loads Qt: the dynamic loader's own account of every library it maps, for each
# command of PROGRAM; and, to show the account would see it, the window's start does load Qt.
#   NoQtForCommands.sh PROGRAM
set -u
program=$1
failed=0
loaded() {
    LD_DEBUG=libs "$@" 2>&1 >/dev/null </dev/null | grep -oE 'init: [^ ]*libQt6[A-Za-z]*' | sort -u
}
while IFS= read -r line; do
    read -ra words <<<"$line"
    qt=$(loaded "$program" "${words[@]}")
    if [[ -n $qt ]]; then
        echo "FAILED: '$line' loaded Qt: $qt"
        failed=1
    fi
done <<'COMMANDS'
--version
--help
--list-ports
--check
send A0 10 55
read A0 10 -n 2
transfer w A0 10 r 2
scan
dump A0 00 0F
watch A0 00 1 --times 1
--port i2c:0 read A0 10
send 1G
COMMANDS
# The window on the offscreen platform, ended after its start: Qt must show up here.
qt=$(QT_QPA_PLATFORM=offscreen LD_DEBUG=libs timeout 5 "$program" 2>&1 >/dev/null </dev/null |
    grep -oE 'init: [^ ]*libQt6Widgets' | sort -u)
if [[ -z $qt ]]; then
    echo "FAILED: the window's start loaded no Qt, so the account above proves nothing"
    failed=1
fi
[[ $failed -eq 0 ]] && echo "passed: no command loaded Qt"
exit $failed
