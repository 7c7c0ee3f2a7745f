/*
 * Checks the text that Printable gives for display: control bytes and bytes that are not
 * well-formed UTF-8 come out as \x and two lower-case hex digits, while plain text, a backslash
 * and whole UTF-8 characters pass unchanged. The table of cases runs with the default limit, which
 * none of its texts comes near. The PrintableCut tests cover the limit itself and the mark put
 * after text that was cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Printable.h"

namespace pcmd {
namespace {

struct PrintableCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // A std::string, since a text may hold a NUL: the Nul case gives its length, 3, as a plain
    // literal would end after the "a".
    std::string text;
    std::string shown;
};

class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, EscapesWhatATerminalWouldObey) {
    EXPECT_EQ(Printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTest,
    ::testing::Values(PrintableCase{"PlainText", "A0 10 55 ; comment", "A0 10 55 ; comment"},
                      PrintableCase{"Empty", "", ""},
                      PrintableCase{"TerminalReset",
                                    "\x1b"
                                    "c",
                                    "\\x1bc"},
                      PrintableCase{"ColourSequence", "\x1b[31mred", "\\x1b[31mred"},
                      PrintableCase{"NewlineAndReturn", "a\nb\rc", "a\\x0ab\\x0dc"},
                      PrintableCase{"Tab", "a\tb", "a\\x09b"},
                      PrintableCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
                      PrintableCase{"Delete", "a\x7f", "a\\x7f"},
                      PrintableCase{"BackslashKept", "a\\b", "a\\b"},
                      PrintableCase{"Utf8Kept",
                                    "Gr\xC3\xBC\xC3\x9F"
                                    "e \xE2\x82\xAC \xF0\x9F\x98\x80",
                                    "Gr\xC3\xBC\xC3\x9F"
                                    "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
                      PrintableCase{"C1ControlInUtf8",
                                    "a\xC2\x9B"
                                    "2J",
                                    "a\\xc2\\x9b2J"},
                      PrintableCase{"Latin1Byte", "caf\xE9", "caf\\xe9"},
                      PrintableCase{"LoneContinuation", "\x80", "\\x80"},
                      PrintableCase{"CutSequence", "a\xE2\x82", "a\\xe2\\x82"},
                      PrintableCase{"OverlongSlash", "\xC0\xAF", "\\xc0\\xaf"},
                      PrintableCase{"Surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
                      PrintableCase{"AboveUnicode", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}),
    [](const ::testing::TestParamInfo<PrintableCase>& info) { return info.param.name; });

TEST(PrintableCut, LongTextEndsInAMarkThatSaysItsLength) {
    const std::string shown = Printable(std::string(100000, 'A'));
    EXPECT_EQ(shown, std::string(kPrintableMost, 'A') + "... (100000 bytes)");
}

TEST(PrintableCut, TextOfExactlyMaxIsWhole) {
    // The limit is inclusive, and the mark comes on top of it: four bytes are kept and "... (5
    // bytes)" follows, so the result is longer than 4.
    EXPECT_EQ(Printable("abcd", 4), "abcd");
    EXPECT_EQ(Printable("abcde", 4), "abcd... (5 bytes)");
}

TEST(PrintableCut, NeverSplitsAnEscapeOrACharacter) {
    // The escape of the fourth byte would end past max: it is left out whole.
    EXPECT_EQ(Printable("ab\x1b"
                        "c",
                        4),
              "ab... (4 bytes)");
    // The last character takes three bytes and would end at 2 + 3 = 5, past 4, so the cut moves
    // back to after "ab". The mark counts the bytes of the input, not its characters.
    EXPECT_EQ(Printable("ab\xE2\x82\xAC", 4), "ab... (5 bytes)");
}

}  // namespace
}  // namespace pcmd
