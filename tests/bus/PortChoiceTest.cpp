// What --port takes: the ways to the adapter and how each is written.
#include "bus/PortChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pcmd {
namespace {

using Way = PortChoice::Way;

struct ParseCase {
    const char* name;
    const char* text;
    std::optional<PortChoice> choice;
    const char* whyHas = "";
};

class ParsePortChoiceTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePortChoiceTest, TheWaysAndTheirSpelling) {
    const ParseCase& c = GetParam();
    const Result<PortChoice> choice = ParsePortChoice(c.text);
    EXPECT_EQ(choice.ok(), c.choice.has_value()) << choice.error();
    if (choice && c.choice) {
        EXPECT_EQ(*choice, *c.choice);
        // i2c-N and /dev/i2c-N read back in the program's own spelling, i2c:N.
        const bool habit = std::string_view(c.text).find("i2c-") != std::string_view::npos;
        EXPECT_EQ(PortChoiceText(*choice),
                  habit ? "i2c:" + std::to_string(choice->i2cBus) : std::string(c.text))
            << "the choice reads back as written";
    } else if (!choice) {
        EXPECT_NE(choice.error().find(c.whyHas), std::string::npos) << choice.error();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParsePortChoiceTest,
    ::testing::Values(
        ParseCase{"Auto", "auto", PortChoice{}},
        ParseCase{"Raw", "raw", PortChoice{.way = Way::Raw}},
        ParseCase{"PpdevAt378", "ppdev", PortChoice{.way = Way::Ppdev}},
        ParseCase{"PpdevNamed", "ppdev:/dev/parport1",
                  PortChoice{.way = Way::Ppdev, .device = "/dev/parport1"}},
        ParseCase{"I2c", "i2c:7", PortChoice{.way = Way::I2c, .i2cBus = 7}},
        ParseCase{"Empty", "", std::nullopt, "expected auto, raw, ppdev"},
        ParseCase{"UpperCase", "RAW", std::nullopt, "expected auto, raw, ppdev"},
        ParseCase{"PpdevWithoutDevice", "ppdev:", std::nullopt, "/dev/parportN"},
        ParseCase{"PpdevOtherDevice", "ppdev:/dev/ttyS0", std::nullopt, "/dev/parportN"},
        ParseCase{"PpdevRelative", "ppdev:parport0", std::nullopt, "/dev/parportN"},
        ParseCase{"PpdevNoNumber", "ppdev:/dev/parport", std::nullopt, "/dev/parportN"},
        ParseCase{"PpdevTrailing", "ppdev:/dev/parport0x", std::nullopt, "/dev/parportN"},
        ParseCase{"I2cWithoutNumber", "i2c:", std::nullopt, "i2c:1"},
        ParseCase{"I2cNegative", "i2c:-1", std::nullopt, "i2c:1"},
        ParseCase{"I2cPath", "i2c:/dev/i2c-1", std::nullopt, "i2c:1"},
        ParseCase{"I2cTooLarge", "i2c:99999999999", std::nullopt, "i2c:1"},
        ParseCase{"I2cLargest", "i2c:2147483647",
                  PortChoice{.way = Way::I2c, .i2cBus = 2147483647}},
        ParseCase{"I2cBeyondAnInt", "i2c:2147483648", std::nullopt, "i2c:1"},
        ParseCase{"I2cThatWouldWrapToMinusOne", "i2c:4294967295", std::nullopt, "i2c:1"},
        ParseCase{"I2cHex", "i2c:0x1", std::nullopt, "i2c:1"},
        // i2c-tools' users name the adapter by its device or its name in /dev.
        ParseCase{"I2cDevicePath", "/dev/i2c-3", PortChoice{.way = Way::I2c, .i2cBus = 3}},
        ParseCase{"I2cDeviceName", "i2c-0", PortChoice{.way = Way::I2c, .i2cBus = 0}},
        ParseCase{"I2cDevicePathWithoutNumber", "/dev/i2c-", std::nullopt, "expected auto"},
        ParseCase{"I2cDeviceNameSigned", "i2c--1", std::nullopt, "expected auto"},
        ParseCase{"BareNumber", "0", std::nullopt,
                  "a bare number is no way: i2c:0 names /dev/i2c-0"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pcmd
