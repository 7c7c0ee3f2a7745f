// Register reads that fail: only a read the master turned down unsent as one it cannot carry is
// tried in shorter pieces; any other failure is said with its registers, and a dump keeps what
// it read before it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include "core/TextOut.h"

#include "commands/MasterRegisterBus.h"
#include "commands/RegisterCommands.h"

namespace pcmd::test {
namespace {

constexpr std::uint8_t kDev = 0x50;

// What the master does with a register read of count bytes from first.
enum class Answer : std::uint8_t { Read, CannotCarry, TimedOut, NoAcknowledge };

// A master that answers register reads from a rule and keeps every transfer it was given.
class ScriptedMaster final : public BusMaster {
  public:
    explicit ScriptedMaster(std::function<Answer(int first, std::size_t count)> rule)
        : rule_(std::move(rule)) {}

    std::string Name() const override { return "scripted"; }
    std::optional<int> AdapterNumber() const override { return std::nullopt; }
    void Start() override {}
    void Prepare() override {}
    void Write(const I2cMessage&, bool) override {}
    TransferReport Transfer(const I2cTransfer& transfer, bool) override {
        transfers.push_back(transfer);
        TransferReport report =
            SkeletonReport(transfer.address, transfer.segments, ByteOutcome::Unknown);
        int first = transfer.segments[0].bytes[0];
        switch (rule_(first, transfer.segments.back().count)) {
            case Answer::CannotCarry:
                report.failure = "a read of this length cannot be carried: not sent";
                report.failureKind = FailureKind::CannotCarry;
                return report;
            case Answer::TimedOut:
                report.attempted = true;
                report.failure = "time-out: the adapter gave up on the transfer";
                return report;
            case Answer::NoAcknowledge:
                report.attempted = report.started = true;
                report.address.outcome = ByteOutcome::NotAcknowledged;
                return report;
            case Answer::Read:
                break;
        }
        report.attempted = report.started = report.stopSent = true;
        report.address.outcome = ByteOutcome::Acknowledged;
        for (ByteReport& b : report.repeated[0].bytes) {
            b.value = static_cast<std::uint8_t>(first++);
            b.outcome = ByteOutcome::Acknowledged;
        }
        report.repeated[0].address.outcome = ByteOutcome::Acknowledged;
        report.repeated[0].bytes.back().outcome = ByteOutcome::NotAcknowledged;
        return report;
    }
    CheckResult Check() override { return CheckResult::Found; }
    std::optional<Hazard> HazardOf(const I2cMessage&) const override { return std::nullopt; }
    std::optional<Hazard> TransferHazard(const I2cTransfer&) const override { return std::nullopt; }
    void SetObserver(BusObserver) override {}

    std::vector<I2cTransfer> transfers;

  private:
    std::function<Answer(int, std::size_t)> rule_;
};

TEST(RegisterReadFailure, ATimeOutIsNotReadAgainInShorterPieces) {
    ScriptedMaster master([](int, std::size_t) { return Answer::TimedOut; });
    MasterRegisterBus bus(master);
    const RegisterBytes read = bus.ReadRegisters(kDev, 0x00, 256);
    EXPECT_EQ(master.transfers.size(), 1u) << "a real failure is never read again";
    ASSERT_TRUE(read.error);
    EXPECT_NE(read.error->find("registers 00-FF: time-out"), std::string::npos) << *read.error;
    EXPECT_FALSE(read.addressNotAcknowledged);
}

TEST(RegisterReadFailure, AReadTooLongToCarryIsSplit) {
    ScriptedMaster master(
        [](int, std::size_t count) { return count > 32 ? Answer::CannotCarry : Answer::Read; });
    MasterRegisterBus bus(master);
    const RegisterBytes read = bus.ReadRegisters(kDev, 0x00, 64);
    EXPECT_FALSE(read.error);
    ASSERT_EQ(read.bytes.size(), 64u);
    EXPECT_EQ(read.bytes[0x3F], 0x3F);
    ASSERT_EQ(master.transfers.size(), 3u);
    EXPECT_EQ(master.transfers[1].segments[1].count, 32u);
}

struct DumpCase {
    const char* name;
    Answer atChunk40;  // what the read of registers 40-5F gives; the others are read
    const char* said;  // on standard error
    bool hint;         // the 7-bit / 8-bit hint follows
    bool restShown;    // registers 00-3F shown read, 40 on XX
};

void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << c.name;
}

class DumpFailureTest : public ::testing::TestWithParam<DumpCase> {};

// A dump whose later chunk fails keeps its table: what was read, XX where not, the failed
// registers named, exit 1; the address hint only where the address was not acknowledged.
TEST_P(DumpFailureTest, KeepsWhatWasReadAndNamesTheChunk) {
    const DumpCase& c = GetParam();
    ScriptedMaster master([&c](int first, std::size_t count) {
        if (count > 32) {
            return Answer::CannotCarry;
        }
        return first == 0x40 ? c.atChunk40 : Answer::Read;
    });
    MasterRegisterBus bus(master);
    pcmd::TextString out;
    pcmd::TextString err;
    Terminal terminal{out, err, "packet-command"};
    EXPECT_EQ(DumpAndReport(bus, kDev, 0x00, 0x7F, terminal), kExitFailure);
    EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("hint:") != std::string::npos, c.hint) << err.str();
    if (c.restShown) {
        EXPECT_NE(out.str().find("30: 30 31 32"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("40: XX XX"), std::string::npos) << out.str() << err.str();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DumpFailureTest,
    ::testing::Values(DumpCase{"TimeOut", Answer::TimedOut,
                               "dump: registers 40-5F: time-out: the adapter gave up on the "
                               "transfer: the registers shown XX were not read",
                               false, true},
                      DumpCase{"NoAcknowledgeLater", Answer::NoAcknowledge,
                               "dump: no acknowledge at Dev 50", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pcmd::test
