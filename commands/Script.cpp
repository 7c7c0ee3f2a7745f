#include "commands/Script.h"

#include "commands/NamedRegisters.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

#include "bus/Hex.h"
#include "commands/BusCommands.h"
#include "commands/ReadCommands.h"
#include "commands/ScriptCommands.h"
#include "commands/ScriptSyntax.h"
#include "core/Printable.h"
#include "files/BoundedRead.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"

namespace pcmd {

namespace {

// The largest script file read, and the deepest include.
constexpr std::size_t kMaxScriptBytes = 64U << 20;
constexpr std::size_t kMaxIncludeDepth = 32;
// The most files one script reads, itself and each include counted: a file included twice in
// each of a chain of files would otherwise be read an exponential number of times.
constexpr std::size_t kMaxScriptFiles = 1000;
using namespace script;

std::size_t Saturating(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

std::uint64_t AddSaturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t CountSteps(const std::vector<ScriptStep>& steps) {
    std::uint64_t n = 0;
    for (const ScriptStep& step : steps) {
        n = AddSaturating(n, step.kind == ScriptStep::Kind::Repeat
                                 ? Saturating(step.count, CountSteps(step.body))
                                 : 1);
    }
    return n;
}

// Nanoseconds, saturating at the largest count.
std::uint64_t KnownNanoseconds(const std::vector<ScriptStep>& steps) {
    constexpr std::uint64_t kPause =
        std::chrono::nanoseconds(std::chrono::milliseconds(kPauseAfterMessageMs)).count();
    std::uint64_t n = 0;
    for (const ScriptStep& step : steps) {
        switch (step.kind) {
            case ScriptStep::Kind::Repeat:
                n = AddSaturating(n, Saturating(step.count, KnownNanoseconds(step.body)));
                break;
            case ScriptStep::Kind::Wait:
                n = AddSaturating(n, static_cast<std::uint64_t>(step.time.count()));
                break;
            case ScriptStep::Kind::Send:
                n = AddSaturating(n, kPause);
                break;
            case ScriptStep::Kind::Transfer:
                n = AddSaturating(n, step.transfer.EndsWithWrite() ? kPause : 0);
                break;
            default:
                break;
        }
    }
    return n;
}

// Reads the files of one script into its steps.
class ScriptReader final : public ScriptSink {
  public:
    ScriptReader(const ScriptOptions& options, const ScriptFileReader& reader,
                 ReadScriptResult& result)
        : options_(options), reader_(reader), result_(result), targets_{&result.script.steps} {}

    void ReadText(std::string_view bytes, const std::string& name, const ScriptPlace& from) {
        const std::string normal = std::filesystem::path(name).lexically_normal().string();
        if (std::find(open_.begin(), open_.end(), normal) != open_.end()) {
            Error(from, "include \"" + name + "\" includes itself (through " + Chain() + ")");
            return;
        }
        if (open_.size() >= kMaxIncludeDepth) {
            Error(from, "include \"" + name + "\": includes nested deeper than " +
                            std::to_string(kMaxIncludeDepth));
            return;
        }
        Script& script = result_.script;
        if (script.files.size() >= kMaxScriptFiles) {
            // Said once: every include after it would say the same.
            if (!tooManyFiles_) {
                tooManyFiles_ = true;
                Error(from, "include \"" + name + "\": more than " +
                                std::to_string(kMaxScriptFiles) + " files read for one script");
            }
            return;
        }
        const std::size_t file = script.files.size();
        script.files.push_back(name);
        const ScriptForm form = RecogniseScriptForm(bytes);
        script.forms.push_back(form);
        open_.push_back(normal);
        const std::size_t depth = targets_.size();
        std::vector<ScriptPlace> repeats;
        RegisterListReader list(options_, *this);
        ForEachNumberedLine(WithoutByteOrderMark(bytes),
                            [&](std::size_t number, std::string_view line) {
                                const ScriptPlace place{file, number, 1};
                                switch (form) {
                                    case ScriptForm::Steps:
                                        StepLine(place, line, name, repeats);
                                        break;
                                    case ScriptForm::FlashStream:
                                        ReadFlashStreamLine(place, line, *this);
                                        break;
                                    case ScriptForm::RegisterList:
                                        list.Line(place, line);
                                        break;
                                }
                                return true;
                            });
        for (const ScriptPlace& repeat : repeats) {
            Error(repeat,
                  "repeat without its end (each repeat ends with a line \"end\" in the "
                  "same file)");
        }
        targets_.resize(depth);
        open_.pop_back();
    }

    void Error(ScriptPlace place, std::string message) override {
        result_.errors.push_back({place, std::move(message)});
    }
    using ScriptSink::Error;
    void Add(ScriptStep step) override { targets_.back()->push_back(std::move(step)); }

  private:
    std::string Chain() const {
        std::string chain;
        for (const std::string& file : open_) {
            chain += (chain.empty() ? "" : " -> ") + file;
        }
        return chain;
    }
    // A line of the script language.
    void StepLine(ScriptPlace place, std::string_view line, const std::string& name,
                  std::vector<ScriptPlace>& repeats) {
        const std::vector<Token> tokens = Tokens(line);
        if (tokens.empty()) {
            return;
        }
        place.column = tokens[0].column;
        const std::string keyword = Lower(tokens[0].text);
        ScriptStep step;
        step.place = place;
        step.text = std::string(StepText(line));
        if (keyword == "end") {
            if (tokens.size() > 1) {
                Error(place, tokens[1], "end takes nothing after it");
            }
            if (repeats.empty()) {
                Error(place, "end without a repeat before it");
                return;
            }
            repeats.pop_back();
            targets_.pop_back();
            return;
        }
        if (keyword == "repeat") {
            if (tokens.size() != 2) {
                Error(tokens.size() < 2 ? AtEnd(place, line)
                                        : ScriptPlace{place.file, place.line, tokens[2].column},
                      "repeat takes one count: repeat N ... end");
                return;
            }
            const auto count = Decimal(tokens[1].text, 0, kMaxRepeat);
            if (!count) {
                Error(place, tokens[1],
                      "repeat count \"" + std::string(tokens[1].text) +
                          "\" is not a number from 0 to " + std::to_string(kMaxRepeat));
            }
            step.kind = ScriptStep::Kind::Repeat;
            step.count = count.value_or(0);
            Add(std::move(step));
            targets_.push_back(&targets_.back()->back().body);
            repeats.push_back(place);
            return;
        }
        if (keyword == "include") {
            const std::string_view text = StepText(line);
            const std::size_t from = tokens[0].column - 1 + tokens[0].text.size();
            const std::size_t to =
                static_cast<std::size_t>(text.data() - line.data()) + text.size();
            const std::string_view rest = Trim(line.substr(from, to > from ? to - from : 0));
            Include(place, tokens, rest, name);
            return;
        }
        if (keyword == "echo") {
            step.kind = ScriptStep::Kind::Echo;
            const std::string_view text = StepText(line);
            const std::size_t after = text.find_first_not_of(kBlanks, tokens[0].text.size());
            step.message = after == std::string_view::npos ? "" : std::string(text.substr(after));
            Add(std::move(step));
            return;
        }
        std::size_t first = 0;
        if (keyword == "retry") {
            if (tokens.size() < 3) {
                Error(AtEnd(place, line),
                      "retry takes a count and the step to try again: retry "
                      "N read ...");
                return;
            }
            const auto retries = Decimal(tokens[1].text, 1, kMaxRetries);
            if (!retries) {
                Error(place, tokens[1],
                      "retry count \"" + std::string(tokens[1].text) +
                          "\" is not a number from 1 to " + std::to_string(kMaxRetries));
                return;
            }
            step.retries = static_cast<unsigned>(*retries);
            first = 2;
        }
        const std::string verb = Lower(tokens[first].text);
        const std::span<const Token> args(tokens.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                          tokens.end());
        place.column = tokens[first].column;
        if (first > 0 && (verb == "wait" || verb == "echo" || verb == "repeat" ||
                          verb == "include" || verb == "end" || verb == "retry")) {
            Error(place,
                  "retry goes before a step that can fail (send, write, transfer, read, "
                  "poll), not before " +
                      verb);
            return;
        }
        const std::optional<bool> parsed =
            ReadStepWords(verb, place, args, line, options_, *this, step);
        if (parsed) {
            if (*parsed) {
                Add(std::move(step));
            }
            return;
        }
        if (first == 0 && PacketLine(place, line)) {
            return;
        }
        Error(place, "\"" + Printable(tokens[first].text) +
                         "\" is not a step (send, write, transfer, read, wait, poll, repeat, "
                         "end, include, retry, echo, or a packet line)");
    }

    // A packet line as "Add Rem" writes it: a Send; one that holds no message is a note.
    bool PacketLine(const ScriptPlace& place, std::string_view line) {
        const ScriptLine packet = ReadScriptLine(place.line, line);
        if (packet.fields) {
            ScriptStep step;
            step.kind = ScriptStep::Kind::Send;
            step.place = place;
            step.text = std::string(line);
            step.fields = *packet.fields;
            Add(std::move(step));
            return true;
        }
        if (packet.problem.starts_with("no message")) {
            result_.script.notes.push_back({place, "skipped, " + packet.problem});
            return true;
        }
        // A line that is only hex bytes and XX was meant as one.
        std::vector<Token> tokens = Tokens(line);
        const auto comment = std::find_if(tokens.begin(), tokens.end(),
                                          [](const Token& t) { return t.text == ";"; });
        tokens.erase(comment, tokens.end());
        const bool bytes =
            !tokens.empty() && std::all_of(tokens.begin(), tokens.end(), [](const Token& t) {
                return ByteToken(t.text) || t.text == kEmptyFieldToken || t.text == "*";
            });
        if (bytes && (line.find(" ; ") != std::string_view::npos || tokens.size() >= kFieldCount)) {
            Error(place, packet.problem);
            return true;
        }
        if (bytes) {
            Error(place, "\"" + Printable(tokens[0].text) +
                             "\" is not a step: a message is \"send DEV ADR DATA...\" (or a "
                             "whole packet line, as \"Add Rem\" writes it)");
            return true;
        }
        return false;
    }

    void Include(const ScriptPlace& place, const std::vector<Token>& tokens, std::string_view rest,
                 const std::string& name) {
        std::string file(rest);
        if (file.size() >= 2 && file.front() == '"' && file.back() == '"') {
            file = file.substr(1, file.size() - 2);
        }
        if (file.empty()) {
            Error(ScriptPlace{place.file, place.line, tokens[0].column + tokens[0].text.size()},
                  "include: FILE missing");
            return;
        }
        ScriptPlace at = place;
        at.column = tokens.size() > 1 ? tokens[1].column : place.column;
        const std::filesystem::path included(file);
        const std::string path = included.is_absolute()
                                     ? file
                                     : (std::filesystem::path(name).parent_path() / included)
                                           .lexically_normal()
                                           .string();
        const Result<std::string> text = reader_(path);
        if (!text) {
            Error(at, "include \"" + file + "\": " + text.error());
            return;
        }
        ReadText(*text, path, at);
    }

    const ScriptOptions& options_;
    const ScriptFileReader& reader_;
    ReadScriptResult& result_;
    std::vector<std::vector<ScriptStep>*> targets_;
    std::vector<std::string> open_;
    bool tooManyFiles_ = false;
};

// Hazards and limits, step by step.
void CheckSteps(const std::vector<ScriptStep>& steps, BusMaster& master,
                const ScriptOptions& options, std::vector<ScriptError>& errors) {
    for (const ScriptStep& step : steps) {
        std::optional<I2cTransfer> transfer;
        std::optional<Hazard> hazard;
        switch (step.kind) {
            case ScriptStep::Kind::Repeat:
                CheckSteps(step.body, master, options, errors);
                continue;
            case ScriptStep::Kind::Send:
                if (const auto message = MessageFromFields(step.fields)) {
                    hazard = master.HazardOf(*message);
                    transfer = I2cTransfer{message->address, {I2cSegment::Write(message->bytes)}};
                }
                break;
            case ScriptStep::Kind::Transfer:
            case ScriptStep::Kind::Poll:
                hazard = master.TransferHazard(step.transfer);
                transfer = step.transfer;
                break;
            default:
                continue;
        }
        if (hazard && !options.force) {
            errors.push_back({step.place, hazard->text + " (written only with --force)"});
        }
        if (transfer) {
            if (const Status carried = master.Carries(*transfer); !carried) {
                errors.push_back({step.place, carried.error()});
            }
        }
    }
}

}  // namespace

std::uint64_t Script::StepCount() const {
    return CountSteps(steps);
}

std::chrono::nanoseconds Script::KnownTime() const {
    const std::uint64_t n = KnownNanoseconds(steps);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max())));
}

std::string FormatScriptError(const Script& script, const ScriptError& error) {
    const std::string file =
        error.place.file < script.files.size() ? script.files[error.place.file] : "script";
    if (error.place.line == 0) {
        return file + ": " + error.message;
    }
    return file + ":" + std::to_string(error.place.line) + ":" +
           std::to_string(error.place.column) + ": " + error.message;
}

ScriptFileReader FileSystemScriptReader() {
    return [](const std::string& path) {
        const FileRead bytes = ReadFileBytes(path, kMaxScriptBytes);
        if (!bytes) {
            return Result<std::string>(Failure{bytes.error().Message()});
        }
        return Result<std::string>(std::string(bytes->View()));
    };
}

ReadScriptResult ReadScript(std::string_view bytes, const std::string& name,
                            const ScriptOptions& options, const ScriptFileReader& reader) {
    ReadScriptResult result;
    // Register names go through the process's register map bindings unless the caller has
    // its own lookup.
    ScriptOptions named = options;
    if (!named.registers) {
        named.registers = NamedRegisterLookup(MapBindings());
    }
    ScriptReader scriptReader(named, reader, result);
    scriptReader.ReadText(bytes, name, {});
    std::stable_sort(result.errors.begin(), result.errors.end(),
                     [](const ScriptError& a, const ScriptError& b) {
                         return std::tie(a.place.file, a.place.line, a.place.column) <
                                std::tie(b.place.file, b.place.line, b.place.column);
                     });
    return result;
}

ReadScriptResult ReadScriptFile(const std::string& path, const ScriptOptions& options,
                                const ScriptFileReader& reader) {
    const Result<std::string> text = reader(path);
    if (!text) {
        ReadScriptResult result;
        result.script.files.push_back(path);
        result.errors.push_back({{0, 0, 0}, text.error()});
        return result;
    }
    return ReadScript(*text, path, options, reader);
}

std::string ScriptFromPacketLines(const std::vector<std::string>& lines) {
    std::string script = "# The kept messages, one send each; add reads, compares and waits.\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const ScriptLine packet = ReadScriptLine(i + 1, line);
        const std::size_t separator = line.find(kCommentSeparator);
        const std::string comment = separator == std::string::npos
                                        ? line
                                        : line.substr(separator + kCommentSeparator.size());
        if (!packet.fields) {
            script += "# " + line + "\n";
            continue;
        }
        std::string step = "send";
        for (const std::string& field : *packet.fields) {
            if (!IsFilled(field)) {
                break;
            }
            step += " " + field;
        }
        script += step + (comment.empty() ? "" : "  # " + comment) + "\n";
    }
    return script;
}

std::vector<ScriptError> CheckScriptOnBus(const Script& script, BusMaster& master,
                                          const ScriptOptions& options) {
    std::vector<ScriptError> errors;
    CheckSteps(script.steps, master, options, errors);
    return errors;
}

}  // namespace pcmd
