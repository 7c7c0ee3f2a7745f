#include "commands/ScriptRunner.h"

#include <algorithm>
#include <thread>
#include <variant>

#include "bus/Hex.h"
#include "commands/BusCommands.h"
#include "commands/BusLog.h"
#include "commands/ScriptCommands.h"

namespace pcmd {

namespace {

// A sleep ends late by up to the scheduler's slack; the rest of a wait is spun.
constexpr std::chrono::nanoseconds kSpinPart = std::chrono::microseconds(200);
// The longest piece of a wait between two questions whether to stop.
constexpr std::chrono::nanoseconds kStopQuestion = std::chrono::milliseconds(20);

std::string BytesText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += HexDigits(b, 2);
    }
    return text;
}

std::vector<std::uint8_t> BytesWritten(const I2cTransfer& transfer) {
    std::vector<std::uint8_t> bytes;
    for (const I2cSegment& s : transfer.segments) {
        if (!s.IsRead()) {
            bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
        }
    }
    return bytes;
}

// The first byte (from 0) that does not match, or nothing.
std::optional<std::size_t> Mismatch(const ScriptCompare& compare,
                                    const std::vector<std::uint8_t>& read) {
    for (std::size_t i = 0; i < compare.expect.size(); ++i) {
        if (i >= read.size() ||
            (read[i] & compare.mask[i]) != (compare.expect[i] & compare.mask[i])) {
            return i;
        }
    }
    return std::nullopt;
}

// What the bus did, in words, when the transfer did not go out whole.
std::string BusWords(const TransferReport& report) {
    return MakeBusLogRow(report, {}).outcome;
}

}  // namespace

std::chrono::nanoseconds MonotonicScriptClock::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void MonotonicScriptClock::WaitUntil(std::chrono::nanoseconds until) {
    const std::chrono::nanoseconds now = Now();
    if (until - now > kSpinPart) {
        std::this_thread::sleep_for(until - now - kSpinPart);
    }
    while (Now() < until) {
    }
}

std::string CompareText(const ScriptCompare& compare) {
    std::string text;
    for (std::size_t i = 0; i < compare.expect.size(); ++i) {
        if (!text.empty()) {
            text += ' ';
        }
        if (compare.mask[i] == 0) {
            text += "XX";
            continue;
        }
        text += HexDigits(compare.expect[i] & compare.mask[i], 2);
        if (compare.mask[i] != 0xFF) {
            text += "/" + HexDigits(compare.mask[i], 2);
        }
    }
    return text;
}

ScriptRun::ScriptRun(const Script& script, BusMaster& master, ScriptClock& clock,
                     ScriptRunOptions options)
    : script_(script),
      master_(master),
      clock_(clock),
      options_(std::move(options)),
      frames_{{&script.steps, 0, 0}},
      total_(script.StepCount()),
      known_(script.KnownTime()) {
    start_ = clock_.Now();
    master_.SetObserver([this](const BusReport& report) {
        if (capture_) {
            if (const auto* t = std::get_if<TransferReport>(&report)) {
                last_ = *t;
            }
        }
        if (options_.busObserver) {
            options_.busObserver(report);
        }
    });
}

ScriptRun::~ScriptRun() {
    master_.SetObserver(options_.busObserver);
}

std::chrono::nanoseconds ScriptRun::KnownTimeLeft() const {
    return std::max(std::chrono::nanoseconds(0), known_ - knownDone_);
}

const ScriptStep* ScriptRun::Current() const {
    if (finished_ || frames_.empty()) {
        return nullptr;
    }
    const Frame& f = frames_.back();
    return f.index < f.steps->size() ? &(*f.steps)[f.index] : nullptr;
}

bool ScriptRun::Settle() {
    while (!frames_.empty()) {
        Frame& f = frames_.back();
        if (f.index >= f.steps->size()) {
            if (f.left > 0) {
                --f.left;
                f.index = 0;
                continue;
            }
            frames_.pop_back();
            if (!frames_.empty()) {
                ++frames_.back().index;
            }
            continue;
        }
        const ScriptStep& step = (*f.steps)[f.index];
        if (step.kind == ScriptStep::Kind::Repeat) {
            if (step.count == 0 || step.body.empty()) {
                ++f.index;
                continue;
            }
            frames_.push_back({&step.body, 0, step.count - 1});
            continue;
        }
        return true;
    }
    return false;
}

void ScriptRun::Stop() {
    stopRequested_ = true;
}

void ScriptRun::Finish() {
    finished_ = true;
    summary_.elapsed = clock_.Now() - start_;
    master_.SetObserver(options_.busObserver);
}

ScriptRun::Tick ScriptRun::Advance() {
    if (finished_) {
        return {Tick::Kind::Finished, {}};
    }
    if (stopRequested_) {
        summary_.stopped = true;
        Finish();
        return {Tick::Kind::Finished, {}};
    }
    if (!underWay_) {
        if (!Settle()) {
            Finish();
            return {Tick::Kind::Finished, {}};
        }
        underWay_ = true;
        attempt_ = 1;
        stepStart_ = clock_.Now();
        waitUntil_.reset();
        deadline_.reset();
        reads_ = 0;
    } else if (waitUntil_ && clock_.Now() < *waitUntil_) {
        return {Tick::Kind::Wait, *waitUntil_};
    }
    const Tick tick = Act(*Current());
    if (!underWay_ && finished_) {
        return {Tick::Kind::Finished, {}};
    }
    return tick;
}

void ScriptRun::End(const ScriptStep& step, ScriptStepResult result) {
    result.step = &step;
    result.attempt = attempt_;
    result.elapsed = clock_.Now() - stepStart_;
    if (!result.passed && attempt_ <= step.retries) {
        // Tried again at once; the failed attempt is reported too.
        result.final = false;
        result.index = summary_.steps + 1;
        if (options_.stepDone) {
            options_.stepDone(result);
        }
        ++attempt_;
        stepStart_ = clock_.Now();
        waitUntil_.reset();
        deadline_.reset();
        reads_ = 0;
        return;
    }
    underWay_ = false;
    ++summary_.steps;
    result.index = summary_.steps;
    (result.passed ? summary_.passed : summary_.failed) += 1;
    if (!result.passed && !summary_.firstFailure) {
        summary_.firstFailure = step.place;
    }
    switch (step.kind) {
        case ScriptStep::Kind::Wait:
            knownDone_ += step.time;
            break;
        case ScriptStep::Kind::Send:
            knownDone_ += std::chrono::milliseconds(kPauseAfterMessageMs);
            break;
        case ScriptStep::Kind::Transfer:
            if (step.transfer.EndsWithWrite()) {
                knownDone_ += std::chrono::milliseconds(kPauseAfterMessageMs);
            }
            break;
        default:
            break;
    }
    if (options_.stepDone) {
        options_.stepDone(result);
    }
    Next();
    if (!result.passed && !options_.keepGoing) {
        Finish();
    }
}

void ScriptRun::Next() {
    ++frames_.back().index;
}

ScriptRun::Tick ScriptRun::Act(const ScriptStep& step) {
    switch (step.kind) {
        case ScriptStep::Kind::Wait: {
            if (!waitUntil_) {
                waitUntil_ = stepStart_ + step.time;
                if (clock_.Now() < *waitUntil_) {
                    return {Tick::Kind::Wait, *waitUntil_};
                }
            }
            ScriptStepResult result;
            result.passed = true;
            result.detail = "waited " + FormatScriptTime(step.time);
            End(step, std::move(result));
            return {Tick::Kind::Acted, {}};
        }
        case ScriptStep::Kind::Echo: {
            ScriptStepResult result;
            result.passed = true;
            result.detail = step.message;
            End(step, std::move(result));
            return {Tick::Kind::Acted, {}};
        }
        case ScriptStep::Kind::Send: {
            last_.reset();
            capture_ = true;
            Send(step.fields, master_,
                 [this](const I2cMessage&, const Hazard&) { return options_.force; });
            capture_ = false;
            ScriptStepResult result;
            if (const auto message = MessageFromFields(step.fields)) {
                result.written = message->bytes;
            }
            if (!last_) {
                result.detail = "nothing was written";
            } else {
                result.passed = FullyAcknowledged(*last_);
                result.detail = result.passed ? "acknowledged" : BusWords(*last_);
                result.bus = FormatReportLine(*last_);
            }
            End(step, std::move(result));
            return {Tick::Kind::Acted, {}};
        }
        case ScriptStep::Kind::Transfer:
            return Transfer(step);
        case ScriptStep::Kind::Poll:
            return Poll(step);
        case ScriptStep::Kind::Repeat:
            break;
    }
    return {Tick::Kind::Acted, {}};
}

ScriptRun::Tick ScriptRun::Transfer(const ScriptStep& step) {
    master_.Prepare();
    const TransferReport report = master_.Transfer(step.transfer, options_.force);
    ScriptStepResult result;
    result.written = BytesWritten(step.transfer);
    result.read = BytesRead(report);
    result.bus = FormatReportLine(report);
    if (!FullyAcknowledged(report)) {
        result.detail = BusWords(report);
    } else if (!step.compare) {
        result.passed = true;
        result.detail = result.read.empty() ? "acknowledged" : "read " + BytesText(result.read);
    } else if (const auto at = Mismatch(*step.compare, result.read)) {
        result.detail = "read " + BytesText(result.read) + ", expected " +
                        CompareText(*step.compare) + " (byte " + std::to_string(*at + 1) +
                        " differs)";
    } else {
        result.passed = true;
        result.detail = "read " + BytesText(result.read) + " as expected";
    }
    End(step, std::move(result));
    return {Tick::Kind::Acted, {}};
}

ScriptRun::Tick ScriptRun::Poll(const ScriptStep& step) {
    if (!deadline_) {
        deadline_ = clock_.Now() + step.time;
        lastRead_.clear();
        last_.reset();
    }
    master_.Prepare();
    const TransferReport report = master_.Transfer(step.transfer, options_.force);
    ++reads_;
    const bool whole = FullyAcknowledged(report);
    if (whole) {
        lastRead_ = BytesRead(report);
    }
    const std::chrono::nanoseconds now = clock_.Now();
    const bool matched = whole && !Mismatch(*step.compare, lastRead_);
    if (matched || now >= *deadline_) {
        ScriptStepResult result;
        result.passed = matched;
        result.written = BytesWritten(step.transfer);
        result.read = lastRead_;
        result.bus = FormatReportLine(report);
        const std::string reads = std::to_string(reads_) + (reads_ == 1 ? " read" : " reads");
        if (matched) {
            result.detail = "read " + BytesText(lastRead_) + " after " + reads;
        } else {
            result.detail =
                "timed out after " + FormatScriptTime(step.time) + " (" + reads + "): last read " +
                (lastRead_.empty() ? "nothing (" + BusWords(report) + ")" : BytesText(lastRead_)) +
                ", wanted " + CompareText(*step.compare);
        }
        End(step, std::move(result));
        return {Tick::Kind::Acted, {}};
    }
    waitUntil_ = std::min(now + step.every, *deadline_);
    return {Tick::Kind::Wait, *waitUntil_};
}

ScriptSummary RunScript(const Script& script, BusMaster& master, ScriptClock& clock,
                        const ScriptRunOptions& options,
                        const std::function<bool()>& stopRequested) {
    ScriptRun run(script, master, clock, options);
    for (;;) {
        if (stopRequested && stopRequested()) {
            run.Stop();
        }
        const ScriptRun::Tick tick = run.Advance();
        if (tick.kind == ScriptRun::Tick::Kind::Finished) {
            break;
        }
        if (tick.kind == ScriptRun::Tick::Kind::Wait) {
            // In pieces, so a stop request ends a long wait.
            while (clock.Now() < tick.until) {
                if (stopRequested && stopRequested()) {
                    break;
                }
                clock.WaitUntil(std::min(tick.until, clock.Now() + kStopQuestion));
            }
        }
    }
    return run.Summary();
}

std::vector<std::string> ScriptRunReport::ErrorLines() const {
    std::vector<std::string> lines;
    for (const ScriptError& error : errors) {
        lines.push_back(FormatScriptError(script, error));
    }
    return lines;
}

namespace {

// Checks a script as read against master and, unless it has errors or this is a dry run, runs
// it: what the text and the file forms share once the script is read.
ScriptRunReport CheckAndRun(ReadScriptResult read, BusMaster& master,
                            const ScriptRequest& request) {
    ScriptRunReport report;
    report.errors = std::move(read.errors);
    if (report.errors.empty()) {
        report.errors = CheckScriptOnBus(read.script, master, request.options);
    }
    report.script = std::move(read.script);
    report.notes = report.script.notes;
    if (!report.errors.empty() || request.dryRun) {
        return report;
    }
    MonotonicScriptClock monotonic;
    ScriptClock& clock = request.clock != nullptr ? *request.clock : monotonic;
    ScriptRunOptions options;
    options.keepGoing = request.keepGoing;
    options.force = request.options.force;
    options.busObserver = request.busObserver;
    options.stepDone = request.stepDone;
    report.ran = true;
    report.summary = RunScript(report.script, master, clock, options, request.stopRequested);
    return report;
}

ScriptFileReader ReaderOf(const ScriptRequest& request) {
    return request.reader ? request.reader : FileSystemScriptReader();
}

}  // namespace

ScriptRunReport RunScriptText(std::string_view text, const std::string& name, BusMaster& master,
                              const ScriptRequest& request) {
    return CheckAndRun(ReadScript(text, name, request.options, ReaderOf(request)), master, request);
}

ScriptRunReport RunScriptFile(const std::string& path, BusMaster& master,
                              const ScriptRequest& request) {
    return CheckAndRun(ReadScriptFile(path, request.options, ReaderOf(request)), master, request);
}

}  // namespace pcmd
