// How a transfer reaches an i2c-dev adapter: I2C_RDWR where it does plain I2C, the one SMBus
// call its function bits allow otherwise, and refusals that say why; and the safety rules of
// reads.
#include <gtest/gtest.h>

#include <linux/i2c.h>

#include <string>
#include <vector>

#include "bus/kernel/I2cDev.h"

namespace pcmd::test {
namespace {

struct CallCase {
    const char* name;
    unsigned long functions;
    I2cTransfer transfer;
    I2cTransferCall call;
    const char* why = "";  // a part of the refusal's text
};

void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr unsigned long kI2c = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
constexpr unsigned long kSmbus = I2C_FUNC_SMBUS_EMUL;
constexpr unsigned long kByteDataOnly =
    I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
constexpr unsigned long kWordOnly = I2C_FUNC_SMBUS_READ_WORD_DATA;

I2cTransfer Read(std::vector<std::uint8_t> reg, std::size_t count) {
    return RegisterRead(0xA0, std::move(reg), count);
}

// The bytes written, then a read whose count the slave sends.
I2cTransfer BlockRead(std::vector<std::uint8_t> written) {
    return I2cTransfer{0xA0, {I2cSegment::Write(std::move(written)), I2cSegment::BlockRead()}};
}

class TransferCallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(TransferCallTest, ChoosesTheCallTheFunctionsAllow) {
    const CallCase& c = GetParam();
    const I2cTransferChoice choice = ChooseTransferCall(c.functions, c.transfer);
    EXPECT_EQ(choice.call, c.call);
    if (c.call == I2cTransferCall::None) {
        EXPECT_NE(choice.why.find(c.why), std::string::npos) << choice.why;
        EXPECT_NE(choice.why.find("not sent"), std::string::npos) << choice.why;
    } else {
        EXPECT_TRUE(choice.why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TransferCallTest,
    ::testing::Values(
        CallCase{"PlainI2cTakesAnyShape", kI2c, Read({0x00, 0x10}, 256), I2cTransferCall::Rdwr},
        CallCase{
            "PlainI2cGeneralTransfer", kI2c,
            I2cTransfer{0xA0, {I2cSegment::Read(2), I2cSegment::Write({1}), I2cSegment::Read(1)}},
            I2cTransferCall::Rdwr},
        CallCase{"OneByteNoRegister", kSmbus, Read({}, 1), I2cTransferCall::SmbusReadByte},
        CallCase{"OneByteAfterRegister", kSmbus, Read({0x10}, 1),
                 I2cTransferCall::SmbusReadByteData},
        CallCase{"TwoBytesAsBlock", kSmbus, Read({0x10}, 2), I2cTransferCall::SmbusReadI2cBlock},
        CallCase{"TwoBytesAsWordWithoutBlock", kWordOnly, Read({0x10}, 2),
                 I2cTransferCall::SmbusReadWordData},
        CallCase{"FourteenBytes", kSmbus, Read({0x10}, 14), I2cTransferCall::SmbusReadI2cBlock},
        CallCase{"ThirtyTwoBytes", kSmbus, Read({0x10}, 32), I2cTransferCall::SmbusReadI2cBlock},
        CallCase{"QuickWrite", kSmbus, I2cTransfer{0xA0, {I2cSegment::Write({})}},
                 I2cTransferCall::SmbusQuick},
        CallCase{"SingleWrite", kSmbus, I2cTransfer{0xA0, {I2cSegment::Write({0x10, 0x55})}},
                 I2cTransferCall::Write},
        CallCase{"ThirtyThreeBytes", kSmbus, Read({0x10}, 33), I2cTransferCall::None,
                 "at most 32 bytes"},
        CallCase{"TwoBytesNoRegister", kSmbus, Read({}, 2), I2cTransferCall::None,
                 "without a register address"},
        CallCase{"TwoByteRegister", kSmbus, Read({0x00, 0x10}, 1), I2cTransferCall::None,
                 "2-byte register address needs plain I2C"},
        CallCase{"TwoBytesWithByteDataOnly", kByteDataOnly, Read({0x10}, 2), I2cTransferCall::None,
                 "\"read I2C block data\" or \"read word data\""},
        CallCase{"ByteWithWordOnly", kWordOnly, Read({0x10}, 1), I2cTransferCall::None,
                 "\"read byte data\" or \"read I2C block data\""},
        CallCase{"GeneralTransferOnSmbus", kSmbus,
                 I2cTransfer{0xA0, {I2cSegment::Write({1}), I2cSegment::Write({2})}},
                 I2cTransferCall::None, "needs plain I2C"},
        CallCase{"ReadOfNoByte", kI2c, Read({0x10}, 0), I2cTransferCall::None, "at least one byte"},
        // A count the slave sends goes only through the SMBus block calls, plain I2C or not.
        CallCase{"BlockRead", kI2c | I2C_FUNC_SMBUS_READ_BLOCK_DATA, BlockRead({0x10}),
                 I2cTransferCall::SmbusBlockData},
        CallCase{"BlockReadWithoutTheFunction", kI2c, BlockRead({0x10}), I2cTransferCall::None,
                 "\"read block data\" is not among"},
        CallCase{"BlockProcessCall", kSmbus | I2C_FUNC_SMBUS_BLOCK_PROC_CALL,
                 BlockRead({0x10, 2, 0xAA, 0xBB}), I2cTransferCall::SmbusBlockProcCall},
        CallCase{"BlockProcessCallWithoutTheFunction", kSmbus | I2C_FUNC_SMBUS_READ_BLOCK_DATA,
                 BlockRead({0x10, 2, 0xAA, 0xBB}), I2cTransferCall::None,
                 "\"block process call\" is not among"},
        CallCase{"BlockProcessCallWithAWrongCount", kI2c | I2C_FUNC_SMBUS_BLOCK_PROC_CALL,
                 BlockRead({0x10, 3, 0xAA, 0xBB}), I2cTransferCall::None,
                 "only as \"read block data\" or \"block process call\""},
        CallCase{"BlockReadWithoutRegister", kI2c | I2C_FUNC_SMBUS_READ_BLOCK_DATA,
                 I2cTransfer{0xA0, {I2cSegment::BlockRead()}}, I2cTransferCall::None,
                 "only as \"read block data\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct HazardCase {
    const char* name;
    std::uint8_t address7;
    const char* adapter;
    unsigned long functions;
    I2cTransfer transfer;
    std::optional<Hazard::Kind> hazard;
};

void PrintTo(const HazardCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadHazardTest : public ::testing::TestWithParam<HazardCase> {};

TEST_P(ReadHazardTest, ReadsOfAnSpdEepromAreHarmlessWritesAreNot) {
    const HazardCase& c = GetParam();
    const bool smbusHost = IsSmbusHostAdapter(c.adapter, c.functions);
    const std::optional<Hazard> hazard =
        I2cTransferHazard(c.address7, c.adapter, smbusHost, c.transfer);
    ASSERT_EQ(hazard.has_value(), c.hazard.has_value());
    if (hazard) {
        EXPECT_EQ(hazard->kind, *c.hazard);
    }
}

constexpr const char* kHost = "SMBus I801 adapter at f000";
constexpr const char* kUsb = "i2c-tiny-usb at bus 001 device 005";

INSTANTIATE_TEST_SUITE_P(
    Rules, ReadHazardTest,
    ::testing::Values(
        HazardCase{"SpdRegisterRead", 0x50, kHost, kSmbus, Read({0x00}, 32), std::nullopt},
        HazardCase{"SpdPlainRead", 0x50, kHost, kSmbus, Read({}, 1), std::nullopt},
        HazardCase{"SpdPointerWriteAlone", 0x50, kHost, kSmbus,
                   I2cTransfer{0xA0, {I2cSegment::Write({0x00})}}, Hazard::Kind::MemoryEeprom},
        HazardCase{"SpdWriteAfterARead", 0x50, kHost, kSmbus,
                   I2cTransfer{0xA0, {I2cSegment::Read(1), I2cSegment::Write({0x00, 0x11})}},
                   Hazard::Kind::MemoryEeprom},
        HazardCase{"EepromOnAUsbAdapter", 0x50, kUsb, kI2c,
                   I2cTransfer{0xA0, {I2cSegment::Write({0x00, 0x11})}}, std::nullopt},
        HazardCase{"ReservedAddressRead", 0x03, kUsb, kI2c, Read({0x00}, 1),
                   Hazard::Kind::ReservedAddress},
        HazardCase{"OrdinaryAddressRead", 0x20, kHost, kSmbus, Read({0x00}, 1), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pcmd::test
