#include <algorithm>
#include <charconv>

#include "bus/I2cTransfer.h"
#include "commands/ScriptCommands.h"
#include "commands/ScriptSyntax.h"
#include "packet/PacketFile.h"

// The vendors' forms: flash-stream files and address,value register lists.
namespace pcmd {

namespace script {

namespace {

// A number of a register list: 0x1F or 1Fh in hex, else decimal.
std::optional<std::uint32_t> ListNumber(std::string_view text) {
    text = Trim(text);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
        text.remove_suffix(1);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A line of an address,value register list.
}  // namespace

void ReadFlashStreamLine(ScriptPlace place, std::string_view line, ScriptSink& sink) {
    const std::string_view text = line.substr(0, line.find(';'));
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return;
    }
    place.column = start + 1;
    ScriptStep step;
    step.place = place;
    step.text = std::string(Trim(text));
    const char kind = static_cast<char>(text[start] & ~0x20);
    const std::size_t colon = text.find_first_not_of(" \t", start + 1);
    if ((kind != 'W' && kind != 'C' && kind != 'X') || colon == std::string_view::npos ||
        text[colon] != ':') {
        sink.Error(place,
                   "not a flash-stream row (W: AA RR DD... writes, C: AA RR DD... reads and "
                   "compares, X: N waits N ms, ';' starts a comment)");
        return;
    }
    const std::string_view rest = text.substr(colon + 1);
    if (kind == 'X') {
        const std::string_view number = Trim(rest);
        const auto ms = Decimal(number, 0, 86'400'000);
        if (!ms) {
            place.column =
                colon + 2 +
                (rest.size() - Trim(rest).size() > 0 ? rest.find_first_not_of(" \t") : 0);
            sink.Error(place, "X: \"" + std::string(number) +
                                  "\" is not a wait in milliseconds (a decimal number)");
            return;
        }
        step.kind = ScriptStep::Kind::Wait;
        step.time = std::chrono::milliseconds(*ms);
        sink.Add(std::move(step));
        return;
    }
    // The digits in pairs, blanks anywhere between them.
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> half;
    for (std::size_t k = 0; k < rest.size(); ++k) {
        const char c = rest[k];
        if (c == ' ' || c == '\t') {
            continue;
        }
        if (!IsHexDigit(c)) {
            place.column = colon + 2 + k;
            sink.Error(place,
                       std::string(1, kind) + ": \"" + std::string(1, c) + "\" is not a hex digit");
            return;
        }
        if (half) {
            bytes.push_back(
                static_cast<std::uint8_t>(DigitValue(rest[*half]) * 16 + DigitValue(c)));
            half.reset();
        } else {
            half = k;
        }
    }
    if (half) {
        place.column = colon + 2 + *half;
        sink.Error(place,
                   std::string(1, kind) + ": an odd number of hex digits: each byte is two digits");
        return;
    }
    const std::size_t least = kind == 'W' ? 2 : 3;
    if (bytes.size() < least) {
        place.column = colon + 2;
        sink.Error(place, kind == 'W' ? "W: takes the address, the register and the bytes to write"
                                      : "C: takes the address, the register and the bytes to "
                                        "compare");
        return;
    }
    const std::uint8_t dev = bytes[0];
    if (kind == 'W') {
        step.kind = ScriptStep::Kind::Transfer;
        step.transfer = {dev, {I2cSegment::Write({bytes.begin() + 1, bytes.end()})}};
    } else {
        step.kind = ScriptStep::Kind::Transfer;
        step.compare = ScriptCompare{{bytes.begin() + 2, bytes.end()},
                                     std::vector<std::uint8_t>(bytes.size() - 2, 0xFF)};
        step.transfer = RegisterRead(dev, {bytes[1]}, bytes.size() - 2);
    }
    sink.Add(std::move(step));
}

void RegisterListReader::Line(ScriptPlace place, std::string_view line) {
    const std::string_view text = Trim(line);
    if (text.empty()) {
        return;
    }
    place.column = line.find_first_not_of(kBlanks) + 1;
    ScriptStep step;
    step.place = place;
    step.text = std::string(text);
    if (text.front() == '#') {
        // "# Delay 300 msec": the device needs that long before the next register.
        const std::vector<Token> words = Tokens(text.substr(1));
        if (words.size() >= 2 && Lower(words[0].text) == "delay") {
            const std::string unit = words.size() > 2 ? Lower(words[2].text) : "";
            const auto n = Decimal(words[1].text, 0, 86'400'000);
            if (n && (unit == "msec" || unit == "ms")) {
                step.kind = ScriptStep::Kind::Wait;
                step.time = std::chrono::milliseconds(*n);
                sink_.Add(std::move(step));
            } else if (n && (unit == "sec" || unit == "s")) {
                step.kind = ScriptStep::Kind::Wait;
                step.time = std::chrono::seconds(*n);
                sink_.Add(std::move(step));
            } else {
                sink_.Error(place, "a Delay comment says \"Delay N msec\"");
            }
        }
        return;
    }
    const bool wasFirst = first_;
    first_ = false;
    const std::size_t comma = text.find(',');
    const auto address =
        comma == std::string_view::npos ? std::nullopt : ListNumber(text.substr(0, comma));
    const std::string_view valueText =
        comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const auto value = ListNumber(valueText.substr(0, valueText.find(',')));
    if (!address || !value) {
        if (wasFirst && std::any_of(text.begin(), text.end(), [](char c) {
                return (c | 0x20) >= 'g' && (c | 0x20) <= 'z';
            })) {
            return;  // the header row: "Address,Data"
        }
        if (address && !value) {
            place.column += comma + 1;
        }
        sink_.Error(place, "not a register line: address,value (such as 0x0B24,0xC0 or 12,08h)");
        return;
    }
    const std::uint32_t reg = *address;
    if (reg > 0xFFFF || *value > 0xFF) {
        if (reg <= 0xFFFF) {
            place.column += comma + 1;
        }
        sink_.Error(place,
                    reg > 0xFFFF ? "register address above 0xFFFF" : "register value above 0xFF");
        return;
    }
    if (!options_.dev) {
        if (!devMissing_) {
            devMissing_ = true;
            sink_.Error(place, "a register list writes to the device given with --dev DEV");
        }
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (reg > 0xFF) {
        bytes.push_back(static_cast<std::uint8_t>(reg >> 8));
    }
    bytes.push_back(static_cast<std::uint8_t>(reg));
    bytes.push_back(static_cast<std::uint8_t>(*value));
    step.kind = ScriptStep::Kind::Transfer;
    step.transfer = {*options_.dev, {I2cSegment::Write(std::move(bytes))}};
    sink_.Add(std::move(step));
}

}  // namespace script

ScriptForm RecogniseScriptForm(std::string_view bytes) {
    ScriptForm form = ScriptForm::Steps;
    bool decided = false;
    ForEachNumberedLine(WithoutByteOrderMark(bytes), [&](std::size_t, std::string_view line) {
        const std::string_view text = script::Trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#') {
            return true;
        }
        const char kind = static_cast<char>(text.front() & ~0x20);
        const std::string_view after = script::Trim(text.substr(1));
        if ((kind == 'W' || kind == 'C' || kind == 'X') && after.starts_with(':')) {
            form = ScriptForm::FlashStream;
        } else if (const std::size_t comma = text.find(',');
                   comma != std::string_view::npos && text.find(' ') > comma &&
                   script::Tokens(text).size() <= 2 && !text.starts_with("echo")) {
            form = ScriptForm::RegisterList;
        }
        decided = true;
        return false;
    });
    (void)decided;
    return form;
}

}  // namespace pcmd
