// The PCF8584 as master receiver on the emulator: the port sequence of a transfer token by
// token, its bus traffic and its report, with the faults of the read path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/Hex.h"
#include "tests/bus/BusRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;

// The port trace as tokens: "S0=A0" and "S1=C5" for writes, "S0?A1" for a read of S0 with its
// value, "S1?3" for a run of three status reads.
std::vector<std::string> Tokens(const BusRig& rig) {
    const auto s1 = static_cast<std::uint32_t>(rig.Reg(kEppAddressOffset));
    std::vector<std::string> tokens;
    std::size_t statusRun = 0;
    const auto flush = [&] {
        if (statusRun > 0) {
            tokens.push_back("S1?" + std::to_string(statusRun));
            statusRun = 0;
        }
    };
    for (const PortAccess& a : rig.emulator.PortTrace()) {
        if (a.kind == PortAccess::Kind::Read && a.port == s1) {
            ++statusRun;
            continue;
        }
        flush();
        const std::string reg = a.port == s1 ? "S1" : "S0";
        tokens.push_back(reg + (a.kind == PortAccess::Kind::Write ? "=" : "?") +
                         HexDigits(a.value, 2));
    }
    flush();
    return tokens;
}

constexpr int kWait = kPollLimit + 1;
const std::string kTimedOut = "S1?" + std::to_string(kWait);

struct ReadCase {
    const char* name = "";
    std::vector<I2cSegment> segments = {};
    int statusReadsPerTransfer = 1;
    std::function<void(sim::Faults&)> fault = {};
    std::vector<std::string> tokens = {};
    std::vector<BusEvent> busTrace = {};
    std::vector<std::uint8_t> read = {};  // the bytes the report gives as read
    bool stopSent = true;
    bool busFreeAfter = true;
};

class ReadTransferTest : public ::testing::TestWithParam<ReadCase> {
  protected:
    void SetUp() override {
        for (std::size_t i = 0; i < rig.slave->RegisterCount(); ++i) {
            rig.slave->SetRegister(i, static_cast<std::uint8_t>(0x80 + i));  // 10 holds 90
        }
        rig.bus.SetUpPort();
        rig.bus.ResetController(kTestPattern);
        rig.emulator.ClearTrace();
    }
    BusRig rig;
};

TEST_P(ReadTransferTest, FollowsTheMasterReceiverSequence) {
    const ReadCase& c = GetParam();
    sim::Faults& faults = rig.emulator.GetFaults();
    faults.statusReadsPerTransfer = c.statusReadsPerTransfer;
    if (c.fault) {
        c.fault(faults);
    }
    const TransferReport report = rig.bus.Transfer(0xA0, c.segments);

    EXPECT_EQ(Tokens(rig), c.tokens);
    EXPECT_EQ(rig.emulator.BusTrace(), c.busTrace);
    EXPECT_EQ(BytesRead(report), c.read);
    EXPECT_EQ(report.stopSent, c.stopSent);
    EXPECT_EQ(!rig.emulator.BusBusy(), c.busFreeAfter);
}

const auto W = [](std::vector<std::uint8_t> b) { return I2cSegment::Write(std::move(b)); };
const auto R = [](std::size_t n) { return I2cSegment::Read(n); };

INSTANTIATE_TEST_SUITE_P(
    PortSequence, ReadTransferTest,
    ::testing::Values(
        ReadCase{.name = "RegisterThenTwoBytes",
                 .segments = {W({0x10}), R(2)},
                 .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1", "S0=10", "S1?1", "S1=45", "S0=A1",
                            "S1?1", "S0?A1", "S1?1", "S1=40", "S0?90", "S1?1", "S1=C3", "S0?91"},
                 .busTrace = {StartEvent(), Ack(0xA0), Ack(0x10), StartEvent(), Ack(0xA1),
                              Ack(0x90), Nack(0x91), StopEvent()},
                 .read = {0x90, 0x91}},
        // A read followed by another segment: a repeated START (not STOP) before the last byte
        // leaves S0, and the next segment's address follows it at once.
        ReadCase{
            .name = "ReadThenWrite",
            .segments = {W({0x10}), R(2), W({0x20, 0x77})},
            .tokens = {"S1?1",  "S0=A0", "S1=C5", "S1?1",  "S0=10", "S1?1", "S1=45", "S0=A1",
                       "S1?1",  "S0?A1", "S1?1",  "S1=40", "S0?90", "S1?1", "S1=45", "S0?91",
                       "S0=A0", "S1?1",  "S0=20", "S1?1",  "S0=77", "S1?1", "S1=C3"},
            .busTrace = {StartEvent(), Ack(0xA0), Ack(0x10), StartEvent(), Ack(0xA1), Ack(0x90),
                         Nack(0x91), StartEvent(), Ack(0xA0), Ack(0x20), Ack(0x77), StopEvent()},
            .read = {0x90, 0x91}},
        ReadCase{.name = "ReadThenRead",
                 .segments = {W({0x10}), R(1), R(1)},
                 .tokens = {"S1?1",  "S0=A0", "S1=C5", "S1?1",  "S0=10", "S1?1",  "S1=45",
                            "S0=A1", "S1?1",  "S1=40", "S0?A1", "S1?1",  "S1=45", "S0?90",
                            "S0=A1", "S1?1",  "S1=40", "S0?A1", "S1?1",  "S1=C3", "S0?91"},
                 .busTrace = {StartEvent(), Ack(0xA0), Ack(0x10), StartEvent(), Ack(0xA1),
                              Nack(0x90), StartEvent(), Ack(0xA1), Nack(0x91), StopEvent()},
                 .read = {0x90, 0x91}},
        // One byte: ACK is cleared before the dummy read starts it.
        ReadCase{.name = "OneByteWithoutRegister",
                 .segments = {R(1)},
                 .tokens = {"S1?1", "S0=A1", "S1=C5", "S1?1", "S1=40", "S0?A1", "S1?1", "S1=C3",
                            "S0?80"},
                 .busTrace = {StartEvent(), Ack(0xA1), Nack(0x80), StopEvent()},
                 .read = {0x80}},
        ReadCase{.name = "ThreeBytesSlowTransfers",
                 .segments = {W({0x02}), R(3)},
                 .statusReadsPerTransfer = 3,
                 .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?3", "S0=02", "S1?3", "S1=45", "S0=A1",
                            "S1?3", "S0?A1", "S1?3", "S0?82", "S1?3", "S1=40", "S0?83", "S1?3",
                            "S1=C3", "S0?84"},
                 .busTrace = {StartEvent(), Ack(0xA0), Ack(0x02), StartEvent(), Ack(0xA1),
                              Ack(0x82), Ack(0x83), Nack(0x84), StopEvent()},
                 .read = {0x82, 0x83, 0x84}},
        ReadCase{.name = "TwoByteRegisterAddress",
                 .segments = {W({0x00, 0x20}), R(1)},
                 .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1", "S0=00", "S1?1", "S0=20", "S1?1",
                            "S1=45", "S0=A1", "S1?1", "S1=40", "S0?A1", "S1?1", "S1=C3", "S0?81"},
                 .busTrace = {StartEvent(), Ack(0xA0), Ack(0x00), Ack(0x20), StartEvent(),
                              Ack(0xA1), Nack(0x81), StopEvent()},
                 .read = {0x81}},  // this register file takes the second byte as data
        // The slave takes writes but not its read address: STOP right after it.
        ReadCase{.name = "ReadAddressNotAcknowledged",
                 .segments = {W({0x10}), R(2)},
                 .fault = [](sim::Faults& f) { f.noAckReadAddress = true; },
                 .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1", "S0=10", "S1?1", "S1=45", "S0=A1",
                            "S1?1", "S1=C3"},
                 .busTrace = {StartEvent(), Ack(0xA0), Ack(0x10), StartEvent(), Nack(0xA1),
                              StopEvent()}},
        ReadCase{.name = "NoSlaveAtTheAddress",
                 .segments = {R(1)},
                 .fault = [](sim::Faults& f) { f.noAckFromByte = 0; },
                 .tokens = {"S1?1", "S0=A1", "S1=C5", "S1?1", "S1=C3"},
                 .busTrace = {StartEvent(), Nack(0xA1), StopEvent()}},
        // The second byte read never ends: the wait gives up and STOP ends the transfer.
        ReadCase{.name = "ReadByteStaysSlow",
                 .segments = {W({0x10}), R(3)},
                 .fault = [](sim::Faults& f) { f.stuckReadByte = 1; },
                 .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1", "S0=10", "S1?1", "S1=45", "S0=A1",
                            "S1?1", "S0?A1", "S1?1", "S0?90", kTimedOut, "S1=C3"},
                 .busTrace = {StartEvent(), Ack(0xA0), Ack(0x10), StartEvent(), Ack(0xA1),
                              Ack(0x90), Ack(0x91), StopEvent()},
                 .read = {0x90}},
        // The same cut-off read with a slave that then holds SDA: the bus stays busy.
        ReadCase{
            .name = "CutOffReadLeavesSdaHeld",
            .segments = {W({0x10}), R(3)},
            .fault =
                [](sim::Faults& f) {
                    f.stuckReadByte = 1;
                    f.holdSdaAfterInterruptedRead = true;
                },
            .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1", "S0=10", "S1?1", "S1=45", "S0=A1", "S1?1",
                       "S0?A1", "S1?1", "S0?90", kTimedOut, "S1=C3"},
            .busTrace = {StartEvent(), Ack(0xA0), Ack(0x10), StartEvent(), Ack(0xA1), Ack(0x90),
                         Ack(0x91), StopEvent()},
            .read = {0x90},
            .busFreeAfter = false},
        // A whole read ends with the master's NACK: the slave lets go, SDA is free.
        ReadCase{.name = "WholeReadLeavesSdaFree",
                 .segments = {W({0x10}), R(1)},
                 .fault = [](sim::Faults& f) { f.holdSdaAfterInterruptedRead = true; },
                 .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1", "S0=10", "S1?1", "S1=45", "S0=A1",
                            "S1?1", "S1=40", "S0?A1", "S1?1", "S1=C3", "S0?90"},
                 .busTrace = {StartEvent(), Ack(0xA0), Ack(0x10), StartEvent(), Ack(0xA1),
                              Nack(0x90), StopEvent()},
                 .read = {0x90}},
        // Arbitration lost at the read address: no longer master, so no STOP.
        ReadCase{.name = "ArbitrationLostAtTheReadAddress",
                 .segments = {W({0x10}), R(2)},
                 .fault = [](sim::Faults& f) { f.lostArbitrationAtByte = 0; },
                 .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1"},
                 .busTrace = {StartEvent()},
                 .stopSent = false,
                 .busFreeAfter = false},
        ReadCase{.name = "BusErrorAtTheRegisterByte",
                 .segments = {W({0x10}), R(2)},
                 .fault = [](sim::Faults& f) { f.busErrorAtByte = 1; },
                 .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1", "S0=10", "S1?1"},
                 .busTrace = {StartEvent(), Ack(0xA0)},
                 .stopSent = false},
        // A bus error in the middle of a read: the bytes before it are kept.
        ReadCase{
            .name = "BusErrorAtTheSecondByteRead",
            .segments = {W({0x10}), R(3)},
            .fault = [](sim::Faults& f) { f.busErrorAtByte = 2; },
            .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1", "S0=10", "S1?1", "S1=45", "S0=A1", "S1?1",
                       "S0?A1", "S1?1", "S0?90", "S1?1"},
            .busTrace = {StartEvent(), Ack(0xA0), Ack(0x10), StartEvent(), Ack(0xA1), Ack(0x90)},
            .read = {0x90},
            .stopSent = false},
        ReadCase{.name = "BusBusyNothingSent",
                 .segments = {W({0x10}), R(2)},
                 .fault = [](sim::Faults& f) { f.busHeldBusy = true; },
                 .tokens = {"S1?" + std::to_string(kWait)},
                 .busTrace = {},
                 .stopSent = false,
                 .busFreeAfter = false},
        ReadCase{.name = "ReadOfNoByteRefusedUntouched",
                 .segments = {W({0x10}), R(0)},
                 .tokens = {},
                 .busTrace = {},
                 .stopSent = false},
        // A quick write: the address alone, then STOP.
        ReadCase{.name = "AddressOnly",
                 .segments = {W({})},
                 .tokens = {"S1?1", "S0=A0", "S1=C5", "S1?1", "S1=C3"},
                 .busTrace = {StartEvent(), Ack(0xA0), StopEvent()}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the report says of each byte of a read, and that an observer changes no port access.
TEST(ReadTransferReportTest, MarksEveryByteAndAnObserverAddsNoAccess) {
    const std::vector<I2cSegment> segments{I2cSegment::Write({0x10}), I2cSegment::Read(3)};
    std::vector<std::vector<PortAccess>> traces;
    std::vector<TransferReport> observed;
    for (const bool observe : {false, true}) {
        BusRig rig;
        rig.bus.SetUpPort();
        rig.bus.ResetController(kTestPattern);
        rig.emulator.ClearTrace();
        if (observe) {
            rig.bus.SetObserver([&observed](const BusReport& r) {
                observed.push_back(std::get<TransferReport>(r));
            });
        }
        const TransferReport report = rig.bus.Transfer(0xA1, segments);
        traces.push_back(rig.emulator.PortTrace());
        ASSERT_EQ(report.repeated.size(), 1u);
        EXPECT_EQ(report.address.value, 0xA0) << "the first segment writes";
        EXPECT_EQ(report.address.outcome, ByteOutcome::Acknowledged);
        EXPECT_EQ(report.bytes.at(0).outcome, ByteOutcome::Acknowledged);
        const SegmentReport& read = report.repeated[0];
        EXPECT_EQ(read.address.value, 0xA1);
        ASSERT_EQ(read.bytes.size(), 3u);
        EXPECT_EQ(read.bytes[0].outcome, ByteOutcome::Acknowledged);
        EXPECT_EQ(read.bytes[1].outcome, ByteOutcome::Acknowledged);
        EXPECT_EQ(read.bytes[2].outcome, ByteOutcome::NotAcknowledged) << "the master's NACK";
        EXPECT_TRUE(report.stopSent);
        EXPECT_FALSE(report.code) << "WriteMessage's codes belong to Send's message";
    }
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_EQ(observed.size(), 1u);
}

// A block read: the slave's first byte is the count and that many bytes follow. Once the count
// is known the port sequence is a plain read of 1 + count bytes, access for access; a count of
// 1 clears ACK just after the count byte leaves S0, with byte 1 already under way. A count of 0
// or over 32 ends the read after one more byte with STOP and gives no data.
struct BlockCase {
    std::uint8_t count = 0;
    bool valid = true;
};

class BlockReadTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockReadTest, ReadsTheCountTheSlaveSends) {
    const BlockCase& c = GetParam();
    const auto run = [&c](std::vector<I2cSegment> segments, BusRig& rig) {
        rig.emulator.GetFaults().statusReadsPerTransfer = 1;
        rig.slave->SetRegister(0x10, c.count);
        for (std::size_t i = 1; i <= 40; ++i) {
            rig.slave->SetRegister(0x10 + i, static_cast<std::uint8_t>(0x60 + i));
        }
        rig.bus.SetUpPort();
        rig.bus.ResetController(kTestPattern);
        rig.emulator.ClearTrace();
        return rig.bus.Transfer(0xA0, segments);
    };
    BusRig block;
    const TransferReport report = run({W({0x10}), I2cSegment::BlockRead()}, block);
    const std::vector<std::string> tokens = Tokens(block);
    if (!c.valid) {
        EXPECT_TRUE(BytesRead(report).empty());
        ASSERT_TRUE(report.failure.has_value());
        EXPECT_NE(report.failure->find("block count of " + std::to_string(c.count) + " "),
                  std::string::npos)
            << *report.failure;
        EXPECT_TRUE(report.stopSent);
        EXPECT_FALSE(block.emulator.BusBusy());
        EXPECT_FALSE(FullyAcknowledged(report));
        EXPECT_EQ(report.repeated.at(0).bytes.size(), 2u);
        // The count byte, then ACK cleared, STOP and the one byte already under way.
        const std::vector<std::string> tail(tokens.end() - 6, tokens.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"S1?1", "S0?" + HexDigits(c.count, 2), "S1=40",
                                                  "S1?1", "S1=C3", "S0?61"}));
        return;
    }
    BusRig plain;
    const TransferReport same = run({W({0x10}), R(1u + c.count)}, plain);
    std::vector<std::string> expected = Tokens(plain);
    if (c.count == 1) {
        // ACK is cleared one byte later than a read that knew its length beforehand.
        const auto noAck = std::find(expected.begin(), expected.end(), "S1=40");
        ASSERT_NE(noAck, expected.end());
        std::iter_swap(noAck, std::next(noAck));
    }
    EXPECT_EQ(tokens, expected);
    EXPECT_EQ(BytesRead(report), BytesRead(same));
    EXPECT_TRUE(FullyAcknowledged(report));
    EXPECT_EQ(report.repeated.at(0).bytes.size(), 1u + c.count);
    EXPECT_EQ(report.repeated.at(0).bytes.back().outcome, ByteOutcome::NotAcknowledged);
}

INSTANTIATE_TEST_SUITE_P(Counts, BlockReadTest,
                         ::testing::Values(BlockCase{1}, BlockCase{2}, BlockCase{3}, BlockCase{32},
                                           BlockCase{0, false}, BlockCase{33, false},
                                           BlockCase{0xFF, false}),
                         [](const auto& info) {
                             return "Count" + std::to_string(info.param.count);
                         });

}  // namespace
}  // namespace pcmd::test
