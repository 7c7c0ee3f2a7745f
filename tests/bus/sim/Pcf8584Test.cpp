// The PCF8584 model where the kernel's driver and the adapter check rely on the chip: S1 read
// back while the serial interface is off, S0's two halves, LAB and BER, and the read direction.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/bus/sim/ProgrammedRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;

struct ReadBackCase {
    const char* name;
    std::uint8_t written;  // to S1
    bool busHeldBusy;
    std::uint8_t expected;  // the S1 read that follows
};

class S1ReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(S1ReadBackTest, ControlBitsWhileEsoIsZeroStatusOnceItIsSet) {
    const ReadBackCase& c = GetParam();
    ProgrammedRig rig;
    rig.emulator.GetFaults().busHeldBusy = c.busHeldBusy;
    rig.Write(kS1, c.written);
    EXPECT_EQ(rig.Read(kS1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, S1ReadBackTest,
    ::testing::Values(
        // The three read-backs the kernel's initialisation checks.
        ReadBackCase{"OwnAddressSelected", kSelectOwnAddress, false, 0x80},  // & 0x7F: 0x00
        ReadBackCase{"ClockSelected", kSelectClock, false, 0xA0},            // & 0x7F: 0x20
        ReadBackCase{"IdleBusFree", kIdle, false, 0x81},
        ReadBackCase{"IdleBusHeld", kIdle, true, 0x80},
        ReadBackCase{"VectorSelected", kPin | kEs2, false, 0x90},
        ReadBackCase{"EveryKeptBit", kPin | kEs1 | kEs2 | kEni | kAck, false, 0xB9},
        ReadBackCase{"StaAndStoAreNotKept", kPin | kSta | kSto, false, 0x80},
        ReadBackCase{"ZeroLeavesPinAsItWas", 0x00, false, 0x80}),
    [](const auto& info) { return std::string(info.param.name); });

struct S0Case {
    const char* name;
    bool s0ReadBuffer;
    std::uint32_t idleWriteReadsBack;  // S0 = 0x3C with no transfer, then read
    std::uint32_t afterMessage;        // read after a message whose last byte was 0x5A
};

class S0HalvesTest : public ::testing::TestWithParam<S0Case> {};

TEST_P(S0HalvesTest, WritesGoToTheShiftRegisterReadsComeFromTheReadBuffer) {
    const S0Case& c = GetParam();
    ProgrammedRig rig;
    rig.emulator.GetFaults().s0ReadBuffer = c.s0ReadBuffer;
    rig.bus.ResetController(kTestPattern);
    rig.Write(kS0, 0x3C);
    EXPECT_EQ(rig.Read(kS0), c.idleWriteReadsBack);

    MessageArray message{};
    message[2] = 0x10;
    message[3] = 0x5A;
    ASSERT_EQ(rig.bus.WriteMessage(0xA0, 2, message), kStopWritten);
    EXPECT_EQ(rig.Read(kS0), c.afterMessage) << "the last byte on the bus";
}

INSTANTIATE_TEST_SUITE_P(Table, S0HalvesTest,
                         ::testing::Values(S0Case{"WriteReachesTheBuffer", false, 0x3C, 0x5A},
                                           S0Case{"ReadBufferOnly", true, 0x00, 0x5A}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pcf8584ReadBuffer, ResetClearsItAndAWriteWithoutTransferLeavesIt) {
    ProgrammedRig rig;
    rig.emulator.GetFaults().s0ReadBuffer = true;
    rig.bus.ResetController(kTestPattern);
    EXPECT_EQ(rig.emulator.Controller().ReadBuffer(), 0x00);
    EXPECT_EQ(rig.Read(kS0), 0x00u) << "the detection byte written last is not read back";
}

struct LossCase {
    const char* name;
    bool lostArbitration;  // else a bus error
    std::uint8_t status;   // S1 once the byte has ended
    bool busBusyAfter;
};

class TransferLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(TransferLossTest, ByteEndsWithPinZeroAndTheControllerIsNoLongerMaster) {
    const LossCase& c = GetParam();
    ProgrammedRig rig;
    auto& faults = rig.emulator.GetFaults();
    (c.lostArbitration ? faults.lostArbitrationAtByte : faults.busErrorAtByte) = 1;
    faults.statusReadsPerTransfer = 2;
    rig.Write(kS0, 0xA0);
    rig.Write(kS1, kStart);
    rig.Read(kS1);
    EXPECT_EQ(rig.Read(kS1), 0x00u) << "address acknowledged";
    rig.Write(kS0, 0x11);
    EXPECT_EQ(rig.Read(kS1) & kStatusPin, kStatusPin) << "the byte is still going out";
    EXPECT_EQ(rig.Read(kS1), c.status);
    EXPECT_FALSE(rig.emulator.Controller().Master());
    EXPECT_EQ(rig.emulator.BusBusy(), c.busBusyAfter);

    rig.Write(kS0, 0x22);
    EXPECT_EQ(rig.Read(kS1), c.status) << "no longer master: a write starts nothing";
    EXPECT_EQ(rig.emulator.BusTrace(), (std::vector<BusEvent>{StartEvent(), Ack(0xA0)}))
        << "neither the cut-off byte nor the later one is ours on the bus";
    EXPECT_EQ(rig.slave->Pointer(), 0x00) << "the slave never got the byte";

    rig.Write(kS1, kIdle);
    EXPECT_EQ(rig.Read(kS1) & (kStatusLab | kStatusBer), 0) << "an S1 write clears both";
    rig.bus.ResetController(kTestPattern);
    EXPECT_FALSE(rig.emulator.BusBusy()) << "the winner's STOP has freed the bus by now";
}

// BB follows START and STOP on the bus, whoever sends them: after a lost arbitration the
// winner holds the bus through the loser's reset, and its STOP frees it.
TEST(Pcf8584Arbitration, TheWinnersStopFreesTheBusNotTheLosersReset) {
    ProgrammedRig rig;
    rig.emulator.GetFaults().lostArbitrationAtByte = 0;
    rig.Write(kS0, 0xA0);
    rig.Write(kS1, kStart);
    EXPECT_EQ(rig.ReadStatusAfterByte(), kStatusLab) << "lost during the address: BB = 0";
    rig.bus.ResetController(kTestPattern);
    rig.emulator.GetFaults().lostArbitrationAtByte.reset();
    EXPECT_TRUE(rig.emulator.BusBusy()) << "the reset does not end another master's message";
    std::vector<std::uint32_t> statuses;
    for (int i = 0; i < 2 * kByteReads; ++i) {
        statuses.push_back(rig.Read(kS1));
    }
    std::vector<std::uint32_t> expected(2 * kByteReads - kByteReads - 1, kStatusPin);
    expected.resize(2 * kByteReads, kStatusPin | kStatusBb);
    EXPECT_EQ(statuses, expected) << "two bytes of the winner, then its STOP";
    MessageArray message{};
    EXPECT_EQ(rig.bus.WriteMessage(0xA0, 0, message), kStopWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransferLossTest,
    ::testing::Values(LossCase{"LostArbitration", true, kStatusLab, true},  // BB = 0: the winner
                      LossCase{"BusError", false, kStatusBer | kStatusBb, false}),
    [](const auto& info) { return std::string(info.param.name); });

// S0 is the only transmit register: a byte written while the one before is still going out
// (PIN = 1) goes nowhere, so a driver that does not wait for PIN cannot pass here.
TEST(Pcf8584Transmit, S0WriteWhileTheByteBeforeIsGoingOutStartsNoByte) {
    ProgrammedRig rig;
    rig.emulator.GetFaults().statusReadsPerTransfer = 2;
    rig.Write(kS0, 0xA0);
    rig.Write(kS1, kStart);
    rig.Write(kS0, 0x10);
    EXPECT_EQ(rig.Read(kS1), kStatusPin) << "the address is still going out";
    rig.Write(kS0, 0x11);
    EXPECT_EQ(rig.emulator.Controller().S0WritesWhileBusy(), 2);
    EXPECT_EQ(rig.Read(kS1), 0x00u) << "the address has gone out, acknowledged";
    rig.Write(kS0, 0x12);
    rig.Read(kS1);
    EXPECT_EQ(rig.Read(kS1), 0x00u);
    rig.Write(kS1, kStop);
    EXPECT_EQ(rig.emulator.BusTrace(),
              (std::vector<BusEvent>{StartEvent(), Ack(0xA0), Ack(0x12), StopEvent()}));
    EXPECT_EQ(rig.slave->Pointer(), 0x12) << "only the byte written after PIN = 0 arrived";
    EXPECT_EQ(rig.emulator.Controller().S0WritesWhileBusy(), 2);
}

// STO is a NOP when the controller is not master, with STA as well: no STOP, no START.
TEST(Pcf8584Control, StopCommandsOutsideATransferDoNothing) {
    ProgrammedRig rig;
    rig.Write(kS0, 0xA0);
    rig.Write(kS1, kStop);
    rig.Write(kS1, kStart | kSto);
    EXPECT_EQ(rig.Read(kS1), kStatusPin | kStatusBb);
    EXPECT_TRUE(rig.emulator.BusTrace().empty());
    EXPECT_FALSE(rig.emulator.Controller().Master());
}

// The kernel's read: address with the read bit, a dummy read to start the first byte, ACK
// cleared before the last byte, STOP, then the last byte read.
TEST(Pcf8584Read, RegisterFileTransmitsFromItsPointer) {
    ProgrammedRig rig;
    MessageArray message{};
    message[2] = 0x40;
    message[3] = 0x12;
    message[4] = 0x34;
    ASSERT_EQ(rig.bus.WriteMessage(0xA0, 3, message), kStopWritten);
    message[3] = 0x40;
    ASSERT_EQ(rig.bus.WriteMessage(0xA0, 1, message), kStopWritten);
    ASSERT_EQ(rig.slave->Pointer(), 0x40);
    rig.bus.ResetController(kTestPattern);
    rig.emulator.ClearTrace();

    rig.Write(kS0, 0xA1);
    rig.Write(kS1, kStart);
    EXPECT_EQ(rig.ReadStatusAfterByte(), 0x00u) << "address acknowledged, PIN 0, bus taken";
    EXPECT_EQ(rig.Read(kS0), 0xA1u) << "the dummy read: the address byte, and byte 1 starts";
    EXPECT_EQ(rig.ReadStatusAfterByte(), 0x00u) << "acknowledged by the master: LRB 0";
    rig.Write(kS1, kEso);  // no acknowledge for the next, last byte
    EXPECT_EQ(rig.Read(kS0), 0x12u);
    EXPECT_EQ(rig.ReadStatusAfterByte(), kStatusLrb) << "the last byte: no acknowledge";
    rig.Write(kS1, kStop);
    EXPECT_EQ(rig.Read(kS0), 0x34u) << "after STOP the read starts nothing more";
    EXPECT_EQ(rig.emulator.BusTrace(),
              (std::vector<BusEvent>{StartEvent(), Ack(0xA1), Ack(0x12), Nack(0x34), StopEvent()}));
    EXPECT_EQ(rig.slave->Pointer(), 0x42);
}

TEST(Pcf8584Read, NoSlaveLeavesSdaReleased) {
    ProgrammedRig rig;
    rig.Write(kS0, 0x51);
    rig.Write(kS1, kStart);
    EXPECT_EQ(rig.ReadStatusAfterByte(), kStatusLrb) << "nobody acknowledged the address";
    EXPECT_EQ(rig.emulator.BusTrace(), (std::vector<BusEvent>{StartEvent(), Nack(0x51)}));
}

}  // namespace
}  // namespace pcmd::test
