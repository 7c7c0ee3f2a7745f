#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "core/ByteText.h"

namespace pcmd {
namespace {

struct ByteCase {
    const char* name;
    std::string text;
    std::optional<std::uint8_t> byte;
};

class ParseByteTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ParseByteTest, TakesOneOrTwoHexDigitsAndNothingElse) {
    EXPECT_EQ(ParseByte(GetParam().text), GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseByteTest,
    ::testing::Values(
        ByteCase{"TwoDigits", "A0", 0xA0}, ByteCase{"LowerCase", "a0", 0xA0},
        ByteCase{"MixedCase", "fF", 0xFF}, ByteCase{"OneDigit", "5", 0x05},
        ByteCase{"Zero", "00", 0x00}, ByteCase{"LeadingZero", "0F", 0x0F},
        ByteCase{"Empty", "", std::nullopt}, ByteCase{"ThreeDigits", "100", std::nullopt},
        ByteCase{"Minus", "-1", std::nullopt}, ByteCase{"Plus", "+F", std::nullopt},
        ByteCase{"HexPrefix", "0x", std::nullopt},
        ByteCase{"HexPrefixedDigit", "0x5", std::nullopt},
        ByteCase{"LeadingBlank", " 5", std::nullopt}, ByteCase{"TrailingBlank", "5 ", std::nullopt},
        ByteCase{"NotHex", "1G", std::nullopt}, ByteCase{"GAfterF", "G", std::nullopt},
        ByteCase{"EmptyFieldToken", "XX", std::nullopt},
        ByteCase{"EmbeddedNul", std::string("5\0", 2), std::nullopt},
        ByteCase{"HighBit", "\xC3\xA4", std::nullopt}),
    [](const ::testing::TestParamInfo<ByteCase>& info) { return info.param.name; });

struct NumberCase {
    const char* name;
    std::string text;
    std::string prefix;
    unsigned max;
    std::optional<unsigned> number;
};

class ParsePrefixedNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParsePrefixedNumberTest, TakesThePrefixAndDecimalDigitsUpToMax) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(ParsePrefixedNumber(c.text, c.prefix, c.max), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParsePrefixedNumberTest,
    ::testing::Values(
        NumberCase{"I2cBus", "i2c:1", "i2c:", 255, 1U},
        NumberCase{"DevicePath", "/dev/i2c-12", "/dev/i2c-", INT_MAX, 12U},
        NumberCase{"Parport", "parport0", "parport", UINT_MAX, 0U},
        NumberCase{"LeadingZeros", "i2c:007", "i2c:", 255, 7U},
        NumberCase{"AtMax", "i2c:255", "i2c:", 255, 255U},
        NumberCase{"AboveMax", "i2c:256", "i2c:", 255, std::nullopt},
        NumberCase{"UintMax", "parport4294967295", "parport", UINT_MAX, UINT_MAX},
        NumberCase{"AboveUintMax", "parport4294967296", "parport", UINT_MAX, std::nullopt},
        NumberCase{"ManyDigits", "i2c:99999999999999999999999999", "i2c:", INT_MAX, std::nullopt},
        NumberCase{"ManyZeros", "i2c:00000000000000000000000001", "i2c:", 1, 1U},
        NumberCase{"NoDigits", "i2c:", "i2c:", 255, std::nullopt},
        NumberCase{"OtherPrefix", "i2c-1", "i2c:", 255, std::nullopt},
        NumberCase{"PrefixInCapitals", "I2C:1", "i2c:", 255, std::nullopt},
        NumberCase{"Minus", "i2c:-1", "i2c:", 255, std::nullopt},
        NumberCase{"Plus", "i2c:+1", "i2c:", 255, std::nullopt},
        NumberCase{"Blank", "i2c: 1", "i2c:", 255, std::nullopt},
        NumberCase{"TrailingText", "i2c:1a", "i2c:", 255, std::nullopt},
        NumberCase{"HexDigits", "i2c:0x1", "i2c:", 255, std::nullopt},
        NumberCase{"EmptyPrefix", "42", "", 100, 42U}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

struct DeviceCase {
    const char* name;
    std::string text;
    std::optional<std::uint8_t> dev;
    // A part of the reason, when the text is refused.
    std::string reason;
};

class ParseDeviceTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(ParseDeviceTest, TakesTheDevByteOrTheSevenBitAddress) {
    const DeviceCase& c = GetParam();
    const Result<std::uint8_t> dev = ParseDevice(c.text);
    if (c.dev) {
        ASSERT_TRUE(dev.ok()) << dev.error();
        EXPECT_EQ(dev.value(), *c.dev);
    } else {
        ASSERT_FALSE(dev.ok());
        EXPECT_NE(dev.error().find(c.reason), std::string::npos) << dev.error();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDeviceTest,
    ::testing::Values(
        DeviceCase{"DevByte", "A0", 0xA0, ""}, DeviceCase{"DevByteLowerCase", "a1", 0xA1, ""},
        DeviceCase{"DevByteOneDigit", "8", 0x08, ""}, DeviceCase{"SevenBit", "0x50", 0xA0, ""},
        DeviceCase{"SevenBitCapitalX", "0X50", 0xA0, ""},
        DeviceCase{"SevenBitLowerCase", "0x4f", 0x9E, ""},
        DeviceCase{"SevenBitOneDigit", "0x8", 0x10, ""},
        DeviceCase{"SevenBitZero", "0x00", 0x00, ""}, DeviceCase{"LastSevenBit", "0x7F", 0xFE, ""},
        // "50" stays the Dev byte 50: only the 0x spelling is the 7-bit form.
        DeviceCase{"BareFiftyIsTheDevByte", "50", 0x50, ""},
        DeviceCase{"DevByteWithHexPrefix", "0xA0", std::nullopt,
                   "\"0xA0\" is above 0x7F, the last 7-bit address: a Dev byte is written "
                   "without 0x, such as A0"},
        DeviceCase{"LowerCaseAboveSevenBits", "0xfe", std::nullopt, "such as FE"},
        DeviceCase{"FirstAboveSevenBits", "0x80", std::nullopt, "above 0x7F"},
        DeviceCase{"PrefixOnly", "0x", std::nullopt, "is not a 7-bit address"},
        DeviceCase{"ThreeDigitsAfterPrefix", "0x050", std::nullopt, "is not a 7-bit address"},
        DeviceCase{"SignedAfterPrefix", "0x-1", std::nullopt, "is not a 7-bit address"},
        DeviceCase{"NotHex", "G0", std::nullopt, "\"G0\" is not a hex byte"},
        DeviceCase{"Empty", "", std::nullopt, "\"\" is not a hex byte"},
        DeviceCase{"Minus", "-1", std::nullopt, "is not a hex byte"},
        DeviceCase{"Decimal", "80d", std::nullopt, "is not a hex byte"},
        DeviceCase{"ControlBytesEscaped",
                   "\x1b"
                   "c",
                   std::nullopt, "\"\\x1bc\""}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pcmd
