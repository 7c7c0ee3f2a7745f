/*
 * Quotes a field only when its content needs it, doubling inner quotes: a"b becomes "a""b", while
 * an empty field stays bare.
 */
#include "commands/CsvField.h"

namespace pcmd {

std::string CsvField(const std::string& field) {
    const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        return field;
    }
    std::string out = "\"";
    for (const char c : field) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

}  // namespace pcmd
