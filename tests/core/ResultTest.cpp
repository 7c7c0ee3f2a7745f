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

TEST(ResultDeathTest, AskingAFailureForItsValueEndsTheProcess) {
    EXPECT_DEATH((void)Half(3).value(), "");
}

}  // namespace
}  // namespace pcmd
