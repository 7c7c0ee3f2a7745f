/*
 * Checks the fixed-position text form of a packet in both directions: sixteen two-character fields
 * and a selection marker joined with a comment, then split apart again. AddRem is given a mutable
 * field array and rewrites it while building the line, so tests look at the array after the call
 * as well as at the returned text. ComposePacketLine is fed fields that are already two characters
 * wide. Most checks are round trips, in which ParsePacketLine must return the same fields, marked
 * field number and comment that went in. The last test also passes a line through
 * SplitPacketLines.
 */
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FieldTexts.h"

namespace pcmd {
namespace {

// Each field takes three characters with its trailing space, and the marker " * " takes three more
// after the selected field. With the separator " ; " and "gain" that makes 16 * 3 + 3 + 3 + 4 =
// 58.
constexpr std::string_view kWorkedExample =
    "A0 10 01  * 02 03 XX XX XX XX XX XX XX XX XX XX XX  ; gain";

using test::Fields;

// Distinct two-digit tokens, so a shifted token cannot pass for the right one.
FieldTexts NumberedFields() {
    FieldTexts fields;
    for (int k = 1; k <= kFieldCount; ++k) {
        // Field numbers run from 1 and FieldIndex turns them into array positions, so the texts go
        // from A1 for field 1 to B0 for field 16.
        fields[FieldIndex(k)] = FormatHex(0xA0 + k);
    }
    return fields;
}

TEST(PacketLineTest, WorkedExampleComposesAndSplitsBack) {
    FieldTexts fields = Fields({"A0", "10", "01", "02", "03"});
    const std::string line = AddRem(fields, 3, "gain");
    EXPECT_EQ(line, kWorkedExample);
    EXPECT_EQ(line.size(), 58u);
    // The array starts with five filled fields; the rest must hold "XX" after the call, which
    // shows that AddRem writes its padding back to the caller.
    for (std::size_t k = 5; k < fields.size(); ++k) {
        EXPECT_EQ(fields[k], "XX") << "field " << k + 1;
    }

    const ParsedPacketLine parsed = ParsePacketLine(kWorkedExample);
    EXPECT_EQ(parsed.fields, Fields({"A0", "10", "01", "02", "03", "XX", "XX", "XX", "XX", "XX",
                                     "XX", "XX", "XX", "XX", "XX", "XX"}));
    EXPECT_EQ(parsed.markedField, std::optional<std::uint8_t>(3));
    EXPECT_EQ(parsed.comment, "gain");
}

TEST(PacketLineTest, AllFieldsEmptyGiveTheFiftyFourCharacterLine) {
    FieldTexts fields;
    const std::string line = AddRem(fields, 1, "");
    // The marker and the comment separator are written even with nothing to show, giving 48 + 3 +
    // 3 = 54 characters.
    EXPECT_EQ(line, "XX  * XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX  ; ");
    EXPECT_EQ(line.size(), 54u);
    const ParsedPacketLine parsed = ParsePacketLine(line);
    EXPECT_EQ(parsed.comment, "");
    EXPECT_EQ(parsed.markedField, std::optional<std::uint8_t>(1));
}

TEST(PacketLineTest, LastFieldSelectedEndsWithMarkerThenCommentSeparator) {
    const std::string line = ComposePacketLine(NumberedFields(), 16, "x");
    // With field 16 selected no token follows the marker, so its trailing space meets the leading
    // space of the separator.
    EXPECT_EQ(line.substr(line.size() - 10), "B0  *  ; x");
}

class MarkerPositionTest : public testing::TestWithParam<int> {};

TEST_P(MarkerPositionTest, MarkerFollowsTheSelectedTokenOnly) {
    const int selected = GetParam();
    const FieldTexts fields = NumberedFields();
    const std::string line = ComposePacketLine(fields, static_cast<std::uint8_t>(selected), "c");

    ASSERT_EQ(line.size(), 55u);
    // The first and last asterisk coincide, so there is a single one. This relies on the comment
    // "c" containing none.
    EXPECT_EQ(line.find('*'), line.rfind('*'));
    EXPECT_EQ(line.substr(static_cast<std::size_t>(3 * selected), 3), kSelectionMarker);
    for (int k = 1; k <= kFieldCount; ++k) {
        // Tokens after the marker shift right by its three characters. With field 3 selected,
        // token 3 starts at 6, the marker at 9 and token 4 at 12.
        const auto start = static_cast<std::size_t>(k <= selected ? 3 * (k - 1) : 3 * k);
        EXPECT_EQ(line.substr(start, 2), fields[FieldIndex(k)]) << "token " << k;
    }

    const ParsedPacketLine parsed = ParsePacketLine(line);
    EXPECT_EQ(parsed.fields, fields);
    EXPECT_EQ(parsed.markedField, std::optional<std::uint8_t>(selected));
    EXPECT_EQ(parsed.comment, "c");
}

// The end of Range is exclusive, so the + 1 is needed to include field 16.
INSTANTIATE_TEST_SUITE_P(EverySelectedField, MarkerPositionTest,
                         testing::Range(1, kFieldCount + 1));

// Designated initializers must follow the order of these members, and a case that omits one
// expects its default: no fields, no marker or an empty comment.
struct SplitCase {
    std::string name;
    std::string line;
    // What the split must give.
    FieldTexts fields = {};
    std::optional<std::uint8_t> marked = std::nullopt;
    std::string comment = "";
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay in the
// same namespace as the type.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, TakesWhateverStandsAtEachPosition) {
    const ParsedPacketLine parsed = ParsePacketLine(GetParam().line);
    EXPECT_EQ(parsed.fields, GetParam().fields);
    EXPECT_EQ(parsed.markedField, GetParam().marked);
    EXPECT_EQ(parsed.comment, GetParam().comment);
}

// Splitting goes by byte position, not by meaning: "hello world" yields the pairs at offsets 0, 3,
// 6 and 9 and drops the characters between them. A short token stays short, so "5" is not padded
// here as AddRem would do. The names also become test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitTest,
    testing::Values(
        SplitCase{.name = "Short", .line = "A0 10 02", .fields = Fields({"A0", "10", "02"})},
        SplitCase{.name = "Empty", .line = ""},
        SplitCase{.name = "WithoutMarker",
                  .line = "A0 10 01 02 03 XX XX XX XX XX XX XX XX XX XX XX  ; gain",
                  .fields = Fields({"A0", "10", "01", "02", "03", "XX", "XX", "XX", "XX", "XX",
                                    "XX", "XX", "XX", "XX", "XX", "XX"}),
                  .comment = "gain"},
        SplitCase{.name = "LastOfSeveralMarkersWins",
                  .line = "01 02 03 04 05 06 07 08 09 10  * 11  * 12 13 14 15 16  ; two",
                  .fields = Fields({"01", "02", "03", "04", "05", "06", "07", "08", "09", "10",
                                    "11", "12", "13", "14", "15", "16"}),
                  .marked = 11,
                  .comment = "two"},
        SplitCase{.name = "MarkerCutShortAtTheEnd",
                  .line = "A0  *",
                  .fields = Fields({"A0"}),
                  .marked = 1},
        SplitCase{.name = "OneCharacterToken", .line = "A0 5", .fields = Fields({"A0", "5"})},
        SplitCase{
            .name = "FreeText", .line = "hello world", .fields = Fields({"he", "lo", "wo", "ld"})},
        SplitCase{.name = "BytesAboveAscii",
                  .line = "\xC3\xA9 \xFF\x80",
                  .fields = Fields({"\xC3\xA9", "\xFF\x80"})}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

class CommentTest : public testing::TestWithParam<std::string> {};

TEST_P(CommentTest, ComesBackUnchanged) {
    const FieldTexts fields = NumberedFields();
    // The two ends matter: after field 1 a comment holding " * " must not move the mark, and after
    // field 16 the real marker stands right before the separator.
    for (std::uint8_t selected : {std::uint8_t{1}, std::uint8_t{16}}) {
        const ParsedPacketLine parsed =
            ParsePacketLine(ComposePacketLine(fields, selected, GetParam()));
        EXPECT_EQ(parsed.comment, GetParam());
        EXPECT_EQ(parsed.markedField, std::optional<std::uint8_t>(selected));
        EXPECT_EQ(parsed.fields, fields);
    }
}

// Several of these comments contain the marker or the separator themselves, so a split that
// searched the whole line for the last one would cut the text in the wrong place.
INSTANTIATE_TEST_SUITE_P(Comments, CommentTest,
                         testing::Values("", " ", "gain", "a ; b", " * ", " ; ", "x * y ; z",
                                         " ;  * ", "\xE4\xF6 \xFF"));

struct AddRemCase {
    std::string text;
    std::string stored;
};

// PrintToString puts quotes around the text, which keeps the empty and the blank cases apart in
// failure output.
void PrintTo(const AddRemCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class AddRemTest : public testing::TestWithParam<AddRemCase> {};

TEST_P(AddRemTest, BringsEveryFieldToTwoCharactersWithTheSameByte) {
    const std::string& text = GetParam().text;
    FieldTexts fields = NumberedFields();
    // Positions 2 and 9 are fields 3 and 10, one on each side of the marker after field 5.
    fields[2] = text;
    fields[9] = text;
    const std::string line = AddRem(fields, 5, "c");

    EXPECT_EQ(fields[2], GetParam().stored);
    EXPECT_EQ(fields[9], GetParam().stored);
    // An empty text becomes "XX" and has no byte to compare. For the others padding must keep the
    // value, as with "5" and "05".
    if (IsFilled(text)) {
        EXPECT_EQ(ParseHexByte(fields[2]), ParseHexByte(text));
    }
    const ParsedPacketLine parsed = ParsePacketLine(line);
    EXPECT_EQ(parsed.fields, fields);
    EXPECT_EQ(parsed.markedField, std::optional<std::uint8_t>(5));
    EXPECT_EQ(parsed.comment, "c");
}

// A single character gets a leading zero, even a blank, which becomes "0 ". Two characters stay as
// they are, including blanks and lower case.
INSTANTIATE_TEST_SUITE_P(FieldTexts, AddRemTest,
                         testing::Values(AddRemCase{"", "XX"}, AddRemCase{"5", "05"},
                                         AddRemCase{"A", "0A"}, AddRemCase{" ", "0 "},
                                         AddRemCase{"  ", "  "}, AddRemCase{"XX", "XX"},
                                         AddRemCase{"7f", "7f"}, AddRemCase{"FF", "FF"}));

TEST(AddRemLineBreaks, APastedLineBreakInTheCommentStaysOneLineThroughAFile) {
    FieldTexts fields = NumberedFields();
    const std::string line = AddRem(fields, 3, "one\r\ntwo\nthree\r");

    // Each carriage return and each line feed becomes its own space, so "\r\n" leaves two. A break
    // left in place would make SplitPacketLines return more than one line.
    EXPECT_EQ(ParsePacketLine(line).comment, "one  two three ");
    EXPECT_EQ(SplitPacketLines(line + "\r\n"), std::vector<std::string>{line});
}

}  // namespace
}  // namespace pcmd
