#!/usr/bin/env bash
# After a test run: how many tests were skipped and why, grouped by reason, from the JUnit
# report CTest wrote (ctest --output-junit FILE). A test counts as skipped when CTest did not
# run it to the end (an exit status 77, a gtest skip); Qt Test functions skipped inside an
# executable that passed are listed too. Prints nothing more than a line when none was skipped.
#   skip-summary.sh JUNIT_FILE
set -euo pipefail
report=$1
[ -r "$report" ] || { echo "skip-summary: no test report at $report" >&2; exit 1; }

awk '
function decode(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&#10;/, " ", text); gsub(/&amp;/, "\\&", text)
    return text
}
function add(reason, name) {
    sub(/^[ \t]+/, "", reason); sub(/[ \t\r]+$/, "", reason)
    if (reason == "") reason = "no reason given"
    if (!(reason in count)) order[++reasons] = reason
    count[reason]++
    if (count[reason] <= 3) names[reason] = names[reason] (count[reason] > 1 ? ", " : "") name
    total++
}
/<testcase / {
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); name = decode(name)
    skipped = ($0 ~ /status="notrun"/); reason = ""; previous = ""; inside = 1
    next
}
inside && /<skipped message="/ && reason == "" {
    message = $0; sub(/.*<skipped message="/, "", message); sub(/".*/, "", message)
    if (message !~ /^SKIP_(RETURN_CODE|REGULAR_EXPRESSION)/) reason = decode(message)
}
inside {
    line = decode($0); sub(/.*<system-out>/, "", line)
    # A script says why in its own words; gtest puts the reason on the line after "Skipped".
    if (skipped && reason == "" && match(line, /SKIPPED: /)) reason = substr(line, RSTART + RLENGTH)
    if (skipped && reason == "" && previous ~ /: Skipped$/) reason = line
    # Qt Test: "SKIP   : Class::function(row) reason".
    if (match(line, /^SKIP   : [^ ]+ /)) add(substr(line, RLENGTH + 1), name ": " substr(line, 10, RLENGTH - 10))
    previous = line
}
/<\/testcase>/ {
    if (skipped) add(reason, name)
    inside = 0; skipped = 0
}
END {
    if (total == 0) { print "Skipped: none"; exit }
    printf "Skipped: %d test%s, by reason:\n", total, (total == 1) ? "" : "s"
    for (i = 1; i <= reasons; i++) {
        r = order[i]
        more = (count[r] > 3) ? ", ..." : ""
        printf "  %4d  %s\n        (%s%s)\n", count[r], r, names[r], more
    }
}' "$report"
