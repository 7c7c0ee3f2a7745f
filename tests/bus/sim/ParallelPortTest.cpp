// The parallel port's side of the emulator: the EPP time-out bit, bus hold, and a port that the
// BIOS left without EPP.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/bus/sim/ProgrammedRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;

struct TimeoutCase {
    const char* name;
    std::function<void(sim::Faults&)> fault;
    std::function<void(ProgrammedRig&)> cycle;
    bool timeout;
};

void ReadS1(ProgrammedRig& rig) {
    rig.Read(kS1);
}
void WriteS0(ProgrammedRig& rig) {
    rig.Write(kS0, 0x3C);
}

class EppTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(EppTimeoutTest, SetByACycleNothingAnswersClearedByReadingStatus) {
    const TimeoutCase& c = GetParam();
    ProgrammedRig rig;
    c.fault(rig.emulator.GetFaults());
    EXPECT_EQ(rig.Read(kStatus) & kStatusEppTimeout, 0u);
    c.cycle(rig);
    EXPECT_EQ(rig.emulator.EppTimeout(), c.timeout);
    EXPECT_EQ(rig.Read(kStatus) & kStatusEppTimeout, c.timeout ? kStatusEppTimeout : 0u);
    EXPECT_EQ(rig.Read(kStatus) & kStatusEppTimeout, 0u) << "the read cleared it";
}

const auto kNoFault = [](sim::Faults&) {};
const auto kAbsent = [](sim::Faults& f) { f.controllerAbsent = true; };

INSTANTIATE_TEST_SUITE_P(Table, EppTimeoutTest,
                         ::testing::Values(TimeoutCase{"AnsweredRead", kNoFault, ReadS1, false},
                                           TimeoutCase{"AnsweredWrite", kNoFault, WriteS0, false},
                                           TimeoutCase{"UnansweredRead", kAbsent, ReadS1, true},
                                           TimeoutCase{"UnansweredWrite", kAbsent, WriteS0, true},
                                           TimeoutCase{"ControllerInReset", [](sim::Faults&) {},
                                                       [](ProgrammedRig& rig) {
                                                           rig.Write(kLpt1Base + kControlOffset,
                                                                     0x00);
                                                           rig.Read(kS0);
                                                       },
                                                       true},
                                           TimeoutCase{"Epp17CompletesUnansweredCycles",
                                                       [](sim::Faults& f) {
                                                           f.controllerAbsent = true;
                                                           f.epp17 = true;
                                                       },
                                                       ReadS1, false},
                                           TimeoutCase{"NoCycleOutsideEppMode", kAbsent,
                                                       [](ProgrammedRig& rig) {
                                                           rig.Write(kEcr, kEcrStandard);
                                                           rig.Read(kS1);
                                                       },
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

class EppTimeoutWriteTest : public ::testing::TestWithParam<bool> {};

TEST_P(EppTimeoutWriteTest, WritingOneToBitZeroClearsIt) {
    const bool clearedByWriteOnly = GetParam();
    ProgrammedRig rig;
    rig.emulator.GetFaults().controllerAbsent = true;
    rig.emulator.GetFaults().eppTimeoutClearedByWrite = clearedByWriteOnly;
    rig.Read(kS1);
    ASSERT_TRUE(rig.emulator.EppTimeout());
    rig.Write(kStatus, 0x00);
    EXPECT_TRUE(rig.emulator.EppTimeout()) << "writing 0 leaves it";
    if (clearedByWriteOnly) {
        EXPECT_EQ(rig.Read(kStatus) & kStatusEppTimeout, kStatusEppTimeout);
        EXPECT_EQ(rig.Read(kStatus) & kStatusEppTimeout, kStatusEppTimeout) << "reads leave it";
    }
    rig.Write(kStatus, kStatusEppTimeout);
    EXPECT_FALSE(rig.emulator.EppTimeout());
}

INSTANTIATE_TEST_SUITE_P(Ports, EppTimeoutWriteTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ClearedByWriteOnly" : "ClearedByRead");
});

struct HoldCase {
    const char* name;
    bool busHold;
    std::uint32_t s1AfterWrite;  // S1 read after writing S1 = 0xC1
    std::uint32_t s0AfterWrite;  // S0 read after writing S0 = 0x55
};

class BusHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(BusHoldTest, UnansweredReadsGiveTheLinesAsTheyWere) {
    const HoldCase& c = GetParam();
    ProgrammedRig rig;
    rig.emulator.GetFaults().controllerAbsent = true;
    rig.emulator.GetFaults().busHold = c.busHold;
    rig.Write(kS1, kIdle);
    EXPECT_EQ(rig.Read(kS1), c.s1AfterWrite);
    rig.Write(kS0, kDetectionByte);
    EXPECT_EQ(rig.Read(kS0), c.s0AfterWrite);
    EXPECT_EQ(rig.emulator.DataLines(), c.s0AfterWrite);
}

INSTANTIATE_TEST_SUITE_P(Table, BusHoldTest,
                         ::testing::Values(HoldCase{"FloatHigh", false, 0xFF, 0xFF},
                                           HoldCase{"Held", true, kIdle, kDetectionByte}),
                         [](const auto& info) { return std::string(info.param.name); });

// An EPP 1.7 port leaves the data direction to the host: with control bit 5 clear the port
// keeps driving the lines and an EPP read gives its own latch; with it set, the controller.
struct DirectionCase {
    const char* name;
    bool needsDirection;
    std::uint8_t control;
    std::uint32_t s1;  // S1 read after S1 = 0xC1
};

class EppDirectionTest : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(EppDirectionTest, ReadsGiveTheLatchUnlessTheLinesAreTurnedAround) {
    const DirectionCase& c = GetParam();
    ProgrammedRig rig;
    rig.emulator.GetFaults().eppReadNeedsDirection = c.needsDirection;
    rig.Write(kLpt1Base + kControlOffset, c.control);
    rig.Write(kS1, kIdle);
    EXPECT_EQ(rig.Read(kS1), c.s1);
    EXPECT_FALSE(rig.emulator.EppTimeout()) << "the controller answered the cycle";
}

INSTANTIATE_TEST_SUITE_P(
    Table, EppDirectionTest,
    ::testing::Values(DirectionCase{"Epp19", false, kControlNInit, kStatusPin | kStatusBb},
                      DirectionCase{"Epp17Forward", true, kControlNInit, kIdle},
                      DirectionCase{"Epp17Reverse", true, kControlNInit | kControlReverse,
                                    kStatusPin | kStatusBb}),
    [](const auto& info) { return std::string(info.param.name); });

// As under ppdev: an unanswered cycle fails in the library, and the port's time-out bit is
// set all the same; answered cycles and the other registers are not affected.
TEST(EppCycleFailure, UnansweredCyclesFailAsUnderPpdev) {
    ProgrammedRig rig;
    rig.emulator.GetFaults().eppTimeoutFailsCycle = true;
    std::uint32_t value = 0x1234;
    EXPECT_TRUE(rig.emulator.GetPortVal(kS1, &value, 1)) << "the controller answers";
    rig.emulator.GetFaults().controllerAbsent = true;
    rig.emulator.ClearTrace();
    value = 0x1234;
    EXPECT_FALSE(rig.emulator.GetPortVal(kS1, &value, 1));
    EXPECT_EQ(value, 0x1234u);
    EXPECT_TRUE(rig.emulator.EppTimeout());
    EXPECT_FALSE(rig.emulator.SetPortVal(kS0, 0x55, 1));
    EXPECT_TRUE(rig.emulator.SetPortVal(kLpt1Base + kDataOffset, 0x55, 1));
    EXPECT_EQ(rig.Read(kStatus) & kStatusEppTimeout, kStatusEppTimeout);
    EXPECT_EQ(rig.emulator.PortTrace().size(), 2u) << "only the accesses that worked";
}

TEST(NoEppMode, EcrAndEppRegistersFloatAndTakeNothing) {
    BusRig rig;
    rig.emulator.GetFaults().noEppMode = true;
    rig.bus.SetUpPort();
    EXPECT_EQ(ReadPort(rig.emulator, kEcr), 0xFF);
    EXPECT_EQ(rig.emulator.EcrMode(), kEcrStandard);
    EXPECT_EQ(rig.bus.ResetController(kTestPattern), 0xFF);
    EXPECT_EQ(rig.emulator.OwnAddress(), 0x00) << "no EPP cycle reached the controller";
    EXPECT_EQ(ReadPort(rig.emulator, kLpt1Base + kDataOffset), kTestPattern)
        << "the standard registers still work";
}

}  // namespace
}  // namespace pcmd::test
