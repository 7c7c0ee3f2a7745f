#!/bin/bash
# The skip summary of make test, fed JUnit reports as CTest writes them: each way a test says it
# was skipped is counted under its reason, reasons are grouped, and a run without skips says so.
#   SkipSummaryTest.sh SKIP_SUMMARY_SCRIPT
set -u
summary=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # expect NAME REPORT_BODY EXPECTED_OUTPUT
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x">\n%s\n</testsuite>\n' "$2" \
        >"$work/report.xml"
    local got
    got=$(bash "$summary" "$work/report.xml" 2>&1)
    if [[ $got != "$3" ]]; then
        printf 'FAIL %s:\n--- got\n%s\n--- expected\n%s\n' "$1" "$got" "$3"
        failures=$((failures + 1))
    fi
}

passed='	<testcase name="a" classname="a" time="0.1" status="run">
		<system-out>all fine &amp; done
</system-out>
	</testcase>'
script_skip='	<testcase name="probe" classname="probe" time="0.1" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>SKIPPED: only root can give a copy a capability
</system-out>
	</testcase>'
gtest_skip() {
    printf '	<testcase name="%s" classname="%s" time="0.0" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] %s
/src/tests/files/SafeFileTest.cpp:123: Skipped
only root can give a link to another user
[  SKIPPED ] %s (0 ms)
</system-out>
	</testcase>' "$1" "$1" "$1" "$1"
}
qt_skip='	<testcase name="app_tests" classname="app_tests" time="2" status="run">
		<system-out>PASS   : BusLogWindowTest::ShowsRows()
SKIP   : BusLogWindowTest::SavesIntoAPlantedFile() only root can give a file &lt;and&gt; a folder to two other users
   Loc: [/src/tests/app/BusLogWindowTest.cpp(242)]
</system-out>
	</testcase>'

expect "nothing skipped" "$passed" "Skipped: none"
expect "an exit-77 script" "$passed
$script_skip" "Skipped: 1 test, by reason:
     1  only root can give a copy a capability
        (probe)"
expect "gtest skips grouped, a script and a Qt Test function" "$(gtest_skip L.One)
$script_skip
$(gtest_skip L.Two)
$qt_skip
$(gtest_skip L.Three)
$(gtest_skip L.Four)" "Skipped: 6 tests, by reason:
     4  only root can give a link to another user
        (L.One, L.Two, L.Three, ...)
     1  only root can give a copy a capability
        (probe)
     1  only root can give a file <and> a folder to two other users
        (app_tests: BusLogWindowTest::SavesIntoAPlantedFile())"
if bash "$summary" "$work/none.xml" >/dev/null 2>&1; then
    echo "FAIL a missing report is not an error"
    failures=$((failures + 1))
fi
[[ $failures -eq 0 ]] && echo "skip summary: every case as expected"
exit "$failures"
