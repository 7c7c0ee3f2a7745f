// The read commands: their arguments, a write read back and compared (a register that does
// not take its value is named), and the bus log's rows of reads.
#include "commands/ReadCommands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include "core/TextOut.h"

#include "bus/PcfBusMaster.h"
#include "bus/sim/Emulator.h"
#include "commands/BusLog.h"
#include "tests/support/FieldTexts.h"
#include "tests/support/SteppingCounter.h"

namespace pcmd::test {
namespace {

struct ArgumentsCase {
    const char* name;
    bool transfer;  // transfer SEGMENT... instead of read DEV [ADR [ADR2]]
    std::vector<std::string> arguments;
    std::optional<std::string> count;
    std::optional<I2cTransfer> parsed;
    const char* why = "";
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) {
    *os << c.name;
}

class ArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsTest, GivesTheTransferOrNamesTheArgument) {
    const ArgumentsCase& c = GetParam();
    const Result<I2cTransfer> parsed =
        c.transfer ? TransferArguments(c.arguments) : ReadArguments(c.arguments, c.count);
    EXPECT_EQ(parsed.ok(), c.parsed.has_value()) << parsed.error();
    if (parsed && c.parsed) {
        EXPECT_EQ(*parsed, *c.parsed);
    }
    if (!c.parsed) {
        EXPECT_NE(parsed.error().find(c.why), std::string::npos) << parsed.error();
    }
}

using S = I2cSegment;

INSTANTIATE_TEST_SUITE_P(
    Forms, ArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"ReadOneByteOfARegister",
                      false,
                      {"A0", "10"},
                      std::nullopt,
                      I2cTransfer{0xA0, {S::Write({0x10}), S::Read(1)}}},
        ArgumentsCase{"ReadCountIsDecimal",
                      false,
                      {"a0", "10"},
                      "14",
                      I2cTransfer{0xA0, {S::Write({0x10}), S::Read(14)}}},
        ArgumentsCase{"ReadTwoRegisterBytes",
                      false,
                      {"A0", "1", "F0"},
                      "256",
                      I2cTransfer{0xA0, {S::Write({0x01, 0xF0}), S::Read(256)}}},
        ArgumentsCase{"ReadWithoutRegister", false, {"41"}, "2", I2cTransfer{0x41, {S::Read(2)}}},
        ArgumentsCase{"ReadCountZero", false, {"A0"}, "0", std::nullopt, "-n \"0\" is not a count"},
        ArgumentsCase{"ReadCountHex", false, {"A0"}, "0x10", std::nullopt, "is not a count"},
        ArgumentsCase{"ReadBadRegister",
                      false,
                      {"A0", "100"},
                      std::nullopt,
                      std::nullopt,
                      "ADR \"100\" is not a hex byte"},
        ArgumentsCase{"ReadNoDev", false, {}, std::nullopt, std::nullopt, "DEV missing"},
        ArgumentsCase{"ReadThreeRegisterBytes",
                      false,
                      {"A0", "1", "2", "3"},
                      std::nullopt,
                      std::nullopt,
                      "\"3\" is one too many"},
        ArgumentsCase{"TransferWriteThenRead",
                      true,
                      {"w", "A0", "10", "r", "4"},
                      std::nullopt,
                      I2cTransfer{0xA0, {S::Write({0x10}), S::Read(4)}}},
        ArgumentsCase{"TransferReadFirst",
                      true,
                      {"r", "A1", "2", "w", "10", "55", "r", "1"},
                      std::nullopt,
                      I2cTransfer{0xA1, {S::Read(2), S::Write({0x10, 0x55}), S::Read(1)}}},
        // An empty w went out as a zero-length message.
        ArgumentsCase{"TransferAddressAlone",
                      true,
                      {"w", "A0"},
                      std::nullopt,
                      std::nullopt,
                      "segment 1: w takes at least one BYTE"},
        ArgumentsCase{"TransferEmptyWriteBeforeARead",
                      true,
                      {"w", "A0", "w", "r", "2"},
                      std::nullopt,
                      std::nullopt,
                      "segment 1: w takes at least one BYTE"},
        ArgumentsCase{"TransferEmptyWriteAfterAWrite",
                      true,
                      {"w", "A0", "10", "w", "r", "2"},
                      std::nullopt,
                      std::nullopt,
                      "segment 2: w takes at least one BYTE"},
        ArgumentsCase{"TransferSevenBitDev",
                      true,
                      {"w", "0x50", "10", "r", "1"},
                      std::nullopt,
                      I2cTransfer{0xA0, {S::Write({0x10}), S::Read(1)}}},
        ArgumentsCase{"ReadSevenBitDev",
                      false,
                      {"0x50", "10"},
                      std::nullopt,
                      I2cTransfer{0xA0, {S::Write({0x10}), S::Read(1)}}},
        ArgumentsCase{"ReadDevByteWithHexPrefix",
                      false,
                      {"0xA0", "10"},
                      std::nullopt,
                      std::nullopt,
                      "DEV \"0xA0\" is above 0x7F"},
        ArgumentsCase{"TransferUnknownSegment",
                      true,
                      {"w", "A0", "10", "x", "4"},
                      std::nullopt,
                      std::nullopt,
                      "segment 1: byte 2 \"x\" is not a hex byte"},
        ArgumentsCase{"TransferNotASegment",
                      true,
                      {"A0", "10"},
                      std::nullopt,
                      std::nullopt,
                      "\"A0\" is neither w (write) nor r (read)"},
        ArgumentsCase{"TransferReadCountMissing",
                      true,
                      {"w", "A0", "10", "r"},
                      std::nullopt,
                      std::nullopt,
                      "segment 2: COUNT missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// A register file whose register 11 keeps its value whatever is written.
class StuckRegisterSlave final : public sim::I2cSlave {
  public:
    explicit StuckRegisterSlave(std::uint8_t address) : file_(address) {}
    bool Matches(std::uint8_t byte) const override { return file_.Matches(byte); }
    void Begin() override {
        file_.Begin();
        first_ = true;
    }
    bool Receive(std::uint8_t byte) override {
        const bool data = !first_;
        first_ = false;
        if (data && file_.Pointer() == 0x11) {
            file_.Receive(file_.Register(0x11));
            return true;
        }
        return file_.Receive(byte);
    }
    std::uint8_t Transmit() override { return file_.Transmit(); }

  private:
    sim::RegisterFileSlave file_;
    bool first_ = true;
};

struct VerifyRig {
    VerifyRig() : bus(emulator, counter), master(bus) {
        emulator.AddSlave(std::make_shared<StuckRegisterSlave>(0xA0));
        emulator.InitializeWinIo();
        master.Start();
    }
    sim::Emulator emulator;
    SteppingCounter counter;
    BusAdapter bus;
    PcfBusMaster master;
    pcmd::TextString out;
    pcmd::TextString err;
    Terminal terminal{out, err, "packet-command-sim"};
};

TEST(SendVerifyTest, NamesTheRegisterThatDidNotTakeItsValue) {
    VerifyRig rig;
    EXPECT_EQ(SendVerifyAndReport(rig.master, Fields({"A0", "10", "55", "66", "77"}), rig.terminal),
              kExitFailure);
    EXPECT_EQ(rig.err.str(), "packet-command-sim: verify: register 11 holds 00, 66 was written\n");
    const std::string out = rig.out.str();
    EXPECT_NE(out.find("A0 = 0x50 W  10+ Sr A1 R+ 55+ 00+ 77-  all acknowledged, 3 bytes read"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("verify  55 00 77  MISMATCH: register 11 holds 00, 66 was written"),
              std::string::npos)
        << out;
}

TEST(SendVerifyTest, AMatchingReadBackExitsZero) {
    VerifyRig rig;
    EXPECT_EQ(SendVerifyAndReport(rig.master, Fields({"A0", "20", "01", "02"}), rig.terminal),
              kExitSuccess);
    EXPECT_EQ(rig.err.str(), "");
}

// The window's Verify after Send: the read-back and its comparison reach the bus log as rows,
// after the message's own.
TEST(SendAndVerifyTest, LogsTheReadBackAndTheMismatch) {
    VerifyRig rig;
    BusLog log;
    const BusObserver observer = [&log](const BusReport& r) { log.Add(r); };
    rig.master.SetObserver(observer);
    const std::optional<VerifyReport> verify =
        SendAndVerify(Fields({"A0", "10", "55", "66"}), rig.master, {}, true, observer);
    ASSERT_TRUE(verify);
    EXPECT_FALSE(verify->Matches());
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < log.Size(); ++i) {
        kinds.push_back(log.Row(i).kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"reset", "message", "message", "verify"}));
    EXPECT_EQ(log.Row(3).outcome, "MISMATCH: register 11 holds 00, 66 was written");
    EXPECT_NE(log.Csv().find("verify,PCF8584 at 0x378,A0 = 0x50 W,55 00,"
                             "\"MISMATCH: register 11 holds 00, 66 was written\""),
              std::string::npos)
        << log.Csv();

    // Off: Send alone, no read on the bus.
    rig.emulator.ClearTrace();
    EXPECT_FALSE(SendAndVerify(Fields({"A0", "10", "55", "66"}), rig.master, {}, false, observer));
    for (const sim::BusEvent& e : rig.emulator.BusTrace()) {
        EXPECT_FALSE(e.kind == sim::BusEvent::Kind::Byte && e.value == 0xA1) << "no read address";
    }
}

}  // namespace
}  // namespace pcmd::test
