#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "packet/HexText.h"

namespace pcmd {

inline constexpr std::string_view kSelectionMarker = " * ";
inline constexpr std::string_view kCommentSeparator = " ; ";

// Builds a kept message's line: each token and a space, " * " after the selected field's,
// then " ; " and the comment.
std::string ComposePacketLine(const FieldTexts& fields, std::uint8_t selectedField,
                              std::string_view comment);

struct ParsedPacketLine {
    FieldTexts fields;
    std::optional<std::uint8_t> markedField;  // last token followed by a marker, 1..16
    std::string comment;
};

// Splits any text by position back into fields, the marked field and the comment.
ParsedPacketLine ParsePacketLine(std::string_view line);

// "Add Rem" on the field texts: empty fields become "XX" and one-character fields get a
// leading "0" (same byte), so the line splits back into the same texts; line breaks in the
// comment become spaces. Returns the line.
std::string AddRem(FieldTexts& fields, std::uint8_t selectedField, std::string_view comment);

}  // namespace pcmd
