// The window's bus commands on the emulator: the bus start and the decision of "Reset PCF"
// (which resets and port set-ups run, which caption results, what is reported), and Send (which
// fields reach the bus, and the pause after them).
#include "commands/BusCommands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bus/PcfBusMaster.h"
#include "bus/Registers.h"
#include "bus/TransferReport.h"
#include "bus/sim/Emulator.h"
#include "tests/bus/BusRig.h"
#include "tests/support/TracePrinting.h"

namespace pcmd::test {
namespace {

using test::PrintTo;

struct DetectCase {
    const char* name;
    std::function<void(sim::Faults&)> fault;
    std::optional<std::string_view> caption;
    // R: a controller reset (ECR set to standard mode), U: a SetUpPort run (index 1 selected).
    std::string operations;
    std::int32_t r1;  // read-backs of the two resets
    std::int32_t r2;
};

// The order of resets and port set-ups in the port trace.
std::string Operations(const sim::Emulator& emulator, std::int32_t base) {
    std::string operations;
    for (const PortAccess& a : emulator.PortTrace()) {
        if (a.kind != PortAccess::Kind::Write) {
            continue;
        }
        if (a.port == static_cast<std::uint32_t>(kConfigIndexPort) && a.value == kConfigRegister1) {
            operations += 'U';
        } else if (a.port == static_cast<std::uint32_t>(base + kEcrOffset) &&
                   a.value == kEcrStandard) {
            operations += 'R';
        }
    }
    return operations;
}

class ResetAndDetectTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(ResetAndDetectTest, CaptionAndSetUpRunsFollowBothResets) {
    const DetectCase& c = GetParam();
    BusRig rig;
    c.fault(rig.emulator.GetFaults());
    PcfBusMaster master(rig.bus);
    master.Start();
    rig.emulator.ClearTrace();
    const int resetsBefore = rig.emulator.ControllerResets();

    EXPECT_EQ(CheckCaption(master.Check(), master), c.caption);

    EXPECT_EQ(Operations(rig.emulator, kLpt1Base), c.operations);
    EXPECT_EQ(rig.emulator.ControllerResets(), resetsBefore + 2);
    // Whatever the outcome, the port is left in EPP mode with nInit high.
    EXPECT_EQ(rig.emulator.EcrMode(), kEcrEpp);
    EXPECT_FALSE(rig.emulator.ControllerInReset());
}

TEST_P(ResetAndDetectTest, ReportsBothResetsThenTheDecision) {
    const DetectCase& c = GetParam();
    BusRig plain;
    BusRig observed;
    std::vector<BusReport> reports;
    observed.bus.SetObserver([&reports](const BusReport& r) { reports.push_back(r); });
    CheckResult result = CheckResult::Unchanged;
    for (BusRig* rig : {&plain, &observed}) {
        c.fault(rig->emulator.GetFaults());
        PcfBusMaster master(rig->bus);
        master.Start();
        result = master.Check();
    }

    EXPECT_EQ(plain.emulator.PortTrace(), observed.emulator.PortTrace());
    ASSERT_EQ(reports.size(), 3U);
    ASSERT_TRUE(std::holds_alternative<ResetReport>(reports[0]));
    ASSERT_TRUE(std::holds_alternative<ResetReport>(reports[1]));
    EXPECT_EQ(std::get<ResetReport>(reports[0]).readBack, c.r1);
    EXPECT_EQ(std::get<ResetReport>(reports[1]).readBack, c.r2);
    EXPECT_TRUE(std::get<ResetReport>(reports[0]).elapsed.has_value());
    ASSERT_TRUE(std::holds_alternative<DetectionReport>(reports[2]));
    const std::optional<std::string> caption =
        c.caption ? std::optional<std::string>(*c.caption) : std::nullopt;
    const auto& detection = std::get<DetectionReport>(reports[2]);
    EXPECT_EQ(detection, (DetectionReport{"PCF8584 at 0x378", c.r1, c.r2, result, std::nullopt,
                                          std::nullopt}));
    EXPECT_EQ(CheckCaption(detection), caption);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResetAndDetectTest,
    ::testing::Values(DetectCase{.name = "Present",
                                 .fault = [](sim::Faults&) {},
                                 .caption = kCaptionOk,
                                 .operations = "RRU",
                                 .r1 = 0x55,
                                 .r2 = 0x55},
                      DetectCase{.name = "Absent",
                                 .fault = [](sim::Faults& f) { f.controllerAbsent = true; },
                                 .caption = kCaptionNotFound,
                                 .operations = "RUR",
                                 .r1 = 0xFF,
                                 .r2 = 0xFF},
                      DetectCase{.name = "SilentAtTheFirstReset",
                                 .fault = [](sim::Faults& f) { f.silentUntilSecondReset = true; },
                                 .caption = kCaptionOk,
                                 .operations = "RURU",
                                 .r1 = 0xFF,
                                 .r2 = 0x55},
                      DetectCase{.name = "SilentAtTheSecondReset",
                                 .fault = [](sim::Faults& f) { f.silentFromSecondReset = true; },
                                 .caption = std::nullopt,
                                 .operations = "RR",
                                 .r1 = 0x55,
                                 .r2 = 0xFF},
                      // A chip whose S0 write never reaches its read buffer is not found.
                      DetectCase{.name = "ReadBufferOnly",
                                 .fault = [](sim::Faults& f) { f.s0ReadBuffer = true; },
                                 .caption = kCaptionNotFound,
                                 .operations = "RUR",
                                 .r1 = 0x00,
                                 .r2 = 0x00},
                      // No chip, but the data lines keep the 0x55 the port drove: found.
                      DetectCase{.name = "BusHoldWithoutController",
                                 .fault =
                                     [](sim::Faults& f) {
                                         f.controllerAbsent = true;
                                         f.busHold = true;
                                     },
                                 .caption = kCaptionOk,
                                 .operations = "RRU",
                                 .r1 = 0x55,
                                 .r2 = 0x55}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResetAndDetectStart, WholeBusStartSetsUpTheBaseAndPattern) {
    sim::Emulator emulator;
    SteppingCounter counter;
    BusAdapter bus(emulator, counter);
    ASSERT_TRUE(emulator.InitializeWinIo());

    ASSERT_EQ(bus.GetBasePort(), 0);
    PcfBusMaster master(bus);
    EXPECT_EQ(master.ResetPattern(), 0xFD);
    master.Start();
    EXPECT_EQ(bus.GetBasePort(), 0x378);
    EXPECT_EQ(Operations(emulator, kLpt1Base), "U");
    EXPECT_EQ(CheckCaption(master.Check(), master), kCaptionOk);
}

// The data register's writes while the controller is held in reset.
std::vector<std::uint32_t> PatternsInReset(const sim::Emulator& emulator) {
    std::vector<std::uint32_t> patterns;
    bool inReset = false;
    for (const PortAccess& a : emulator.PortTrace()) {
        if (a.kind != PortAccess::Kind::Write) {
            continue;
        }
        if (a.port == static_cast<std::uint32_t>(kLpt1Base + kControlOffset)) {
            inReset = (a.value & kControlNInit) == 0;
        } else if (inReset && a.port == static_cast<std::uint32_t>(kLpt1Base + kDataOffset)) {
            patterns.push_back(a.value);
        }
    }
    return patterns;
}

class ResetPatternTest : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(ResetPatternTest, EveryResetOfTheMasterHoldsItsPattern) {
    BusRig rig;
    PcfBusMaster master(rig.bus, GetParam());
    master.Start();
    rig.emulator.ClearTrace();
    master.Prepare();
    master.Check();
    const std::vector<std::uint32_t> patterns = PatternsInReset(rig.emulator);
    EXPECT_EQ(rig.emulator.ControllerResets(), 3);
    ASSERT_FALSE(patterns.empty());
    for (const std::uint32_t p : patterns) {
        EXPECT_EQ(p, GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, ResetPatternTest,
                         ::testing::Values(kResetPattern, std::uint8_t{0x00}, std::uint8_t{0xA5}));

constexpr std::uint8_t kSlave = BusRig::kSlaveAddress;
// 1000 Hz: one count is a millisecond.
constexpr std::int64_t kFrequency = 1000;
constexpr std::int64_t kPauseCounts = kFrequency * kPauseAfterMessageMs / 1000;

// The bus rig on a counter that starts well away from zero and moves on one count a query,
// with the window's reset pattern.
struct Rig : BusRig {
    Rig() : BusRig(kLpt1Base, SteppingCounter(kFrequency, 1, 5000)) {}
    PcfBusMaster master{bus};
};

// What every Send does before it looks at the fields, on a rig of its own.
struct Preamble {
    std::vector<sim::PortAccess> ports;
    std::size_t counterReadings;
};

Preamble SetUpAndReset(std::int64_t step) {
    Rig rig;
    rig.counter.step = step;
    rig.bus.SetUpPort();
    rig.bus.ResetController(kResetPattern);
    return {rig.emulator.PortTrace(), rig.counter.readings.size()};
}

// Dev A1 (the write bit must be cleared on the bus), Adr 10, data 30, 31, ... 3D.
FieldTexts AllFilled() {
    FieldTexts fields;
    fields[0] = "A1";
    fields[1] = "10";
    for (int k = 3; k <= kFieldCount; ++k) {
        fields[FieldIndex(k)] = FormatHex(0x30 + k - 3);
    }
    return fields;
}

struct SendCase {
    std::string name;
    std::optional<int> firstUnfilled;  // none: all sixteen filled
    std::string unfilledText;
};

class SendMappingTest : public testing::TestWithParam<SendCase> {};

TEST_P(SendMappingTest, WritesTheFieldsBeforeTheFirstUnfilledOneThenPauses) {
    const SendCase& c = GetParam();
    FieldTexts fields = AllFilled();
    if (c.firstUnfilled) {
        fields[FieldIndex(*c.firstUnfilled)] = c.unfilledText;
    }
    const int last = c.firstUnfilled ? *c.firstUnfilled - 1 : kFieldCount;
    const bool writes = last >= 3;

    std::vector<BusEvent> expected;
    if (writes) {
        expected.push_back({BusEvent::Kind::Start, 0, false});
        expected.push_back({BusEvent::Kind::Byte, kSlave, true});
        for (int k = 2; k <= last; ++k) {
            expected.push_back({BusEvent::Kind::Byte, ParseHexByte(fields[FieldIndex(k)]), true});
        }
        expected.push_back({BusEvent::Kind::Stop, 0, false});
    }

    const Preamble preamble = SetUpAndReset(1);
    Rig rig;
    Send(fields, rig.master);

    EXPECT_EQ(rig.emulator.BusTrace(), expected);
    const std::vector<sim::PortAccess>& ports = rig.emulator.PortTrace();
    ASSERT_GE(ports.size(), preamble.ports.size());
    EXPECT_TRUE(std::equal(preamble.ports.begin(), preamble.ports.end(), ports.begin()))
        << "the port set-up and the controller reset come first, on every Send";
    EXPECT_EQ(rig.emulator.ControllerResets(), 1);

    const std::vector<std::int64_t>& readings = rig.counter.readings;
    if (!writes) {
        EXPECT_EQ(ports.size(), preamble.ports.size());
        EXPECT_EQ(readings.size(), preamble.counterReadings) << "no pause without a message";
        return;
    }
    // The pause reads its start, then the counter until it shows start + 20 counts.
    ASSERT_EQ(readings.size(), preamble.counterReadings + 1 + kPauseCounts);
    EXPECT_EQ(readings.back(), readings[preamble.counterReadings] + kPauseCounts);
    for (int k = 3; k <= last; ++k) {
        EXPECT_EQ(rig.slave->Register(static_cast<std::size_t>(0x10 + k - 3)),
                  ParseHexByte(fields[FieldIndex(k)]))
            << "field " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FirstUnfilledField, SendMappingTest,
    testing::Values(SendCase{"DevEmpty", 1, ""}, SendCase{"AdrBlank", 2, "  "},
                    SendCase{"Field3Xx", 3, "XX"}, SendCase{"Field4Empty", 4, ""},
                    SendCase{"Field10Xx", 10, "XX"}, SendCase{"Field16Blank", 16, "  "},
                    SendCase{"AllFilled", std::nullopt, ""}),
    [](const testing::TestParamInfo<SendCase>& info) { return info.param.name; });

TEST(SendTest, OneCharacterFieldsAndLowerCaseAreFilledAndSendTheirByte) {
    FieldTexts fields;
    fields[0] = "A1";
    fields[1] = "0";
    fields[2] = "5";
    fields[3] = "7f";
    fields[4] = " ";
    Rig rig;
    Send(fields, rig.master);
    const std::vector<BusEvent> expected = {
        {BusEvent::Kind::Start, 0, false},  {BusEvent::Kind::Byte, kSlave, true},
        {BusEvent::Kind::Byte, 0x00, true}, {BusEvent::Kind::Byte, 0x05, true},
        {BusEvent::Kind::Byte, 0x9F, true}, {BusEvent::Kind::Byte, 0xE9, true},
        {BusEvent::Kind::Stop, 0, false}};
    EXPECT_EQ(rig.emulator.BusTrace(), expected);
}

TEST(SendTest, PauseEndsAtTheFirstReadingTwentyCountsOn) {
    for (const std::int64_t step : {1, 3, 7, 19, 20, 21, 45}) {
        const Preamble preamble = SetUpAndReset(step);
        Rig rig;
        rig.counter.step = step;
        Send(AllFilled(), rig.master);

        const std::vector<std::int64_t>& readings = rig.counter.readings;
        const std::size_t pauseReads =
            1 + static_cast<std::size_t>((kPauseCounts + step - 1) / step);
        ASSERT_EQ(readings.size(), preamble.counterReadings + pauseReads) << "step " << step;
        const std::int64_t start = readings[preamble.counterReadings];
        EXPECT_GE(readings.back(), start + kPauseCounts) << "step " << step;
        EXPECT_LT(readings[readings.size() - 2], start + kPauseCounts) << "step " << step;
    }
}

TEST(SendTest, UnacknowledgedMessageIsStillFollowedByThePause) {
    const Preamble preamble = SetUpAndReset(1);
    Rig rig;
    rig.emulator.GetFaults().noAckFromByte = 2;
    Send(AllFilled(), rig.master);

    const std::vector<BusEvent>& trace = rig.emulator.BusTrace();
    // START, the address byte (byte 0), Adr (byte 1), then field 3 goes unanswered.
    ASSERT_GE(trace.size(), 4u);
    EXPECT_TRUE(trace[2].acknowledged);
    EXPECT_FALSE(trace[3].acknowledged);
    const std::vector<std::int64_t>& readings = rig.counter.readings;
    ASSERT_EQ(readings.size(), preamble.counterReadings + 1 + kPauseCounts);
    EXPECT_EQ(readings.back(), readings[preamble.counterReadings] + kPauseCounts);
}

}  // namespace
}  // namespace pcmd::test
