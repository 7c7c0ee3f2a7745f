// The bus log's rows, text and CSV, from real Send runs on the emulator.
#include "commands/BusLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bus/PcfBusMaster.h"
#include "bus/linux/UnavailablePortLibrary.h"
#include "commands/BusCommands.h"
#include "commands/CsvField.h"
#include "commands/LogTime.h"
#include "tests/bus/BusRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;
using namespace std::chrono_literals;

// 2026-12-22 06:30:00.125 UTC
const std::chrono::system_clock::time_point kT0 =
    std::chrono::system_clock::time_point(std::chrono::seconds(1'797'921'000)) + 125ms;

// A rig whose bus reports go into a log with fixed times. Together with the UTC zone this makes
// the text and CSV output the same on every run and machine, so tests can compare whole lines.
class LoggedRig : public BusRig {
  public:
    // The observer stamps a row with kT0 plus 1 ms for each row already in the log: row 0 gets
    // 06:30:00.125, row 1 gets .126. It is set in the body, when log has been constructed. Start
    // adds no rows, so the first Send begins at row 0.
    LoggedRig() {
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ; both calls act on the whole process, not
        // just on this rig.
        tzset();
        bus.SetObserver([this](const BusReport& r) { log.Add(r, kT0 + 1ms * log.Size()); });
        master.Start();
    }
    // Send with Dev, Adr and data fields; the rest empty.
    void SendFields(const std::vector<std::string>& texts) {
        // Starts out with empty texts, so fields beyond those given stay empty. texts may hold at
        // most as many entries as FieldTexts has.
        FieldTexts fields{};
        for (std::size_t i = 0; i < texts.size(); ++i) {
            fields[i] = texts[i];
        }
        Send(fields, master);
    }
    // The last row that is a message.
    const BusLogRow& LastMessage() const {
        // Counts down with an unsigned index: the test comes before the decrement, so the body
        // sees Size() - 1 down to 0, and an empty log skips the loop.
        for (std::size_t i = log.Size(); i-- > 0;) {
            if (log.Row(i).kind == "message") {
                return log.Row(i);
            }
        }
        // There is no row to return a reference to, so the test ends with an exception, which
        // GoogleTest reports as a failure.
        throw std::runtime_error("no message in the log");
    }
    PcfBusMaster master{bus};
    BusLog log;
};

// One Send and the two lines it must leave in the log. The rows below use designated initializers,
// which have to follow the order of these members.
struct LogCase {
    const char* name;
    std::vector<std::string> fields;
    // The default leaves the emulated controller without a fault.
    sim::Faults faults{};
    std::string reset;  // the reset row of the Send
    std::string line;   // FormatReportLine of the message
};

// Starts from the defaults and changes what the function sets, so a table row can switch on single
// faults within its initializer. It takes a plain function pointer, so the lambdas passed in
// cannot capture anything.
sim::Faults With(void (*set)(sim::Faults&)) {
    sim::Faults f;
    set(f);
    return f;
}

// Dev A0 is logged as 0x50 W: the upper seven bits are the address, and the low bit 0 means write.
// Bytes are counted after the address, so in 10 55 66 byte 2 is 55. The marks follow from the
// outcomes: + acknowledged, - not acknowledged, ? not completed, ~ arbitration lost, ! bus error,
// and brackets for a byte that was not sent.
const LogCase kLogCases[] = {
    {.name = "GoodMessage",
     .fields = {"A0", "10", "55", "66"},
     .reset = "reset  controller answered (read back 0x55)  1.500 ms",
     .line = "A0 = 0x50 W  10+ 55+ 66+  all acknowledged, STOP  code 195  0.250 ms"},
    {.name = "NoAckAtTheAddress",
     .fields = {"50", "10", "55"},
     .reset = "reset  controller answered (read back 0x55)  1.500 ms",
     .line = "50 = 0x28 W  (10) (55)  no acknowledge at the address (wait timed out), bytes 1 to 2 "
             "not sent, STOP  code 1000  0.250 ms"},
    {.name = "NoAckAtByte2",
     .fields = {"A0", "10", "55", "66"},
     .faults = With([](sim::Faults& f) { f.noAckFromByte = 2; }),
     .reset = "reset  controller answered (read back 0x55)  1.500 ms",
     .line =
         "A0 = 0x50 W  10+ 55- (66)  no acknowledge at byte 2 (wait timed out), byte 3 not sent, "
         "STOP  code 0  0.250 ms"},
    {.name = "BusBusy",
     .fields = {"A0", "10", "55"},
     .faults = With([](sim::Faults& f) { f.busHeldBusy = true; }),
     .reset = "reset  controller answered (read back 0x55)  1.500 ms",
     .line = "A0 = 0x50 W  (10) (55)  bus busy: nothing sent after 1001 status reads  code 1000"
             "  0.250 ms"},
    {.name = "ControllerAbsent",
     .fields = {"A0", "10", "55"},
     .faults = With([](sim::Faults& f) { f.controllerAbsent = true; }),
     .reset = "reset  no answer from the controller (read back 0xFF)  1.500 ms",
     .line = "A0 = 0x50 W  (10) (55)  no completion at the address (PIN stayed 1, wait timed out), "
             "bytes 1 to 2 "
             "not sent, STOP  code 1000  0.250 ms"},
    {.name = "SlowByte",
     .fields = {"A0", "10", "55", "66"},
     .faults = With([](sim::Faults& f) { f.slowByte = 2; }),
     .reset = "reset  controller answered (read back 0x55)  1.500 ms",
     .line = "A0 = 0x50 W  10+ 55? (66)  no completion at byte 2 (PIN stayed 1, wait timed out), "
             "byte 3 not sent, STOP"
             "  code 0  0.250 ms"},
    {.name = "EveryByteSlowerThanTheWait",
     .fields = {"A0", "10", "55", "66"},
     .faults = With([](sim::Faults& f) { f.statusReadsPerTransfer = 1500; }),
     .reset = "reset  controller answered (read back 0x55)  1.500 ms",
     .line = "A0 = 0x50 W  (10) (55) (66)  no completion at the address (PIN stayed 1, wait timed "
             "out), bytes 1 to 3 "
             "not sent, STOP  code 1000  0.250 ms"},
    // LAB and BER come with PIN = 0 and LRB = 0: WriteMessage goes on and writes STOP, which
    // the controller ignores, as it is no longer master.
    {.name = "LostArbitration",
     .fields = {"A0", "10", "55", "66"},
     .faults = With([](sim::Faults& f) { f.lostArbitrationAtByte = 1; }),
     .reset = "reset  controller answered (read back 0x55)  1.500 ms",
     .line = "A0 = 0x50 W  10~ 55~ 66~  arbitration lost at bytes 1 to 3, no STOP from us: "
             "another master has the bus  code 195  0.250 ms"},
    // As under ppdev: cycles nobody answers fail, and the log says so instead of PIN stayed 1.
    // The reset's cycles failed, so the message is kept off the bus and the log names the step.
    {.name = "EppCyclesTimeOut",
     .fields = {"A0", "10", "55"},
     .faults = With([](sim::Faults& f) {
         // Both knobs are needed. With the absent controller alone, the case above, the message is
         // still tried and ends with PIN staying 1; with failing cycles it stops at the reset.
         f.controllerAbsent = true;
         f.eppTimeoutFailsCycle = true;
     }),
     .reset = "reset  no answer from the controller: its EPP cycles timed out (read back 0xFF)  "
              "1.500 ms",
     .line = "A0 = 0x50 W  (10) (55)  controller reset failed: EPP cycle timed out at the "
             "selection of S0' (own address), the address and bytes 1 to 2 not sent"},
    // A controller that answers but does not give written S0 bytes back: not "no answer".
    {.name = "S0ReadsTheReadBufferOnly",
     .fields = {"A0", "10", "55"},
     .faults = With([](sim::Faults& f) { f.s0ReadBuffer = true; }),
     .reset = "reset  S0 did not return the 0x55 written (read back 0x00, its read buffer after a "
              "reset): a controller that does not read back written S0 bytes, so Reset PCF says "
              "Not Found though messages may go through  1.500 ms",
     .line = "A0 = 0x50 W  10+ 55+  all acknowledged, STOP  code 195  0.250 ms"},
    {.name = "BusError",
     .fields = {"A0", "10", "55", "66"},
     .faults = With([](sim::Faults& f) { f.busErrorAtByte = 2; }),
     .reset = "reset  controller answered (read back 0x55)  1.500 ms",
     .line = "A0 = 0x50 W  10+ 55! 66!  bus error at bytes 2 to 3, no STOP from us: the bus error "
             "ended the transfer  code 195  0.250 ms"},
};

// The parameter type for the table above; each case builds its rig in the test body.
class BusLogRunTest : public ::testing::TestWithParam<LogCase> {};

// Sends the case's fields once and compares both rows with the expected text.
TEST_P(BusLogRunTest, RowsOfARealSend) {
    const LogCase& c = GetParam();
    LoggedRig rig;
    // Set after the rig has started and before the Send, so the start runs without the fault and
    // the Send's own reset meets it.
    rig.emulator.GetFaults() = c.faults;
    rig.SendFields(c.fields);

    // Has to hold before rows 0 and 1 are read.
    ASSERT_EQ(rig.log.Size(), 2U) << "the Send's reset, then its message";
    EXPECT_EQ(rig.log.Row(0).kind, "reset");
    const std::string resetLine = FormatReportLine(rig.log.Row(0).report);
    EXPECT_EQ(resetLine, c.reset) << resetLine;
    EXPECT_EQ(FormatReportLine(rig.log.Row(1).report), c.line);
    EXPECT_EQ(rig.log.Row(1).source, "PCF8584 at 0x378");
    // Row 1 was added when the log held one row, so its time is 125 ms plus 1 ms.
    EXPECT_EQ(FormatTimeOfDay(rig.log.Row(1).time), "06:30:00.126");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, BusLogRunTest, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One Reset PCF resets the controller twice and then reports the result, which makes three rows.
TEST(BusLogTest, ResetPcfIsAnEntryOfItsOwn) {
    LoggedRig rig;
    rig.emulator.GetFaults().silentUntilSecondReset = true;
    rig.master.Check();
    ASSERT_EQ(rig.log.Size(), 3U);
    // The knob keeps the controller silent at the first reset; the second is answered, and row 2
    // sums up both as r1 and r2.
    EXPECT_EQ(rig.log.Row(0).outcome, "no answer from the controller (read back 0xFF)");
    EXPECT_EQ(rig.log.Row(1).outcome, "controller answered (read back 0x55)");
    EXPECT_EQ(FormatReportLine(rig.log.Row(2).report), "Reset PCF  r1 0xFF, r2 0x55: PCF 8584 Ok");
}

// The silence knobs count resets from when they are set: switched on after the start-up's
// resets and a Send, each still acts on the next Reset PCF.
TEST(BusLogTest, SilenceSwitchedOnLaterActsOnTheNextResetPcf) {
    // Runs both knobs through the same steps, each with a new rig.
    for (const bool until : {true, false}) {
        LoggedRig rig;
        rig.master.Check();
        rig.SendFields({"A0", "10", "55"});
        (until ? rig.emulator.GetFaults().silentUntilSecondReset
               : rig.emulator.GetFaults().silentFromSecondReset) = true;
        rig.master.Check();
        // The two results mirror each other. Silent at the first reset gives r1 0xFF and r2 0x55,
        // which still ends in Ok; silent at the second gives r1 0x55 and r2 0xFF, and the caption
        // stays as it was.
        EXPECT_EQ(FormatReportLine(rig.log.Row(rig.log.Size() - 1).report),
                  until ? "Reset PCF  r1 0xFF, r2 0x55: PCF 8584 Ok"
                        : "Reset PCF  r1 0x55, r2 0xFF: caption unchanged");
        // Switched off, the next one answers at both resets again.
        rig.emulator.GetFaults() = {};
        rig.master.Check();
        EXPECT_EQ(FormatReportLine(rig.log.Row(rig.log.Size() - 1).report),
                  "Reset PCF  r1 0x55, r2 0x55: PCF 8584 Ok");
    }
}

// Without port access nothing reaches the controller: the rows say so, and why, instead of
// "no answer from the controller".
TEST(BusLogTest, NoPortAccessIsNamedWithItsReason) {
    // Covers two ways to be without port access: the emulator's library switched off by a knob,
    // and a separate bus on a library that is unavailable from the start.
    for (const bool real : {false, true}) {
        LoggedRig rig;
        UnavailablePortLibrary none("no parallel port at 0x378", "modprobe parport_pc");
        rig.emulator.ShutdownWinIo();
        // Set between shutting the library down and initializing it again, so that the new
        // initialization already meets the knob.
        rig.emulator.GetFaults().libraryUnavailable = true;
        rig.emulator.InitializeWinIo();
        BusAdapter realBus(none, rig.counter);
        // This bus writes to the rig's log, so both ways are checked by the same lines below. Its
        // rows all get the time kT0, which this test does not compare.
        realBus.SetObserver([&rig](const BusReport& r) { rig.log.Add(r, kT0); });
        realBus.SetBasePort(kLpt1Base);
        PcfBusMaster realMaster(realBus);
        FieldTexts fields{};
        fields[0] = "A0";
        fields[1] = "10";
        fields[2] = "55";
        // Removes whatever the preparation may have logged, so that the count of 2 stands for the
        // Send alone.
        rig.log.Clear();
        if (real) {
            Send(fields, realMaster);
        } else {
            rig.SendFields({"A0", "10", "55"});
        }
        ASSERT_EQ(rig.log.Size(), 2U);
        // The outcome is compared as a whole, so the second text given to UnavailablePortLibrary
        // must not appear in it.
        const std::string why = real ? "no parallel port at 0x378"
                                     : "the simulated port library is switched off (fault knob)";
        EXPECT_EQ(rig.log.Row(0).outcome,
                  "no port access: " + why + "; nothing reached the controller");
        EXPECT_EQ(rig.log.Row(1).outcome, "no port access: " + why + "; nothing sent");
    }
}

// A fault switched on between two sends shows in the second message only.
TEST(BusLogTest, FaultBetweenTwoSends) {
    LoggedRig rig;
    rig.SendFields({"A0", "10", "55", "66"});
    // Copied into a string, since LastMessage returns a reference and the next Send adds rows to
    // the log.
    const std::string first = rig.LastMessage().outcome;
    rig.emulator.GetFaults().noAckFromByte = 1;
    rig.SendFields({"A0", "10", "55", "66"});
    EXPECT_EQ(first, "all acknowledged, STOP");
    EXPECT_EQ(rig.LastMessage().outcome,
              "no acknowledge at byte 1 (wait timed out), bytes 2 to 3 not sent, STOP");
    // Byte 1 is the first after the address: it went out without an acknowledge, and the two
    // behind it were held back.
    EXPECT_EQ(rig.LastMessage().bytes, "10- (55) (66)");
    // Two Sends with a reset and a message each.
    EXPECT_EQ(rig.log.Size(), 4U);
}

// Uses two messages of different length with a reset row between them, so that the columns need
// padding.
TEST(BusLogTest, TextAlignsTheColumns) {
    LoggedRig rig;
    rig.SendFields({"A0", "10", "55", "66"});
    rig.SendFields({"50", "10", "55"});
    // The log holds four rows; this leaves out row 0, the first reset.
    const std::string text = rig.log.Text(1, 3);
    std::vector<std::string> lines;
    // Cuts the text at each line end. A last line without one would not be collected, so the count
    // below also proves that every row ends its line.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 3U) << text;
    // Cut off before the padding, whose width depends on the longest outcome among the rows shown.
    EXPECT_EQ(lines[0].substr(0, 63),
              "06:30:00.126  A0 = 0x50 W  10+ 55+ 66+  all acknowledged, STOP ");
    EXPECT_EQ(lines[1].substr(0, 77),
              "06:30:00.127  reset                     controller answered (read back 0x55) ");
    EXPECT_EQ(
        lines[2],
        "06:30:00.128  50 = 0x28 W  (10) (55)    no acknowledge at the address (wait timed out), "
        "bytes 1 to 2 not sent, STOP  code 1000  0.250 ms");
    // Code and duration stand in the same columns on every line.
    EXPECT_EQ(lines[0].find("code 195"), lines[2].find("code 1000"));
    EXPECT_EQ(lines[0].size(), lines[2].size());
    // A reset has a duration but no code, and the empty column is still filled up, so its line is
    // as long as the others.
    EXPECT_EQ(lines[1].size(), lines[2].size());
    // A second argument far beyond the last row is allowed.
    EXPECT_EQ(rig.log.Text(3, 99).substr(0, 25), "06:30:00.128  50 = 0x28 W");
    // Starting behind the last row gives an empty text.
    EXPECT_EQ(rig.log.Text(9, 1), "");
    // Without arguments the text gets a heading and the legend of the marks. The range above has
    // neither: its first line is already a row.
    const std::string file = rig.log.Text();
    EXPECT_TRUE(file.starts_with("Bus log: time, address, bytes, outcome, code, duration\nMarks: "))
        << file;
}

// The first message succeeds and the second fails at byte 2, to show both kinds of outcome in the
// file.
TEST(BusLogTest, CsvQuotesWhereNeeded) {
    LoggedRig rig;
    rig.SendFields({"A0", "10", "55"});
    rig.emulator.GetFaults().noAckFromByte = 2;
    rig.SendFields({"A0", "10", "55", "66"});
    // Lines end in \r\n. Empty columns keep their commas, so a reset row has three in a row after
    // the source, for no address and no bytes. Outcomes with a comma are quoted, while "controller
    // answered (read back 0x55)" is not.
    EXPECT_EQ(rig.log.Csv(),
              "time,kind,source,address,bytes,outcome,code,duration\r\n"
              "2026-12-22 06:30:00.125,reset,PCF8584 at 0x378,,,controller answered (read back "
              "0x55),,1.500 ms\r\n"
              "2026-12-22 06:30:00.126,message,PCF8584 at 0x378,A0 = 0x50 W,10+ 55+,"
              "\"all acknowledged, STOP\",195,0.250 ms\r\n"
              "2026-12-22 06:30:00.127,reset,PCF8584 at 0x378,,,controller answered (read back "
              "0x55),,1.500 ms\r\n"
              "2026-12-22 06:30:00.128,message,PCF8584 at 0x378,A0 = 0x50 W,10+ 55- (66),"
              "\"no acknowledge at byte 2 (wait timed out), byte 3 not sent, STOP\",0,"
              "0.250 ms\r\n");
}

// A comma, a quote, a line end or a blank at the edge makes a field quoted; quotes inside are
// doubled, so say "hi" becomes "say ""hi""". Blanks within the text do not matter.
TEST(BusLogTest, CsvField) {
    EXPECT_EQ(CsvField(""), "");
    EXPECT_EQ(CsvField("plain text"), "plain text");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(CsvField(" edge"), "\" edge\"");
}

// A master that only learns that the whole message was refused.
TEST(BusLogTest, WholeMessageFailureOfAnotherMaster) {
    // Filled in by hand, as no emulator run is involved. The bytes are Unknown and are therefore
    // shown without a mark: 10 55.
    TransferReport r;
    r.source = "i2c-dev /dev/i2c-1";
    r.started = true;
    r.address = {0xA0, ByteOutcome::Unknown, 0};
    r.bytes = {{0x10, ByteOutcome::Unknown, 0}, {0x55, ByteOutcome::Unknown, 0}};
    r.failure = "no acknowledge";
    // The kind decides how the failure is introduced. NotAcknowledged and NeedsForce put "refused:
    // " in front of the text, Error leaves it as it is.
    r.failureKind = FailureKind::NotAcknowledged;
    EXPECT_EQ(FormatReportLine(r), "A0 = 0x50 W  10 55  refused: no acknowledge");
    r.failureKind = FailureKind::NeedsForce;
    r.failure = "reserved 7-bit address 0x00: not sent without --force";
    EXPECT_EQ(FormatReportLine(r),
              "A0 = 0x50 W  10 55  refused: reserved 7-bit address 0x00: not sent without --force");
    // Where nobody refused anything the failure is said as it was.
    r.failureKind = FailureKind::Error;
    r.failure = "time-out: the adapter gave up";
    EXPECT_EQ(FormatReportLine(r), "A0 = 0x50 W  10 55  time-out: the adapter gave up");
    // Without a failure text the outcome is worked out from the bytes again.
    r.failure.reset();
    // Goes through pointers so that the address and both bytes are changed in the report itself,
    // not in copies.
    for (ByteReport* b : {&r.address, &r.bytes[0], &r.bytes[1]}) {
        b->outcome = ByteOutcome::Acknowledged;
    }
    // Needed for the ", STOP" at the end of the expected line.
    r.stopSent = true;
    EXPECT_EQ(FormatReportLine(r), "A0 = 0x50 W  10+ 55+  all acknowledged, STOP");
}

// Adds five rows to a log with room for three, numbered by their readBack value.
TEST(BusLogTest, KeepsTheNewestRowsOnly) {
    BusLog log(3);
    std::size_t dropped = 0;
    for (int i = 0; i < 5; ++i) {
        ResetReport reset;
        reset.readBack = i;
        // Add returns how many old rows had to go: 0 for the first three calls, then 1 and 1,
        // which makes 2.
        dropped += log.Add(reset, kT0);
    }
    EXPECT_EQ(dropped, 2U);
    ASSERT_EQ(log.Size(), 3U);
    // Rows 0 and 1 are gone and the rest moved up, so index 0 now holds the reset with readBack 2.
    // An index is therefore no lasting name for a row once the log is full.
    EXPECT_EQ(std::get<ResetReport>(log.Row(0).report).readBack, 2);
    EXPECT_EQ(std::get<ResetReport>(log.Row(2).report).readBack, 4);
    // The limit used when none is given.
    EXPECT_EQ(BusLog().MaxRows(), 10'000U);
    log.Clear();
    EXPECT_EQ(log.Size(), 0U);
    // An empty log still writes the line with the column names.
    EXPECT_EQ(log.Csv(), "time,kind,source,address,bytes,outcome,code,duration\r\n");
}

}  // namespace
}  // namespace pcmd::test
