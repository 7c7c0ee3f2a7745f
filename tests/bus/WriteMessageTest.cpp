// WriteMessage on the emulator: result codes, bus traffic and port accesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/bus/BusRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;

constexpr std::int32_t kS1 = kLpt1Base + kEppAddressOffset;
constexpr std::int32_t kS0 = kLpt1Base + kEppDataOffset;
constexpr std::size_t kWait = kPollLimit + 1;  // status reads of a wait that times out
constexpr std::size_t kByte = kByteReads;      // status reads of a byte that goes out

// Bytes after the address: distinct values, so a byte from the wrong position shows.
MessageArray Message() {
    MessageArray message{};
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::uint8_t>(0x10 + i * 0x11);
    }
    message[2] = 0x20;  // register pointer of the slave
    return message;
}

struct MessageCase {
    const char* name = "";
    std::uint8_t address = 0;
    std::int8_t count = 0;
    // The emulator's faults.
    bool busHeldBusy = false;
    std::optional<int> noAckFromByte = std::nullopt;
    std::optional<int> statusReadsPerTransfer = std::nullopt;  // none: the emulator's own
    // What the message must give.
    std::int32_t result = 0;
    std::vector<BusEvent> busTrace = {};
    std::vector<std::uint8_t> s0Writes = {};  // address and bytes, in order
    std::vector<std::uint8_t> s1Writes = {};  // START, STOP
    std::size_t statusReads = 0;
};

// A bus ready for a message, as the Send command leaves it: port set up, controller reset,
// and the trace cleared.
class ReadyBus : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.bus.SetUpPort();
        rig.bus.ResetController(kTestPattern);
        rig.emulator.ClearTrace();
    }
    BusRig rig;
};

class WriteMessageTest : public ReadyBus, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(WriteMessageTest, PutsTheExpectedTrafficOnTheBus) {
    const MessageCase& c = GetParam();
    rig.emulator.GetFaults().busHeldBusy = c.busHeldBusy;
    rig.emulator.GetFaults().noAckFromByte = c.noAckFromByte;
    if (c.statusReadsPerTransfer) {
        rig.emulator.GetFaults().statusReadsPerTransfer = *c.statusReadsPerTransfer;
    }
    const MessageArray message = Message();

    EXPECT_EQ(rig.bus.WriteMessage(c.address, c.count, message), c.result);

    EXPECT_EQ(rig.emulator.BusTrace(), c.busTrace);
    std::vector<std::uint8_t> s0Writes, s1Writes;
    for (const PortAccess& a : rig.emulator.PortTrace()) {
        ASSERT_TRUE(a.port == static_cast<std::uint32_t>(kS0) ||
                    a.port == static_cast<std::uint32_t>(kS1))
            << "only S0 and S1 are touched by a message";
        if (a.kind == PortAccess::Kind::Write) {
            (a.port == static_cast<std::uint32_t>(kS0) ? s0Writes : s1Writes).push_back(a.value);
        } else {
            EXPECT_EQ(a.port, static_cast<std::uint32_t>(kS1)) << "S0 is never read here";
        }
    }
    EXPECT_EQ(s0Writes, c.s0Writes);
    EXPECT_EQ(s1Writes, c.s1Writes);
    EXPECT_EQ(rig.StatusReads(), c.statusReads);
    EXPECT_EQ(rig.emulator.Controller().S0WritesWhileBusy(), 0)
        << "each byte is written only once the one before has gone out";
    EXPECT_EQ(rig.emulator.BusBusy(), c.busHeldBusy) << "every message it starts ends with STOP";
}

const MessageArray kM = Message();

INSTANTIATE_TEST_SUITE_P(
    ResultCodes, WriteMessageTest,
    ::testing::Values(
        MessageCase{
            .name = "ThreeBytesAcknowledged",
            .address = 0xA0,
            .count = 3,
            .result = kStopWritten,
            .busTrace = {StartEvent(), Ack(0xA0), Ack(kM[2]), Ack(kM[3]), Ack(kM[4]), StopEvent()},
            .s0Writes = {0xA0, kM[2], kM[3], kM[4]},
            .s1Writes = {kStart, kStop},
            .statusReads = 1 + 4 * kByte},
        MessageCase{.name = "CountZeroAcknowledged",
                    .address = 0xA0,
                    .count = 0,
                    .result = kStopWritten,
                    .busTrace = {StartEvent(), Ack(0xA0), StopEvent()},
                    .s0Writes = {0xA0},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + kByte},
        MessageCase{.name = "CountZeroNoSlave",
                    .address = 0x50,
                    .count = 0,
                    .result = kBusNotFree,
                    .busTrace = {StartEvent(), Nack(0x50), StopEvent()},
                    .s0Writes = {0x50},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + kWait},
        MessageCase{.name = "NegativeCountIsLikeZero",
                    .address = 0xA0,
                    .count = -1,
                    .result = kStopWritten,
                    .busTrace = {StartEvent(), Ack(0xA0), StopEvent()},
                    .s0Writes = {0xA0},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + kByte},
        MessageCase{.name = "CountByte0x80IsLikeZero",
                    .address = 0xA0,
                    .count = -128,
                    .result = kStopWritten,
                    .busTrace = {StartEvent(), Ack(0xA0), StopEvent()},
                    .s0Writes = {0xA0},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + kByte},
        MessageCase{.name = "OddAddressSentEven",
                    .address = 0xA1,
                    .count = 1,
                    .result = kStopWritten,
                    .busTrace = {StartEvent(), Ack(0xA0), Ack(kM[2]), StopEvent()},
                    .s0Writes = {0xA0, kM[2]},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + 2 * kByte},
        MessageCase{.name = "BusBusyThroughout",
                    .address = 0xA0,
                    .count = 3,
                    .busHeldBusy = true,
                    .result = kBusNotFree,
                    .statusReads = kWait},
        MessageCase{.name = "NoAckToAddressCountThree",
                    .address = 0xA0,
                    .count = 3,
                    .noAckFromByte = 0,
                    .result = kBusNotFree,
                    .busTrace = {StartEvent(), Nack(0xA0), StopEvent()},
                    .s0Writes = {0xA0},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + kWait},
        MessageCase{.name = "NoSlaveAtAddressCountThree",
                    .address = 0x52,
                    .count = 3,
                    .result = kBusNotFree,
                    .busTrace = {StartEvent(), Nack(0x52), StopEvent()},
                    .s0Writes = {0x52},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + kWait},
        MessageCase{.name = "NoAckToFirstByteCountOne",
                    .address = 0xA0,
                    .count = 1,
                    .noAckFromByte = 1,
                    .result = kNoStop,
                    .busTrace = {StartEvent(), Ack(0xA0), Nack(kM[2]), StopEvent()},
                    .s0Writes = {0xA0, kM[2]},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + kByte + kWait},
        MessageCase{.name = "NoAckToSecondByteCountThree",
                    .address = 0xA0,
                    .count = 3,
                    .noAckFromByte = 2,
                    .result = kNoStop,
                    .busTrace = {StartEvent(), Ack(0xA0), Ack(kM[2]), Nack(kM[3]), StopEvent()},
                    .s0Writes = {0xA0, kM[2], kM[3]},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + 2 * kByte + kWait},
        MessageCase{.name = "SlowTransfers",
                    .address = 0xA0,
                    .count = 2,
                    .statusReadsPerTransfer = 9,
                    .result = kStopWritten,
                    .busTrace = {StartEvent(), Ack(0xA0), Ack(kM[2]), Ack(kM[3]), StopEvent()},
                    .s0Writes = {0xA0, kM[2], kM[3]},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + 3 * 9},
        // The address needs one read more than a wait makes: the message ends there with STOP
        // and neither data byte is written.
        MessageCase{.name = "SlowAddressEndsTheMessageWithStop",
                    .address = 0xA0,
                    .count = 2,
                    .statusReadsPerTransfer = kPollLimit + 2,
                    .result = kBusNotFree,
                    .busTrace = {StartEvent(), Ack(0xA0), StopEvent()},
                    .s0Writes = {0xA0},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + kWait},
        MessageCase{.name = "TransferJustWithinThePollLimit",
                    .address = 0xA0,
                    .count = 1,
                    .statusReadsPerTransfer = kPollLimit + 1,
                    .result = kStopWritten,
                    .busTrace = {StartEvent(), Ack(0xA0), Ack(kM[2]), StopEvent()},
                    .s0Writes = {0xA0, kM[2]},
                    .s1Writes = {kStart, kStop},
                    .statusReads = 1 + 2 * kWait}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers S1 reads from a script whose last status repeats for ever; counts the reads.
class ScriptedStatusPorts final : public PortLibrary {
  public:
    explicit ScriptedStatusPorts(std::vector<std::uint8_t> statuses)
        : statuses_(std::move(statuses)) {}
    bool InitializeWinIo() override { return true; }
    void ShutdownWinIo() override {}
    bool GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t) override {
        if (port != static_cast<std::uint32_t>(kS1)) {
            return false;
        }
        *value = statuses_[std::min(reads, statuses_.size() - 1)];
        ++reads;
        return true;
    }
    bool SetPortVal(std::uint32_t, std::uint32_t, std::uint8_t) override { return false; }
    std::string Description() const override { return "scripted status"; }

    std::size_t reads = 0;

  private:
    std::vector<std::uint8_t> statuses_;
};

// n reads of status, then last.
std::vector<std::uint8_t> After(std::size_t n, std::uint8_t status, std::uint8_t last) {
    std::vector<std::uint8_t> statuses(n, status);
    statuses.push_back(last);
    return statuses;
}

enum class Wait { BusFree, TransferDone };

struct WaitCase {
    const char* name;
    Wait wait;
    std::vector<std::uint8_t> statuses;
    std::int32_t result;
    std::size_t reads;
};

class BusWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(BusWaitTest, ReturnsZeroOnceTheConditionShowsElseTimesOutAfterThePollLimit) {
    const WaitCase& c = GetParam();
    ScriptedStatusPorts ports(c.statuses);
    SteppingCounter counter;
    BusAdapter bus(ports, counter);
    bus.SetBasePort(kLpt1Base);

    EXPECT_EQ(c.wait == Wait::BusFree ? bus.WaitBusFree() : bus.WaitTransferDone(), c.result);
    EXPECT_EQ(ports.reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusWaitTest,
    ::testing::Values(
        WaitCase{"FreeOnTheFirstRead", Wait::BusFree, {0x81}, 0, 1},
        WaitCase{"FreeWhateverTheOtherBits", Wait::BusFree, {0xFF}, 0, 1},
        WaitCase{"FreeOnTheLastRead", Wait::BusFree, After(kPollLimit, 0xFE, 0x01), 0, kWait},
        WaitCase{"FreeOneReadTooLate", Wait::BusFree, After(kPollLimit + 1, 0x80, 0x81), 1001,
                 kWait},
        WaitCase{"NeverFree", Wait::BusFree, {0xFE}, 1001, kWait},
        WaitCase{"DoneOnTheFirstRead", Wait::TransferDone, {0x00}, 0, 1},
        WaitCase{"DoneWhateverTheOtherBits", Wait::TransferDone, {0x77}, 0, 1},
        WaitCase{"DoneAfterPinThenLrb", Wait::TransferDone, {0x80, 0x88, 0x08, 0x01}, 0, 4},
        WaitCase{"DoneOnTheLastRead", Wait::TransferDone, After(kPollLimit, 0x88, 0x00), 0, kWait},
        WaitCase{"NotAcknowledged", Wait::TransferDone, {0x08}, 1001, kWait},
        WaitCase{"StillInTransfer", Wait::TransferDone, {0x80}, 1001, kWait}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadyBus, SuccessfulMessageIsTheExactRegisterSequence) {
    rig.emulator.GetFaults().statusReadsPerTransfer = 2;
    MessageArray message{};
    message[2] = 0x07;
    message[3] = 0xE5;

    EXPECT_EQ(rig.bus.WriteMessage(0xA0, 2, message), kStopWritten);

    // Idle and programmed: 0x81; a byte in flight: PIN and bus taken, 0x80; done: 0x00.
    const std::vector<PortAccess> expected{
        Rd(kS1, 0x81), Wr(kS0, 0xA0), Wr(kS1, kStart), Rd(kS1, 0x80), Rd(kS1, 0x00), Wr(kS0, 0x07),
        Rd(kS1, 0x80), Rd(kS1, 0x00), Wr(kS0, 0xE5),   Rd(kS1, 0x80), Rd(kS1, 0x00), Wr(kS1, kStop),
    };
    EXPECT_EQ(rig.emulator.PortTrace(), expected);
    EXPECT_EQ(rig.slave->Register(0x07), 0xE5);
}

class WriteMessageCountTest : public ReadyBus, public ::testing::WithParamInterface<std::int8_t> {};

// Fifteen bytes is the longest message; a larger count stops at the end of the array (run
// under AddressSanitizer: it must not read past it).
TEST_P(WriteMessageCountTest, FifteenOrMoreSendTheWholeArrayToTheSlave) {
    const MessageArray message = Message();

    EXPECT_EQ(rig.bus.WriteMessage(0xA0, GetParam(), message), kStopWritten);

    std::vector<BusEvent> expected{StartEvent(), Ack(0xA0)};
    for (std::size_t i = 2; i < message.size(); ++i) {
        expected.push_back(Ack(message[i]));
    }
    expected.push_back(StopEvent());
    EXPECT_EQ(rig.emulator.BusTrace(), expected);
    for (std::size_t i = 3; i < message.size(); ++i) {
        EXPECT_EQ(rig.slave->Register(message[2] + i - 3), message[i]) << "data byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, WriteMessageCountTest,
                         ::testing::Values(kMaxMessageCount, 16, 17, 127));

TEST_F(ReadyBus, NextResetReleasesAnOpenTransfer) {
    const MessageArray message = Message();
    // START and the address by hand, with no STOP after them.
    ASSERT_TRUE(rig.emulator.SetPortVal(static_cast<std::uint32_t>(kS0), 0xA0, 1));
    ASSERT_TRUE(rig.emulator.SetPortVal(static_cast<std::uint32_t>(kS1), kStart, 1));
    ASSERT_TRUE(rig.emulator.BusBusy());

    rig.bus.SetUpPort();
    rig.bus.ResetController(kTestPattern);
    EXPECT_FALSE(rig.emulator.BusBusy());
    rig.emulator.ClearTrace();

    EXPECT_EQ(rig.bus.WriteMessage(0xA0, 2, message), kStopWritten);
    EXPECT_EQ(rig.emulator.BusTrace(),
              (std::vector<BusEvent>{StartEvent(), Ack(0xA0), Ack(message[2]), Ack(message[3]),
                                     StopEvent()}));
    EXPECT_EQ(rig.slave->Register(message[2]), message[3]);
}

// A message that times out at a byte ends with STOP there: the bus is free for the next one
// without a reset.
TEST_F(ReadyBus, AMessageThatTimedOutLeavesTheBusFreeForTheNext) {
    const MessageArray message = Message();
    rig.emulator.GetFaults().noAckFromByte = 2;
    ASSERT_EQ(rig.bus.WriteMessage(0xA0, 4, message), kNoStop);
    EXPECT_FALSE(rig.emulator.BusBusy());

    rig.emulator.GetFaults().noAckFromByte.reset();
    rig.emulator.ClearTrace();
    EXPECT_EQ(rig.bus.WriteMessage(0xA0, 2, message), kStopWritten);
    EXPECT_EQ(rig.emulator.BusTrace(),
              (std::vector<BusEvent>{StartEvent(), Ack(0xA0), Ack(message[2]), Ack(message[3]),
                                     StopEvent()}));
}

}  // namespace
}  // namespace pcmd::test
