// The adapter check on the emulator: a verdict for each way the hardware can be wrong, and the
// report's steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/AdapterCheck.h"
#include "tests/bus/BusRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;
using Outcome = CheckStep::Outcome;

// One row of the verdict table: a fault to set on the emulator and what the check must then
// report.
struct VerdictCase {
    const char* name;
    // Called on a fresh rig's faults before the check runs; an empty function leaves the hardware
    // sound.
    std::function<void(sim::Faults&)> fault;
    CheckVerdict verdict;
    // The outcome of each step after the access line: time-out before, ECR, reset, the five
    // read-backs, S0 read back as Reset PCF reads it, time-out after (and the echo note, when
    // there is one).
    std::vector<Outcome> outcomes;
};

class AdapterCheckVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

// Compares the verdict and the whole list of outcomes, so a step that is added, dropped or moved
// fails every row even where the verdict stays right.
TEST_P(AdapterCheckVerdictTest, VerdictAndStepsFollowTheFault) {
    const VerdictCase& c = GetParam();
    BusRig rig;
    c.fault(rig.emulator.GetFaults());

    const AdapterCheckReport report =
        RunAdapterCheck(rig.emulator, rig.bus, rig.emulator.Diagnostics(), kTestPattern);

    EXPECT_EQ(report.verdict, c.verdict) << report.Text();
    // Found() covers both verdicts in which the controller is there, including the one where S0
    // does not read back.
    EXPECT_EQ(report.Found(),
              c.verdict == CheckVerdict::Found || c.verdict == CheckVerdict::FoundNoS0Echo);
    std::vector<Outcome> outcomes;
    // Starts at 1 because step 0 is the access line, which the rows leave out.
    for (std::size_t i = 1; i < report.steps.size(); ++i) {
        outcomes.push_back(report.steps[i].outcome);
    }
    EXPECT_EQ(outcomes, c.outcomes) << report.Text();
    const std::vector<std::string> lines = report.Lines();
    // rfind with position 0 tests for a prefix. Only a plain Found ends on the verdict;
    // FoundNoS0Echo, though it counts as found, still ends on a line of advice.
    EXPECT_EQ(lines.back().rfind(c.verdict == CheckVerdict::Found ? "Verdict: " : "Check: ", 0),
              0u);
}

// One-letter names keep a row's ten or eleven outcomes on one line, so that rows can be compared
// column by column.
constexpr Outcome O = Outcome::Ok;
constexpr Outcome W = Outcome::Warn;
constexpr Outcome F = Outcome::Fail;

// The function at the end turns each row's name into the test's name, so names must be unique and
// hold only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Knobs, AdapterCheckVerdictTest,
    ::testing::Values(VerdictCase{"Present",
                                  [](sim::Faults&) {},
                                  CheckVerdict::Found,
                                  {O, O, O, O, O, O, O, O, O, O}},
                      VerdictCase{"NoController",
                                  [](sim::Faults& f) { f.controllerAbsent = true; },
                                  CheckVerdict::NothingAnswers,
                                  {O, O, O, F, F, F, F, F, F, W}},
                      VerdictCase{"NoControllerEpp17",
                                  [](sim::Faults& f) {
                                      // Differs from NoController in the last outcome alone: with
                                      // epp17 the time-out step after the probe passes instead of
                                      // warning.
                                      f.controllerAbsent = true;
                                      f.epp17 = true;
                                  },
                                  CheckVerdict::NothingAnswers,
                                  {O, O, O, F, F, F, F, F, F, O}},
                      VerdictCase{"NoControllerBusHold",
                                  [](sim::Faults& f) {
                                      // Held data lines give back what was last written, so four
                                      // of the five read-backs and the S0 step pass with no
                                      // controller there. The fifth read-back, eighth in the list,
                                      // is the one that fails, and the echo note follows as an
                                      // eleventh outcome.
                                      f.controllerAbsent = true;
                                      f.busHold = true;
                                  },
                                  CheckVerdict::EchoesDataLines,
                                  {O, O, O, O, O, O, O, F, O, W, F}},
                      VerdictCase{"NoControllerBusHoldEpp17",
                                  [](sim::Faults& f) {
                                      // With epp17 added, the time-out step no longer warns, so
                                      // the failed read-back and the echo note are what is left to
                                      // tell this from a working controller.
                                      f.controllerAbsent = true;
                                      f.busHold = true;
                                      f.epp17 = true;
                                  },
                                  CheckVerdict::EchoesDataLines,
                                  {O, O, O, O, O, O, O, F, O, O, F}},
                      // An EPP 1.7 port whose data lines nobody turns around: the chip answers
                      // every cycle, yet each read gives the port's own latch.
                      VerdictCase{"ReadsWithoutTheDirectionSet",
                                  [](sim::Faults& f) { f.eppReadNeedsDirection = true; },
                                  CheckVerdict::EchoesDataLines,
                                  {O, O, O, O, O, O, O, F, O, O, F}},
                      VerdictCase{"BusHeldBusy",
                                  [](sim::Faults& f) { f.busHeldBusy = true; },
                                  CheckVerdict::BusHeldBusy,
                                  {O, O, O, O, O, O, O, F, O, O}},
                      VerdictCase{"NoEppMode",
                                  [](sim::Faults& f) { f.noEppMode = true; },
                                  CheckVerdict::NotEppMode,
                                  {O, W, O, F, F, F, F, F, F, O}},
                      VerdictCase{"SilentUntilSecondReset",
                                  [](sim::Faults& f) { f.silentUntilSecondReset = true; },
                                  CheckVerdict::NothingAnswers,
                                  {O, O, O, F, F, F, F, F, F, W}},
                      // Everything answers but the S0 read-back Reset PCF relies on.
                      VerdictCase{"ReadBufferOnly",
                                  [](sim::Faults& f) { f.s0ReadBuffer = true; },
                                  CheckVerdict::FoundNoS0Echo,
                                  {O, O, O, O, O, O, O, O, W, O}},
                      // The probe sends nothing on the bus: these leave the verdict alone.
                      VerdictCase{"BusHoldWithController",
                                  [](sim::Faults& f) { f.busHold = true; },
                                  CheckVerdict::Found,
                                  {O, O, O, O, O, O, O, O, O, O}},
                      VerdictCase{"NoAckFromTheAddress",
                                  [](sim::Faults& f) { f.noAckFromByte = 0; },
                                  CheckVerdict::Found,
                                  {O, O, O, O, O, O, O, O, O, O}},
                      VerdictCase{"LostArbitrationAtByte1",
                                  [](sim::Faults& f) { f.lostArbitrationAtByte = 1; },
                                  CheckVerdict::Found,
                                  {O, O, O, O, O, O, O, O, O, O}},
                      VerdictCase{"SlowBytes",
                                  [](sim::Faults& f) { f.statusReadsPerTransfer = 50; },
                                  CheckVerdict::Found,
                                  {O, O, O, O, O, O, O, O, O, O}}),
    [](const auto& info) { return std::string(info.param.name); });

// Under ppdev a cycle nobody answers fails and the kernel clears the time-out bit itself: the
// check says what it saw, cycles that timed out and no byte back, not a clear bit and floating
// lines.
TEST(AdapterCheck, UnderPpdevSaysTheCyclesTimedOutAndNoByteCameBack) {
    BusRig rig;
    rig.emulator.GetFaults().controllerAbsent = true;
    // Makes the unanswered cycle itself fail instead of only leaving the time-out bit set. The
    // absent controller alone would give NothingAnswers, as in the table above.
    rig.emulator.GetFaults().eppTimeoutFailsCycle = true;
    const AdapterCheckReport report =
        RunAdapterCheck(rig.emulator, rig.bus, rig.emulator.Diagnostics(), kTestPattern);
    EXPECT_EQ(report.verdict, CheckVerdict::CyclesTimedOut) << report.Text();
    const std::string text = report.Text();
    // The two phrases that must be missing describe lines that were read, whereas here no read
    // gave a byte. The two after them must be present.
    EXPECT_EQ(text.find("time-out bit clear after the probe"), std::string::npos) << text;
    EXPECT_EQ(text.find("float high"), std::string::npos) << text;
    EXPECT_NE(text.find("EPP cycles of the probe timed out"), std::string::npos) << text;
    EXPECT_NE(text.find("S0 = 0x55: no byte came back"), std::string::npos) << text;
}

TEST(AdapterCheck, LeavesTheControllerProgrammedAsAResetDoes) {
    BusRig rig;
    const AdapterCheckReport report =
        RunAdapterCheck(rig.emulator, rig.bus, rig.emulator.Diagnostics(), kTestPattern);
    // Stops here if the controller was not found, since the register values below would then mean
    // nothing.
    ASSERT_TRUE(report.Found());
    EXPECT_EQ(rig.bus.GetBasePort(), kLpt1Base) << "a base port of 0 becomes 0x378";
    EXPECT_EQ(rig.emulator.OwnAddress(), kOwnAddress);
    EXPECT_EQ(rig.emulator.ClockRegister(), kClock12MHz90kHz);
    // On the PCF8584 both bits read 1 at rest: PIN while no transfer is pending, and BB while the
    // bus is free.
    EXPECT_EQ(ReadPort(rig.emulator, kLpt1Base + kEppAddressOffset), kStatusPin | kStatusBb);
    EXPECT_TRUE(rig.emulator.BusTrace().empty()) << "nothing goes out on the I2C bus";
}

TEST(AdapterCheck, NoPortAccessMakesNoAccessAndSaysWhy) {
    BusRig rig;
    // Undoes the opening of the library that the rig's constructor did.
    rig.emulator.ShutdownWinIo();
    rig.emulator.ClearTrace();
    const AdapterCheckReport report =
        RunAdapterCheck(rig.emulator, rig.bus, rig.emulator.Diagnostics(), kTestPattern);
    EXPECT_EQ(report.verdict, CheckVerdict::NoPortAccess);
    // With no access the check ends after its first step, the access line. The assertion also
    // guards the index below.
    ASSERT_EQ(report.steps.size(), 1u);
    EXPECT_EQ(report.steps[0].outcome, Outcome::Fail);
    EXPECT_EQ(report.Lines().back(),
              "Check: the simulated port library is switched off (fault knob)");
}

// Whether the port clears the bit when it is read or only when it is written.
class AdapterCheckTimeoutTest : public ::testing::TestWithParam<bool> {};

// Leaves a time-out bit behind as an earlier program might, then checks that it is reported as a
// warning and does not spoil the verdict.
TEST_P(AdapterCheckTimeoutTest, TimeOutLeftByAnEarlierCycleIsNotedAndCleared) {
    BusRig rig;
    rig.emulator.GetFaults().eppTimeoutClearedByWrite = GetParam();
    rig.emulator.GetFaults().controllerAbsent = true;
    rig.bus.SetUpPort();
    // With the controller absent nobody answers this read, and that sets the time-out bit. The
    // value read does not matter.
    ReadPort(rig.emulator, kLpt1Base + kEppAddressOffset);
    ASSERT_TRUE(rig.emulator.EppTimeout());
    // The controller is back before the check starts, so the bit seen in its first look can only
    // come from the read above.
    rig.emulator.GetFaults().controllerAbsent = false;

    const AdapterCheckReport report =
        RunAdapterCheck(rig.emulator, rig.bus, rig.emulator.Diagnostics(), kTestPattern);

    EXPECT_TRUE(report.Found());
    // Step 1, right after the access line, is the look at the time-out bit before the probe.
    EXPECT_EQ(report.steps[1].outcome, Outcome::Warn) << report.Text();
    // Must hold for both parameters. On a port that clears the bit only on a write, reading it
    // would not be enough.
    EXPECT_FALSE(rig.emulator.EppTimeout());
}

// Bool() runs the test with false and true; true is the port that needs the write.
INSTANTIATE_TEST_SUITE_P(Ports, AdapterCheckTimeoutTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ClearedByWriteOnly" : "ClearedByRead");
});

// Under ppdev the ECR cannot be read; the kernel's list of modes stands in for it.
struct PpdevCase {
    const char* name;
    bool controllerAbsent;
    // Three states: the kernel lists EPP, it does not, or, when empty, the modes are not known.
    std::optional<bool> eppOffered;
    CheckVerdict verdict;
};

class AdapterCheckPpdevTest : public ::testing::TestWithParam<PpdevCase> {};

// The diagnostics are filled in by hand to look like ppdev, while the port cycles still go to the
// emulator. So the rows vary what is known about the modes separately from whether the chip
// answers.
TEST_P(AdapterCheckPpdevTest, ModesDecideWhenTheEcrCannotBeRead) {
    const PpdevCase& c = GetParam();
    BusRig rig;
    rig.emulator.GetFaults().controllerAbsent = c.controllerAbsent;
    PortDiagnostics diagnostics;
    diagnostics.access = PortAccessKind::Ppdev;
    diagnostics.ecrReadable = false;
    diagnostics.eppOffered = c.eppOffered;
    // A single note, which takes step 1 and pushes the later steps back by one.
    diagnostics.notes = {{Outcome::Ok, "parport0 modes: PCSPP,TRISTATE"}};

    const AdapterCheckReport report =
        RunAdapterCheck(rig.emulator, rig.bus, diagnostics, kTestPattern);

    EXPECT_EQ(report.verdict, c.verdict) << report.Text();
    EXPECT_EQ(report.steps[1].text, "parport0 modes: PCSPP,TRISTATE") << "notes follow the access";
    // Step 3 is the ECR step: access, the note, time-out before, then ECR. Without the note it
    // would be step 2.
    const bool warned = report.steps[3].outcome == Outcome::Warn;
    // An empty optional does not compare equal to false, so unknown modes must not warn; only a
    // definite no does.
    EXPECT_EQ(warned, c.eppOffered == false) << report.Text();
}

// The chip's answer outweighs the list of modes: with no EPP offered the verdict is still Found if
// it answers. The modes decide only when nothing does, giving NotEppMode for a definite no and
// NothingAnswers when they are unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, AdapterCheckPpdevTest,
    ::testing::Values(PpdevCase{"EppOfferedChipAnswers", false, true, CheckVerdict::Found},
                      PpdevCase{"NoEppButChipAnswers", false, false, CheckVerdict::Found},
                      PpdevCase{"NoEppNothingAnswers", true, false, CheckVerdict::NotEppMode},
                      PpdevCase{"UnknownNothingAnswers", true, std::nullopt,
                                CheckVerdict::NothingAnswers}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads that echo the port's own latch: over raw I/O, where the program makes the exact
// accesses and never sets the direction, the check says what to do about an EPP 1.7 port.
struct EchoCase {
    const char* name;
    PortAccessKind access;
    // Whether the advice must name ppdev. Someone already using it gains nothing from being told
    // to, so only the raw access row expects it.
    bool mentionsPpdev;
};

class AdapterCheckEchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(AdapterCheckEchoTest, SaysWhatToDoAboutAPortThatDoesNotTurnItsLinesAround) {
    const EchoCase& c = GetParam();
    BusRig rig;
    rig.emulator.GetFaults().eppReadNeedsDirection = true;
    PortDiagnostics diagnostics = rig.emulator.Diagnostics();
    // Only the kind of access is replaced. The emulator behaves the same in both rows, so any
    // difference in the advice comes from this field.
    diagnostics.access = c.access;

    const AdapterCheckReport report =
        RunAdapterCheck(rig.emulator, rig.bus, diagnostics, kTestPattern);

    EXPECT_EQ(report.verdict, CheckVerdict::EchoesDataLines) << report.Text();
    const std::string check = report.Lines().back();
    EXPECT_TRUE(check.starts_with("Check: ")) << check;
    // Comparing the search result with the flag checks both directions: the phrase must be there
    // for raw access and missing under ppdev.
    EXPECT_EQ(check.find("use ppdev") != std::string::npos, c.mentionsPpdev) << check;
    // Advice on the port's mode is expected for both kinds of access.
    EXPECT_EQ(check.find("EPP 1.9 or ECP+EPP") != std::string::npos, true) << check;
}

INSTANTIATE_TEST_SUITE_P(Access, AdapterCheckEchoTest,
                         ::testing::Values(EchoCase{"RawIo", PortAccessKind::Raw, true},
                                           EchoCase{"Ppdev", PortAccessKind::Ppdev, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The check's S0 step and Reset PCF tell one story about a controller that does not give
// written S0 bytes back.
TEST(AdapterCheck, AgreesWithResetPcfOnAnS0ThatDoesNotReadBack) {
    BusRig rig;
    rig.emulator.GetFaults().s0ReadBuffer = true;
    const AdapterCheckReport report =
        RunAdapterCheck(rig.emulator, rig.bus, rig.emulator.Diagnostics(), kTestPattern);
    ASSERT_EQ(report.verdict, CheckVerdict::FoundNoS0Echo) << report.Text();
    const std::vector<std::string> lines = report.Lines();
    // Guards the indices counted from the end; the size is unsigned, so with fewer lines the
    // subtraction would wrap around.
    ASSERT_GE(lines.size(), 4u);
    // Counted from the end, the lines are the advice, the verdict, the time-out step after the
    // probe and, fourth, the S0 step.
    EXPECT_EQ(lines[lines.size() - 4],
              "warn S0 = 0x55 reads 0x00, expected 0x55: this controller does not return written "
              "S0 bytes");
    EXPECT_EQ(lines[lines.size() - 2],
              "Verdict: PCF8584 found, but it does not return written S0 bytes");
    EXPECT_NE(lines.back().find("\"Not Found\" although messages go through"), std::string::npos)
        << lines.back();
    // Runs on the same rig with the fault still set, so the reset meets the very controller the
    // check has just reported on.
    EXPECT_NE(rig.bus.ResetController(kTestPattern), kDetectionByte)
        << "Reset PCF reads S0 as the check did";
}

TEST(AdapterCheckReportLines, PrefixEachStepAndEndWithTheVerdictAndFix) {
    // Filled in by hand without a rig, so only the formatting is tested here.
    AdapterCheckReport report;
    report.steps = {{Outcome::Ok, "a"}, {Outcome::Warn, "b"}, {Outcome::Fail, "c"}};
    report.verdict = CheckVerdict::BusHeldBusy;
    report.fix = "the wiring";
    // The prefixes are padded to a width of five, which lines the step texts up: "ok" takes three
    // spaces, "warn" and "FAIL" one.
    EXPECT_EQ(report.Lines(),
              (std::vector<std::string>{"ok   a", "warn b", "FAIL c", "Verdict: bus held busy",
                                        "Check: the wiring"}));
    // Text is the same lines, each ended by a newline, the last one included.
    EXPECT_EQ(report.Text(), "ok   a\nwarn b\nFAIL c\nVerdict: bus held busy\nCheck: the wiring\n");
    // The fix is still set from above, yet a plain Found must leave the Check line out and end
    // with the verdict.
    report.verdict = CheckVerdict::Found;
    EXPECT_EQ(report.Lines().back(), "Verdict: PCF8584 found");
}

}  // namespace
}  // namespace pcmd::test
