#include "commands/OutcomeFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "bus/Registers.h"
#include "bus/TransferReport.h"
#include "commands/BusLogRow.h"
#include "commands/CsvField.h"
#include "packet/HexText.h"

namespace pcmd {

namespace {

// The length of the UTF-8 sequence at text[i], or 0 where the bytes there are not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// A JSON string; bytes that are not UTF-8 are taken as Latin-1, as the window shows them.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const std::size_t length = Utf8Length(text, i); length > 0) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

// A number in the C locale's form, whatever the user's locale; nothing for NaN or infinity.
std::optional<std::string> NumberText(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::optional<std::string>(std::string(text, end)) : std::nullopt;
}

std::string JsonValue(const OutcomeValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) {
        return *b ? "true" : "false";
    }
    if (const auto* n = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*n);
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return NumberText(*d).value_or("null");
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        return JsonString(*s);
    }
    return "null";
}

std::string CsvValue(const OutcomeValue& value) {
    if (const auto* b = std::get_if<bool>(&value)) {
        return *b ? "true" : "false";
    }
    if (const auto* n = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*n);
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return NumberText(*d).value_or("");
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        return CsvField(*s);
    }
    return "";
}

}  // namespace

std::optional<OutcomeFormat> ParseOutcomeFormat(std::string_view name) {
    if (name == "text") {
        return OutcomeFormat::Text;
    }
    if (name == "csv") {
        return OutcomeFormat::Csv;
    }
    if (name == "jsonl") {
        return OutcomeFormat::Jsonl;
    }
    return std::nullopt;
}

std::string FormatUtcTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

void OutcomeWriter::Write(const Outcome& outcome, std::chrono::system_clock::time_point time) {
    std::string line;
    switch (format_) {
        case OutcomeFormat::Text:
            line = outcome.text;
            break;
        case OutcomeFormat::Csv: {
            if (columns_.empty()) {
                columns_.push_back("time");
                std::string header = "time";
                for (const OutcomeField& field : outcome.fields) {
                    columns_.push_back(field.name);
                    header += ',' + CsvField(field.name);
                }
                out_ << header << '\n';
            }
            line = FormatUtcTime(time);
            for (std::size_t c = 1; c < columns_.size(); ++c) {
                line += ',';
                for (const OutcomeField& field : outcome.fields) {
                    if (field.name == columns_[c]) {
                        line += CsvValue(field.value);
                        break;
                    }
                }
            }
            break;
        }
        case OutcomeFormat::Jsonl:
            line = "{\"time\":" + JsonString(FormatUtcTime(time));
            for (const OutcomeField& field : outcome.fields) {
                line += ',' + JsonString(field.name) + ':' + JsonValue(field.value);
            }
            line += '}';
            break;
    }
    out_ << line << EndLine;
}

Outcome BusReportOutcome(const BusReport& report) {
    const BusLogRow row = MakeBusLogRow(report, {});
    Outcome outcome;
    outcome.text = FormatReportLine(report);
    OutcomeValue address;
    OutcomeValue code;
    OutcomeValue acknowledged;
    OutcomeValue duration;
    std::optional<std::chrono::nanoseconds> elapsed;
    if (const auto* message = std::get_if<TransferReport>(&report)) {
        address = FormatHex(message->address.value);
        if (message->code) {
            code = std::int64_t{*message->code};
        }
        acknowledged = FullyAcknowledged(*message);
        elapsed = message->elapsed;
    } else if (const auto* reset = std::get_if<ResetReport>(&report)) {
        elapsed = reset->elapsed;
    } else if (const auto* verify = std::get_if<VerifyReport>(&report)) {
        // The device whose registers were read back, as the message row names it.
        address = FormatHex(verify->address & ~kReadBit & 0xFF);
    }
    if (elapsed) {
        duration = std::chrono::duration<double, std::milli>(*elapsed).count();
    }
    outcome.fields = {
        {"kind", row.kind},
        {"source", row.source},
        {"address", address},
        {"bytes", row.bytes},
        {"outcome", row.outcome},
        {"code", code},
        {"acknowledged", acknowledged},
        {"duration_ms", duration},
    };
    return outcome;
}

}  // namespace pcmd
