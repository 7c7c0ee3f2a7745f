#include "commands/ScriptReport.h"

#include <cstdio>
#include <ctime>

#include "bus/Hex.h"
#include "commands/BusLogRow.h"
#include "core/Printable.h"
#include "files/SafeFile.h"

namespace pcmd {

namespace {

// A step's line of a flash-stream file holds up to about 300 characters: shown whole.
constexpr std::size_t kLongestLine = 4096;

std::string BytesText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += (text.empty() ? "" : " ") + HexDigits(b, 2);
    }
    return text;
}

std::string FileOf(const Script& script, const ScriptPlace& place) {
    return place.file < script.files.size() ? script.files[place.file] : std::string();
}

double Milliseconds(std::chrono::nanoseconds time) {
    return static_cast<double>(time.count()) / 1e6;
}

std::string Seconds(std::chrono::nanoseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(time.count()) / 1e9);
    return text;
}

std::string ExpectedText(const ScriptStep& step) {
    return step.compare ? CompareText(*step.compare) : std::string();
}

}  // namespace

Outcome ScriptStepOutcome(const Script& script, const ScriptStepResult& result) {
    const ScriptStep& step = *result.step;
    const bool echo = step.kind == ScriptStep::Kind::Echo;
    const std::string kind = echo ? "echo" : (result.final ? "step" : "attempt");
    const std::string where = FileOf(script, step.place) + ":" + std::to_string(step.place.line);
    std::string text;
    if (echo) {
        text = Printable(where) + ": " + Printable(result.detail, kLongestLine);
    } else {
        text = Printable(where) + ": " + Printable(step.text, kLongestLine) + "  " +
               (result.passed ? "passed" : "FAILED") +
               (result.final ? "" : " (attempt " + std::to_string(result.attempt) + ", again)") +
               ": " + result.detail;
        char time[32];
        std::snprintf(time, sizeof time, "  %.3f ms", Milliseconds(result.elapsed));
        text += time;
    }
    return {text,
            {{"kind", kind},
             {"file", FileOf(script, step.place)},
             {"line", static_cast<std::int64_t>(step.place.line)},
             {"step", step.text},
             {"written", BytesText(result.written)},
             {"read", BytesText(result.read)},
             {"expected", ExpectedText(step)},
             {"result", std::string(result.passed ? "pass" : "fail")},
             {"detail", result.detail},
             {"bus", result.bus},
             {"duration_ms", Milliseconds(result.elapsed)}}};
}

std::string ScriptSummaryText(const ScriptSummary& summary) {
    return std::to_string(summary.steps) + (summary.steps == 1 ? " step: " : " steps: ") +
           std::to_string(summary.passed) + " passed, " + std::to_string(summary.failed) +
           " failed, " + Seconds(summary.elapsed) + " s" + (summary.stopped ? ", stopped" : "");
}

Outcome ScriptSummaryOutcome(const Script& script, const ScriptSummary& summary) {
    const std::string file = script.files.empty() ? std::string() : script.files.front();
    const std::string text = ScriptSummaryText(summary);
    return {file + ": " + text,
            {{"kind", std::string("summary")},
             {"file", file},
             {"line", OutcomeValue{}},
             {"step", text},
             {"written", std::string()},
             {"read", std::string()},
             {"expected", std::string()},
             {"result", std::string(summary.Passed() ? "pass" : "fail")},
             {"detail", std::string(summary.stopped ? "stopped" : "")},
             {"bus", std::string()},
             {"duration_ms", Milliseconds(summary.elapsed)}}};
}

std::string XmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            case '\'':
                out += "&apos;";
                continue;
            default:
                break;
        }
        // XML 1.0 carries no control characters but tab, CR and LF, and only valid UTF-8.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            out += "\\x" + HexDigits(c, 2);
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool valid = length > 0 && c <= 0xF4 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (!valid) {
            out += "\\x" + HexDigits(c, 2);
            continue;
        }
        out.append(text.substr(i, length));
        i += length - 1;
    }
    return out;
}

void JUnitReport::Add(const ScriptStepResult& result) {
    const ScriptStep& step = *result.step;
    if (!result.final) {
        return;
    }
    const bool check = step.kind == ScriptStep::Kind::Poll || step.compare.has_value();
    if (!check && result.passed) {
        return;
    }
    Case c;
    c.name = "line " + std::to_string(step.place.line) + ": " + step.text;
    c.classname = FileOf(script_, step.place);
    c.seconds = static_cast<double>(result.elapsed.count()) / 1e9;
    if (!result.passed) {
        c.failure = result.detail;
    }
    c.details = "written: " + BytesText(result.written) + "\nread: " + BytesText(result.read) +
                (step.compare ? "\nexpected: " + CompareText(*step.compare) : "") +
                (result.bus.empty() ? "" : "\nbus: " + result.bus) +
                (result.attempt > 1 ? "\nattempts: " + std::to_string(result.attempt) : "");
    cases_.push_back(std::move(c));
}

void JUnitReport::Write(TextOut& out, const ScriptSummary& summary,
                        std::chrono::system_clock::time_point started) const {
    std::size_t failures = 0;
    for (const Case& c : cases_) {
        failures += c.failure ? 1 : 0;
    }
    const std::string name = script_.files.empty() ? "script" : script_.files.front();
    const std::time_t t = std::chrono::system_clock::to_time_t(started);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char timestamp[32];
    std::strftime(timestamp, sizeof timestamp, "%Y-%m-%dT%H:%M:%S", &utc);
    const std::string tests = std::to_string(cases_.size());
    const std::string time = Seconds(summary.elapsed);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"" << XmlEscaped(name) << "\" tests=\"" << tests << "\" failures=\""
        << failures << "\" errors=\"0\" time=\"" << time << "\">\n"
        << "  <testsuite name=\"" << XmlEscaped(name) << "\" tests=\"" << tests << "\" failures=\""
        << failures << "\" errors=\"0\" skipped=\"0\" time=\"" << time << "\" timestamp=\""
        << timestamp << "\">\n";
    for (const Case& c : cases_) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.6f", c.seconds);
        out << "    <testcase name=\"" << XmlEscaped(c.name) << "\" classname=\""
            << XmlEscaped(c.classname) << "\" time=\"" << seconds << "\">\n";
        if (c.failure) {
            out << "      <failure message=\"" << XmlEscaped(*c.failure) << "\" type=\"script\">"
                << XmlEscaped(c.details) << "</failure>\n";
        }
        out << "      <system-out>" << XmlEscaped(c.details) << "</system-out>\n"
            << "    </testcase>\n";
    }
    out << "    <system-out>" << XmlEscaped(ScriptSummaryText(summary)) << "</system-out>\n"
        << "  </testsuite>\n</testsuites>\n";
}

std::optional<std::string> JUnitReportFile(std::string_view value) {
    constexpr std::string_view kPrefix = "junit:";
    if (!value.starts_with(kPrefix) || value.size() == kPrefix.size()) {
        return std::nullopt;
    }
    return std::string(value.substr(kPrefix.size()));
}

namespace {

std::string ScriptName(const RunRequest& request) {
    return request.file == "-" ? "standard input" : request.file;
}

// Every error with its place, then how many there were and that nothing was sent.
int ReportScriptErrors(const Script& script, const std::vector<ScriptError>& errors,
                       const std::string& name, Terminal& terminal) {
    for (const ScriptError& error : errors) {
        terminal.err << terminal.program << ": "
                     << Printable(FormatScriptError(script, error), kLongestLine) << '\n';
    }
    terminal.err << terminal.program << ": " << Printable(name) << ": " << errors.size()
                 << (errors.size() == 1 ? " error" : " errors") << "; nothing was sent\n";
    return kExitBadInput;
}

}  // namespace

std::optional<int> CheckScriptText(const std::string& bytes, const RunRequest& request,
                                   const ScriptFileReader& reader, Terminal& terminal) {
    const std::string name = ScriptName(request);
    const ReadScriptResult read = ReadScript(bytes, name, request.options, reader);
    if (!read.ok()) {
        return ReportScriptErrors(read.script, read.errors, name, terminal);
    }
    return std::nullopt;
}

int RunScriptCommand(BusMaster& master, const std::string& bytes, const RunRequest& request,
                     const ScriptFileReader& reader, ScriptClock& clock, Terminal& terminal) {
    const std::string name = ScriptName(request);
    std::optional<JUnitReport> junit;
    bool outputLost = false;
    const Script* running = nullptr;
    ScriptRequest run;
    run.options = request.options;
    run.keepGoing = request.keepGoing;
    run.dryRun = true;
    run.clock = &clock;
    run.reader = reader;
    // Checked first, so that the errors and notes come before any outcome line.
    ScriptRunReport report = RunScriptText(bytes, name, master, run);
    if (!report.errors.empty()) {
        return ReportScriptErrors(report.script, report.errors, name, terminal);
    }
    for (const Script::Note& note : report.notes) {
        terminal.err << terminal.program << ": "
                     << Printable(FormatScriptError(report.script, {note.place, note.text}))
                     << '\n';
    }
    if (request.dryRun) {
        terminal.err << terminal.program << ": " << Printable(name) << ": "
                     << report.script.StepCount()
                     << " steps checked; nothing was sent (--dry-run)\n";
        return kExitSuccess;
    }
    const Script& script = report.script;
    running = &script;
    if (request.junitFile) {
        junit.emplace(script);
    }
    const auto started = std::chrono::system_clock::now();
    ScriptRunOptions options;
    options.keepGoing = request.keepGoing;
    options.force = request.options.force;
    // --verbose: every row of the bus log as it comes (controller resets too), in the text
    // form; csv and jsonl keep to the steps' own fields.
    if (terminal.verbosity == Verbosity::Verbose && !terminal.outcomes) {
        options.busObserver = [&terminal](const BusReport& report) {
            terminal.out << "  " << FormatReportLine(report) << '\n';
        };
    }
    options.stepDone = [&](const ScriptStepResult& result) {
        WriteOutcome(terminal, ScriptStepOutcome(*running, result));
        outputLost = outputLost || !terminal.out;
        if (junit) {
            junit->Add(result);
        }
    };
    const ScriptSummary summary = RunScript(script, master, clock, options, [&] {
        return outputLost || (terminal.stopRequested && terminal.stopRequested());
    });
    WriteOutcome(terminal, ScriptSummaryOutcome(script, summary));
    if (summary.firstFailure && !request.keepGoing) {
        terminal.err << terminal.program << ": "
                     << Printable(FormatScriptError(
                            script,
                            {*summary.firstFailure, "failed; stopped here (--keep-going goes on)"}))
                     << '\n';
    }
    int status = summary.stopped      ? kExitInterrupted
                 : summary.failed > 0 ? kExitFailure
                                      : kExitSuccess;
    if (outputLost) {
        status = kExitFailure;
    }
    if (junit) {
        TextString xml;
        junit->Write(xml, summary, started);
        const std::string text = xml.str();
        const std::string_view piece(text);
        if (const auto saved = SaveFileBytes(*request.junitFile, {&piece, 1}, SystemSaveCalls());
            !saved) {
            terminal.err << terminal.program << ": --report: " << Printable(saved.error().Message())
                         << '\n';
            status = status == kExitSuccess ? kExitFailure : status;
        }
    }
    return status;
}

}  // namespace pcmd
