#include "packet/PacketLine.h"

#include <algorithm>

namespace pcmd {

namespace {

constexpr std::size_t kTokenLength = 2;
// A token and the space after it.
constexpr std::size_t kTokenStep = kTokenLength + 1;
// A marker is recognised by its first two characters, so a line cut right after them still
// marks its field.
constexpr std::string_view kMarkerStart = kSelectionMarker.substr(0, 2);

// Drops up to n characters from the front of rest.
void Drop(std::string_view& rest, std::size_t n) {
    rest.remove_prefix(std::min(n, rest.size()));
}

}  // namespace

std::string ComposePacketLine(const FieldTexts& fields, std::uint8_t selectedField,
                              std::string_view comment) {
    std::string line;
    line.reserve(kFieldCount * kTokenStep + kSelectionMarker.size() + kCommentSeparator.size() +
                 comment.size());
    for (int k = 1; k <= kFieldCount; ++k) {
        line += fields[FieldIndex(k)];
        line += ' ';
        if (k == selectedField) {
            line += kSelectionMarker;
        }
    }
    line += kCommentSeparator;
    line += comment;
    return line;
}

ParsedPacketLine ParsePacketLine(std::string_view line) {
    ParsedPacketLine parsed;
    std::string_view rest = line;
    for (int k = 1; k <= kFieldCount; ++k) {
        parsed.fields[FieldIndex(k)] = std::string(rest.substr(0, kTokenLength));
        Drop(rest, kTokenStep);
        if (rest.substr(0, kMarkerStart.size()) == kMarkerStart) {
            parsed.markedField = static_cast<std::uint8_t>(k);
            Drop(rest, kSelectionMarker.size());
        }
    }
    Drop(rest, kCommentSeparator.size());
    parsed.comment = std::string(rest);
    return parsed;
}

std::string AddRem(FieldTexts& fields, std::uint8_t selectedField, std::string_view comment) {
    for (std::string& text : fields) {
        if (text.empty()) {
            text = kEmptyFieldToken;
        } else if (text.size() == 1) {
            // "0" in front keeps the byte (ParseHexByte("0" + c) == ParseHexByte(c)) and keeps
            // every later token at the place the split expects it.
            text.insert(text.begin(), '0');
        }
    }
    // A line never holds CR or LF: a pasted line break would split the kept line in two on
    // the next save and load.
    std::string singleLine(comment);
    std::replace_if(
        singleLine.begin(), singleLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return ComposePacketLine(fields, selectedField, singleLine);
}

}  // namespace pcmd
