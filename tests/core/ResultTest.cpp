/*
 * Checks Result and Status, which hold either a value or the reason for a failure, first with a
 * string as the reason and then with a struct. Half and Digits make results with a value, and Even
 * and Small call them and hand a failure on, as layered code would. The tests then read both sides
 * of the result: ok, the value, and the error, which is empty after a success. The death test
 * covers asking a failure for its value.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Result.h"

namespace pcmd {
namespace {

Result<int> Half(int n) {
    if (n % 2 != 0) {
        return Failure{std::to_string(n) + " is odd"};
    }
    return n / 2;
}

// Keeps just the reason of Half: the error moves from a Result<int> to a Status, which has no
// value to carry, so Even(5) reports "5 is odd" in the words of Half.
Status Even(int n) {
    if (const auto half = Half(n); !half) {
        return Failure{half.error()};
    }
    return {};
}

TEST(ResultTest, HoldsAValueOrAReason) {
    const Result<int> half = Half(8);
    ASSERT_TRUE(half.ok());
    EXPECT_TRUE(static_cast<bool>(half));
    EXPECT_EQ(half.value(), 4);
    EXPECT_EQ(half.error(), "");

    const Result<int> odd = Half(7);
    EXPECT_FALSE(odd.ok());
    EXPECT_FALSE(static_cast<bool>(odd));
    EXPECT_EQ(odd.error(), "7 is odd");
}

TEST(ResultTest, AStringValueIsNotMistakenForAReason) {
    const Result<std::string> text = std::string("value");
    const Result<std::string> failed = Failure{"reason"};
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "value");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "reason");
}

TEST(ResultTest, StatusCarriesTheReasonOn) {
    EXPECT_TRUE(Even(4).ok());
    EXPECT_TRUE(Status::Done().ok());
    const Status odd = Even(5);
    EXPECT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), "5 is odd");
}

// A reason in parts, for a caller that words each failed step its own way.
struct Refusal {
    // Empty in a Refusal made by default, which is what error() gives for a success.
    std::string step;
    int at = 0;
};

// Reads decimal digits from left to right and stops at the first other character, giving its
// index: "4x2" is refused at 1. A sign or a space counts as such a character too.
Result<int, Refusal> Digits(const std::string& text) {
    if (text.empty()) {
        return Refusal{"empty", 0};
    }
    int value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return Refusal{"not a digit", static_cast<int>(i)};
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

Result<void, Refusal> Small(const std::string& text) {
    const auto digits = Digits(text);
    if (!digits) {
        // The Refusal converts straight to a failed Result<void, Refusal>, so both parts arrive
        // unchanged.
        return digits.error();
    }
    if (*digits > 99) {
        // Here the position is the length of the text rather than the index of a character: "123"
        // gives 3.
        return Refusal{"too large", static_cast<int>(text.size())};
    }
    return {};
}

struct StructuredCase {
    const char* name;
    std::string text;
    bool ok;
    int value;         // when ok
    std::string step;  // when not
    int at;
    // Differs from ok for "123": Digits accepts it, but it is above 99, so Small refuses it.
    bool small;  // whether Small passes it on as done
};

class StructuredReasonTest : public testing::TestWithParam<StructuredCase> {};

TEST_P(StructuredReasonTest, KeepsEachPartOfTheReason) {
    const StructuredCase& c = GetParam();
    const Result<int, Refusal> got = Digits(c.text);
    // An assertion, because the branch below reads the value, and doing that on a failure ends the
    // process.
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
        EXPECT_EQ(*got, c.value);
        EXPECT_EQ(got.error().step, "");
    } else {
        EXPECT_EQ(got.error().step, c.step);
        EXPECT_EQ(got.error().at, c.at);
    }
    const Result<void, Refusal> small = Small(c.text);
    EXPECT_EQ(small.ok(), c.small);
    if (!c.ok) {
        EXPECT_EQ(small.error().step, c.step);
        EXPECT_EQ(small.error().at, c.at);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StructuredReasonTest,
    testing::Values(StructuredCase{"Digits", "42", true, 42, "", 0, true},
                    StructuredCase{"Zero", "0", true, 0, "", 0, true},
                    StructuredCase{"LargeButDigits", "123", true, 123, "", 0, false},
                    StructuredCase{"Empty", "", false, 0, "empty", 0, false},
                    StructuredCase{"LetterInside", "4x2", false, 0, "not a digit", 1, false},
                    StructuredCase{"LetterFirst", "x", false, 0, "not a digit", 0, false}),
    [](const testing::TestParamInfo<StructuredCase>& info) { return info.param.name; });

TEST(ResultTest, TooLargeIsItsOwnStep) {
    const Result<void, Refusal> large = Small("123");
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error().step, "too large");
    EXPECT_EQ(large.error().at, 3);
}

TEST(ResultDeathTest, AskingAFailureForItsValueEndsTheProcess) {
    // The statement runs in a child process. The empty pattern matches whatever the child prints,
    // so the test asks just that it dies.
    EXPECT_DEATH((void)Half(3).value(), "");
    EXPECT_DEATH((void)Digits("x").value(), "");
}

}  // namespace
}  // namespace pcmd
