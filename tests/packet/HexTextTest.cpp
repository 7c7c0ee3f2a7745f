#include "packet/HexText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pcmd {
namespace {

struct ByteCase {
    std::string text;
    std::uint8_t value;
};

void PrintTo(const ByteCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class ParseHexByteTest : public testing::TestWithParam<ByteCase> {};

TEST_P(ParseHexByteTest, GivesTheByteOfTheText) {
    EXPECT_EQ(ParseHexByte(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHexByteTest,
    testing::Values(ByteCase{"00", 0x00}, ByteCase{"7F", 0x7F}, ByteCase{"FF", 0xFF},
                    ByteCase{"A", 0x0A}, ByteCase{"5", 0x05}, ByteCase{"XX", 0x31},
                    ByteCase{"  ", 0x79}, ByteCase{"", 0xC9}, ByteCase{"7f", 0x9F},
                    ByteCase{"G0", 0x00}, ByteCase{"09", 0x09}, ByteCase{"90", 0x90},
                    ByteCase{"0A", 0x0A}, ByteCase{"C3", 0xC3},
                    // Characters after the second do not count.
                    ByteCase{"123", 0x12}, ByteCase{"A0 junk", 0xA0},
                    // Bytes above 0x7F wrap like any other character.
                    ByteCase{"\xFF", 0xC8}, ByteCase{std::string("0\0", 2), 0xC9}));

struct DigitCase {
    unsigned char c;
    std::uint8_t value;
};

void PrintTo(const DigitCase& c, std::ostream* os) {
    *os << int{c.c};
}

class HexDigitValueTest : public testing::TestWithParam<DigitCase> {};

TEST_P(HexDigitValueTest, MapsEveryCharacter) {
    EXPECT_EQ(HexDigitValue(GetParam().c), GetParam().value) << int{GetParam().c};
}

INSTANTIATE_TEST_SUITE_P(Characters, HexDigitValueTest,
                         testing::Values(DigitCase{'0', 0}, DigitCase{'9', 9}, DigitCase{'A', 10},
                                         DigitCase{'F', 15}, DigitCase{'G', 16}, DigitCase{'Z', 35},
                                         DigitCase{'a', 42}, DigitCase{'f', 47},
                                         DigitCase{' ', 0xE9}, DigitCase{'\0', 0xC9},
                                         DigitCase{'/', 0xF8}, DigitCase{':', 0x03},
                                         DigitCase{0x80, 0x49}));

struct FilledCase {
    std::string text;
    bool filled;
};

void PrintTo(const FilledCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class IsFilledTest : public testing::TestWithParam<FilledCase> {};

TEST_P(IsFilledTest, OnlyEmptyBlankAndXxHoldNoByte) {
    EXPECT_EQ(IsFilled(GetParam().text), GetParam().filled) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Texts, IsFilledTest,
                         testing::Values(FilledCase{"", false}, FilledCase{"  ", false},
                                         FilledCase{"XX", false}, FilledCase{"00", true},
                                         FilledCase{"5", true}, FilledCase{" ", true},
                                         FilledCase{"xx", true}, FilledCase{"X", true},
                                         FilledCase{"XXX", true}, FilledCase{"   ", true},
                                         FilledCase{" X", true}));

TEST(FormatHexTest, UpperCaseWithAtLeastTwoDigits) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "00"}, {5, "05"}, {0x3C, "3C"}, {0xFF, "FF"}, {0x100, "100"}, {0x10C, "10C"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FormatHex(value), text) << value;
    }
}

struct RowCase {
    std::string adr;
    std::vector<std::string> row;
};

void PrintTo(const RowCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.adr);
}

class AddressRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(AddressRowTest, CountsOnFromAdrWithoutWrapping) {
    const AddressRowTexts row = AddressRowFor(GetParam().adr);
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.end()), GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(AdrTexts, AddressRowTest,
                         testing::Values(RowCase{"F8",
                                                 {"F8", "F9", "FA", "FB", "FC", "FD", "FE", "FF",
                                                  "100", "101", "102", "103", "104", "105"}},
                                         RowCase{"FF",
                                                 {"FF", "100", "101", "102", "103", "104", "105",
                                                  "106", "107", "108", "109", "10A", "10B", "10C"}},
                                         RowCase{"5",
                                                 {"05", "06", "07", "08", "09", "0A", "0B", "0C",
                                                  "0D", "0E", "0F", "10", "11", "12"}},
                                         RowCase{"",
                                                 {"C9", "CA", "CB", "CC", "CD", "CE", "CF", "D0",
                                                  "D1", "D2", "D3", "D4", "D5", "D6"}},
                                         RowCase{"00",
                                                 {"00", "01", "02", "03", "04", "05", "06", "07",
                                                  "08", "09", "0A", "0B", "0C", "0D"}}));

}  // namespace
}  // namespace pcmd
