/*
 * The small readers and error texts that script parsing is built from. Tokens cuts a line into
 * words with their columns, and ByteToken, Decimal and Time turn a word into a value or into
 * nothing, without reporting. The caller then builds the message with the matching NotA function
 * and places it at the word, or through AtEnd when a word is missing.
 */
#include "commands/ScriptSyntax.h"

#include <charconv>

#include "commands/ReadCommands.h"
#include "core/ByteText.h"
#include "core/Printable.h"

namespace pcmd::script {

namespace {

// The longest time a wait or a poll takes.
constexpr std::chrono::nanoseconds kMaxTime = std::chrono::hours(24);

}  // namespace

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::uint8_t DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    // Setting bit 0x20 turns an ASCII capital into its small letter, so B and b both give 11. The
    // caller must have checked the character with IsHexDigit, as others give a meaningless value.
    return static_cast<std::uint8_t>((c | 0x20) - 'a' + 10);
}

std::optional<std::uint8_t> ByteToken(std::string_view text) {
    return ParseByte(text);
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::vector<Token> Tokens(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(kBlanks, at);
        // A # opens a comment only where a word would start; inside a word, as in a#b, it stays
        // part of the word. StepText follows the same rule.
        if (at == std::string_view::npos || line[at] == '#') {
            break;
        }
        const std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
        tokens.push_back({line.substr(at, end - at), at + 1});
        at = end;
    }
    return tokens;
}

std::string_view StepText(std::string_view line) {
    std::size_t at = 0;
    while ((at = line.find('#', at)) != std::string_view::npos) {
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') {
            return Trim(line.substr(0, at));
        }
        ++at;
    }
    return Trim(line);
}

std::string NotAByte(std::string_view name, std::string_view text) {
    return std::string(name) + " \"" + Printable(text) +
           "\" is not a hex byte (one or two hex digits, such as A0)";
}

std::optional<std::uint64_t> Decimal(std::string_view text, std::uint64_t least,
                                     std::uint64_t most) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters such as 12x, which from_chars alone would accept
    // as 12. A number too large for 64 bits comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least ||
        value > most) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::chrono::nanoseconds> Time(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // The unit must follow the digits directly, in either case: 5ms and 5MS are read, "5 ms" is
    // not. Without digits the number is empty and Decimal refuses it.
    const std::optional<std::uint64_t> number = Decimal(text.substr(0, digits), 0, 1'000'000'000);
    if (!number) {
        return std::nullopt;
    }
    const std::string unit = Lower(text.substr(digits));
    std::chrono::nanoseconds time{0};
    const auto n = static_cast<std::int64_t>(*number);
    if (unit == "us") {
        time = std::chrono::microseconds(n);
    } else if (unit == "ms") {
        time = std::chrono::milliseconds(n);
    } else if (unit == "s") {
        time = std::chrono::seconds(n);
    } else if (unit == "min") {
        time = std::chrono::minutes(n);
    } else {
        return std::nullopt;
    }
    if (time > kMaxTime) {
        return std::nullopt;
    }
    return time;
}

std::string NotATime(std::string_view name, std::string_view text) {
    return std::string(name) + " \"" + Printable(text) +
           "\" is not a time (a whole number and us, ms, s or min, such as 5ms; at most 24 h)";
}

std::string NotACount(std::string_view name, std::string_view text) {
    return std::string(name) + " \"" + Printable(text) +
           "\" is not a count (a decimal number from 1 to " +
           std::to_string(kMaxReadArgumentCount) + ")";
}

ScriptPlace AtEnd(ScriptPlace place, std::string_view line) {
    const std::string_view text = StepText(line);
    // The trimmed text is a view into line, so the pointer difference is its offset. Two blanks
    // and then "wait" give 2 + 4 + 1 = 7, the column just after the t. Empty text may not point
    // into line at all, so it is handled first.
    place.column =
        text.empty() ? 1 : static_cast<std::size_t>(text.data() - line.data()) + text.size() + 1;
    return place;
}

}  // namespace pcmd::script
