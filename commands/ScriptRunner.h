#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/BusMaster.h"
#include "bus/TransferReport.h"
#include "commands/Script.h"

// Runs a checked script on a bus master, a piece at a time, so that the command line, the
// window and the Python module drive the same steps: a step's transfer (or one attempt, or one
// read of a poll) is one piece, and a wait between pieces is the caller's to make.
namespace pcmd {

// Where the runner takes the time from and how it waits.
class ScriptClock {
  public:
    virtual ~ScriptClock() = default;
    // A monotonic time.
    virtual std::chrono::nanoseconds Now() = 0;
    // Returns once Now() has reached until, never before.
    virtual void WaitUntil(std::chrono::nanoseconds until) = 0;
};

// The monotonic clock: sleeps until just before the time, then spins to it, as the pauses do
// (a wait is never short).
class MonotonicScriptClock final : public ScriptClock {
  public:
    std::chrono::nanoseconds Now() override;
    void WaitUntil(std::chrono::nanoseconds until) override;
};

// What one step (or one attempt of it) did.
struct ScriptStepResult {
    const ScriptStep* step = nullptr;  // valid while the script lives
    std::uint64_t index = 0;           // the n-th step of the run, from 1
    unsigned attempt = 1;              // 1 for the first try
    bool final = true;                 // false for a failed attempt that is tried again
    bool passed = false;
    std::vector<std::uint8_t> written;  // bytes written after the address
    std::vector<std::uint8_t> read;     // bytes read (a poll: the last read)
    std::string detail;                 // what it found: "read 55 66", "expected ..., read ..."
    std::string bus;                    // the bus log's line of its last transfer, if any
    std::chrono::nanoseconds elapsed{0};
};

struct ScriptRunOptions {
    bool keepGoing = false;  // run every step; otherwise stop at the first that fails
    bool force = false;      // write what the safety rules would refuse (already checked)
    // The master's own observer (the bus log): it gets every report of the run, and the master
    // has it again when the run ends.
    BusObserver busObserver;
    // Each step's result as it ends, and each failed attempt that is tried again.
    std::function<void(const ScriptStepResult&)> stepDone;
};

// What a run came to.
struct ScriptSummary {
    std::uint64_t steps = 0;  // steps that ended
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    bool stopped = false;  // stopped before its end (Stop, Ctrl-C)
    std::optional<ScriptPlace> firstFailure;
    std::chrono::nanoseconds elapsed{0};
    bool Passed() const { return failed == 0 && !stopped; }
};

// One run of a script. Advance() does the next piece; when it says Wait, the caller waits until
// the time it gives (or does something else meanwhile) and calls Advance() again.
class ScriptRun {
  public:
    ScriptRun(const Script& script, BusMaster& master, ScriptClock& clock,
              ScriptRunOptions options);
    ~ScriptRun();
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    struct Tick {
        enum class Kind : std::uint8_t { Acted, Wait, Finished };
        Kind kind = Kind::Acted;
        std::chrono::nanoseconds until{0};  // Wait: the time to call again
    };
    Tick Advance();
    // Ends the run before its next piece: a wait under way is cut short, a transfer never is.
    void Stop();
    bool Finished() const { return finished_; }

    const ScriptSummary& Summary() const { return summary_; }
    // Steps the whole run goes through, and the time still known to come (waits, pauses).
    std::uint64_t TotalSteps() const { return total_; }
    std::chrono::nanoseconds KnownTimeLeft() const;
    // The step under way or next; nothing once finished.
    const ScriptStep* Current() const;

  private:
    struct Frame {
        const std::vector<ScriptStep>* steps;
        std::size_t index;
        std::uint64_t left;  // runs of the body still to come after this one
    };
    // Moves to the next step to do (into and out of repeats); false at the end.
    bool Settle();
    void Next();
    // The step's piece: one transfer, a wait's start or end, an echo.
    Tick Act(const ScriptStep& step);
    Tick Transfer(const ScriptStep& step);
    Tick Poll(const ScriptStep& step);
    void End(const ScriptStep& step, ScriptStepResult result);
    void Finish();

    const Script& script_;
    BusMaster& master_;
    ScriptClock& clock_;
    ScriptRunOptions options_;
    std::vector<Frame> frames_;
    ScriptSummary summary_;
    std::uint64_t total_ = 0;
    std::chrono::nanoseconds known_{0};
    std::chrono::nanoseconds knownDone_{0};
    std::chrono::nanoseconds start_{0};
    bool finished_ = false;
    bool stopRequested_ = false;
    // The step under way.
    bool underWay_ = false;
    unsigned attempt_ = 1;
    std::chrono::nanoseconds stepStart_{0};
    std::optional<std::chrono::nanoseconds> waitUntil_;
    std::optional<std::chrono::nanoseconds> deadline_;
    bool capture_ = false;  // a Send under way: its report is taken from the observer
    std::uint64_t reads_ = 0;
    std::optional<TransferReport> last_;
    std::vector<std::uint8_t> lastRead_;
};

// Runs the whole script, waiting as it asks; stopRequested (when set) is asked before every
// piece and while waiting, and ends the run after the piece under way.
ScriptSummary RunScript(const Script& script, BusMaster& master, ScriptClock& clock,
                        const ScriptRunOptions& options,
                        const std::function<bool()>& stopRequested = {});

// What a whole run in one call takes besides the script and the master.
struct ScriptRequest {
    ScriptOptions options;  // --dev, --force, register names
    bool keepGoing = false;
    bool dryRun = false;  // read and check only
    BusObserver busObserver;
    std::function<void(const ScriptStepResult&)> stepDone;
    std::function<bool()> stopRequested;
    ScriptClock* clock = nullptr;  // the monotonic clock when none
    ScriptFileReader reader;       // the file system when none
};

// What a run in one call came to: the script as read, the check's errors (nothing ran when
// there is one), and the run's summary.
struct ScriptRunReport {
    Script script;
    std::vector<ScriptError> errors;
    std::vector<Script::Note> notes;
    bool ran = false;
    ScriptSummary summary;
    bool Passed() const { return errors.empty() && (!ran || summary.Passed()); }
    // Each error as "file:line:column: message".
    std::vector<std::string> ErrorLines() const;
};

// Reads the script's text (name: its path, for includes and messages), checks it whole
// against master, and unless a dry run or an error runs it: the one call the command line, the
// window's callers and the Python module share.
ScriptRunReport RunScriptText(std::string_view text, const std::string& name, BusMaster& master,
                              const ScriptRequest& request);
// The same for the script file at path.
ScriptRunReport RunScriptFile(const std::string& path, BusMaster& master,
                              const ScriptRequest& request);

// The expected bytes as reports show them: "55 66", XX where the mask is 00, and a byte under a
// partial mask with its mask after it ("40/F0").
std::string CompareText(const ScriptCompare& compare);

}  // namespace pcmd
