#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ScriptStep.h"

// The pieces the readers of a script's forms share: the words of a line, bytes, counts and
// times as scripts write them, and where steps and errors go.
namespace pcmd::script {

inline constexpr std::string_view kBlanks = " \t";
// The most times a repeat runs its body, and a retry tries a step again.
inline constexpr std::uint64_t kMaxRepeat = 1'000'000'000;
inline constexpr unsigned kMaxRetries = 1000;

bool IsHexDigit(char c);
std::uint8_t DigitValue(char c);
// One or two hex digits, as the fields take them.
std::optional<std::uint8_t> ByteToken(std::string_view text);
std::string Lower(std::string_view text);
std::string_view Trim(std::string_view text);

struct Token {
    std::string_view text;
    std::size_t column = 0;  // from 1
};
// The tokens of a line up to its comment: blanks separate them, and a '#' that starts a token
// starts the comment.
std::vector<Token> Tokens(std::string_view line);
// The line's text without its comment and its outer blanks (a view into line).
std::string_view StepText(std::string_view line);
// A decimal number from least to most.
std::optional<std::uint64_t> Decimal(std::string_view text, std::uint64_t least,
                                     std::uint64_t most);
// "5ms", "2s", "250us", "1min": a whole number and its unit, at most 24 hours.
std::optional<std::chrono::nanoseconds> Time(std::string_view text);

std::string NotAByte(std::string_view name, std::string_view text);
std::string NotATime(std::string_view name, std::string_view text);
std::string NotACount(std::string_view name, std::string_view text);

// Where what a file's lines give goes: steps into the block that is open, errors.
class ScriptSink {
  public:
    virtual ~ScriptSink() = default;
    virtual void Add(ScriptStep step) = 0;
    virtual void Error(ScriptPlace place, std::string message) = 0;
    // At the token's column.
    void Error(ScriptPlace place, const Token& token, std::string message) {
        place.column = token.column;
        Error(place, std::move(message));
    }
};
// The place just after the line's last word: for what is missing there.
ScriptPlace AtEnd(ScriptPlace place, std::string_view line);

// A step of the script language after its verb (send, write, transfer, read, poll, wait): fills
// step and gives true, or reports the error to sink and gives false. Nothing when verb is none
// of them.
std::optional<bool> ReadStepWords(std::string_view verb, const ScriptPlace& place,
                                  std::span<const Token> args, std::string_view line,
                                  const ScriptOptions& options, ScriptSink& sink, ScriptStep& step);

// A row of a flash-stream file: "W: AA RR DD..." writes, "C: AA RR DD..." reads as many bytes and
// compares, "X: N" waits N ms; ';' starts a comment.
void ReadFlashStreamLine(ScriptPlace place, std::string_view line, ScriptSink& sink);

// The lines of an address,value register list, one after another.
class RegisterListReader {
  public:
    RegisterListReader(const ScriptOptions& options, ScriptSink& sink)
        : options_(options), sink_(sink) {}
    void Line(ScriptPlace place, std::string_view line);

  private:
    const ScriptOptions& options_;
    ScriptSink& sink_;
    bool first_ = true;
    bool devMissing_ = false;
};

}  // namespace pcmd::script
