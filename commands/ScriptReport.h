#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/OutcomeFormat.h"
#include "commands/Script.h"
#include "commands/ScriptCommands.h"
#include "commands/ScriptRunner.h"

// A script's outcomes as the commands write theirs (text, csv, jsonl), its summary, a JUnit XML
// report for a CI system, and the run command of the command line.
namespace pcmd {

// One step's outcome line. Fields: kind ("step", "attempt", "echo"), file, line, step, written,
// read, expected, result ("pass", "fail"), detail, bus, duration_ms.
Outcome ScriptStepOutcome(const Script& script, const ScriptStepResult& result);
// The summary line, with the same fields: kind "summary", step "12 steps: 11 passed, 1 failed".
Outcome ScriptSummaryOutcome(const Script& script, const ScriptSummary& summary);
// "12 steps: 11 passed, 1 failed, 1.250 s" (", stopped" when it was).
std::string ScriptSummaryText(const ScriptSummary& summary);

// A JUnit XML report: one test suite for the script, one test case for each compare, each poll
// and each failing step, named by its line, with the bus's outcome.
class JUnitReport {
  public:
    explicit JUnitReport(const Script& script) : script_(script) {}
    // Takes one step's result (attempts that are tried again are not cases of their own).
    void Add(const ScriptStepResult& result);
    void Write(TextOut& out, const ScriptSummary& summary,
               std::chrono::system_clock::time_point started) const;

  private:
    struct Case {
        std::string name;
        std::string classname;
        double seconds = 0;
        std::optional<std::string> failure;  // the message
        std::string details;                 // the bus outcome, the bytes
    };
    const Script& script_;
    std::vector<Case> cases_;
};

// XML text with &, <, >, " and ' escaped, and bytes XML cannot carry written as \xNN.
std::string XmlEscaped(std::string_view text);

// What "run" is given besides the script.
struct RunRequest {
    std::string file;  // the script; "-" is standard input, read to its end first
    ScriptOptions options;
    bool keepGoing = false;
    bool dryRun = false;
    std::optional<std::string> junitFile;  // --report junit:FILE
};

// "junit:FILE" -> FILE; nothing for any other form.
std::optional<std::string> JUnitReportFile(std::string_view value);

// Exit status of a run ended by the user (Ctrl-C).
inline constexpr int kExitInterrupted = 130;

// What run checks before any port is opened: the script's words, bytes, counts and times, and
// its includes. Every error with file:line:column on err and kExitBadInput; nothing when it
// may go on to the bus.
std::optional<int> CheckScriptText(const std::string& bytes, const RunRequest& request,
                                   const ScriptFileReader& reader, Terminal& terminal);

// run: reads and checks the script whole (every error with file:line:column on err, exit 2, and
// nothing sent), then, unless a dry run, runs it on master: each step's outcome, the summary,
// the JUnit report. 0 when every step passed, 1 when one failed, 130 when stopped.
int RunScriptCommand(BusMaster& master, const std::string& bytes, const RunRequest& request,
                     const ScriptFileReader& reader, ScriptClock& clock, Terminal& terminal);

}  // namespace pcmd
