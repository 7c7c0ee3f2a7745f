// Scripts on the simulated buses: a table of scripts with the outcome and the failing line each
// must give on the PCF8584, i2c:0 and i2c:1; the check's errors with line and column and
// nothing on the bus; flash-stream files and register lists as vendors' tools write them; the
// JUnit report against its schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "core/TextOut.h"

#include "bus/Hex.h"
#include "bus/PcfBusMaster.h"
#include "bus/kernel/I2cDev.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "commands/Script.h"
#include "commands/ScriptReport.h"
#include "commands/ScriptRunner.h"
#include "tests/support/SteppingCounter.h"

namespace pcmd::test {
namespace {

// Time that moves only when the runner waits; the changing device reads the same time.
class FakeClock final : public ScriptClock {
  public:
    std::chrono::nanoseconds Now() override { return now; }
    void WaitUntil(std::chrono::nanoseconds until) override {
        // waited has to be added up before now moves, or the difference would be gone. The max
        // keeps the clock from running backwards when the time asked for has already passed.
        waited += until - now;
        now = std::max(now, until);
    }
    std::chrono::nanoseconds now{std::chrono::seconds(1)};
    std::chrono::nanoseconds waited{0};
};

// Pcf drives the PCF8584 through the emulated ports; I2c0 and I2c1 open adapters 0 and 1 of the
// simulated catalog. The two adapters differ: I2c1 refuses a two-byte register address, and a
// write to A0 there needs force.
enum class Bus { Pcf, I2c0, I2c1 };

std::string BusName(Bus bus) {
    return bus == Bus::Pcf ? "Pcf" : bus == Bus::I2c0 ? "I2c0" : "I2c1";
}

// The simulator's devices (register files at A0 and 40, the changing device at 90) behind one
// of the three masters.
struct ScriptRig {
    explicit ScriptRig(Bus bus)
        : target(sim::MakeSimulatorRegisterFile(sim::kSimulatorTarget)),
          second(sim::MakeSimulatorRegisterFile(sim::kSimulatorSecond)),
          changing(std::make_shared<sim::ChangingSlave>(
              0x90, emulator.GetFaults(),
              [this] { return std::chrono::steady_clock::time_point(clock.now); })),
          sys(emulator),
          catalog(sys, [](std::chrono::milliseconds) {}) {
        emulator.AddSlave(target);
        emulator.AddSlave(second);
        emulator.AddSlave(changing);
        if (bus == Bus::Pcf) {
            // The port has to be open before the master uses it, and the adapter must exist before
            // the master that is built on it.
            emulator.InitializeWinIo();
            adapter = std::make_unique<BusAdapter>(emulator, counter);
            pcf = std::make_unique<PcfBusMaster>(*adapter);
            master = pcf.get();
        } else {
            Result<std::unique_ptr<BusMaster>> found = catalog.Open(bus == Bus::I2c0 ? 0 : 1);
            EXPECT_TRUE(found) << found.error();
            opened = std::move(found).value();
            master = opened.get();
        }
        master->Start();
        // Start may leave its own entries in the trace. Clearing them here makes BusTouched speak
        // of the script alone.
        emulator.ClearTrace();
    }

    // Reads and runs text as the command line's run does; the exit status.
    int Run(const std::string& text, RunRequest request = {}) {
        // Gives the places in the expected texts their "board.script:". out and err are not
        // cleared, so a second Run on the same rig adds to the text of the first.
        if (request.file.empty()) {
            request.file = "board.script";
        }
        Terminal terminal{out, err, "packet-command-sim"};
        return RunScriptCommand(*master, text, request, Reader(), clock, terminal);
    }
    ScriptFileReader Reader() {
        return [this](const std::string& path) {
            // The path must match a key exactly, so an include has to be resolved to the same
            // spelling, such as "lib/setup.script". A path that is not there gives the text that
            // IncludeMissing looks for.
            const auto found = files.find(path);
            if (found == files.end()) {
                return Result<std::string>(Failure{"No such file or directory"});
            }
            return Result<std::string>(found->second);
        };
    }
    bool BusTouched() const {
        for (const auto& e : emulator.BusTrace()) {
            // Only bytes count. Other kinds of bus event do not make the bus touched.
            if (e.kind == sim::BusEvent::Kind::Byte) {
                return true;
            }
        }
        return false;
    }

    // Declaration order matters here: the changing device reads this clock and the emulator's
    // faults, and the catalog is built on sys, so each is declared before what uses it and
    // destroyed after it.
    FakeClock clock;
    sim::Emulator emulator;
    std::shared_ptr<sim::RegisterFileSlave> target;
    std::shared_ptr<sim::RegisterFileSlave> second;
    std::shared_ptr<sim::ChangingSlave> changing;
    sim::SimI2cDev sys;
    I2cDevCatalog catalog;
    SteppingCounter counter{1'000'000, 250};
    // The master refers to the adapter, so the adapter is declared first and destroyed last.
    std::unique_ptr<BusAdapter> adapter;
    std::unique_ptr<PcfBusMaster> pcf;
    std::unique_ptr<BusMaster> opened;
    // Owns nothing: it points into pcf or opened, whichever the constructor filled.
    BusMaster* master = nullptr;
    std::map<std::string, std::string> files;
    pcmd::TextString out;
    pcmd::TextString err;
};

// The totals in said count steps that ran. CompareFailsAtItsLine has four steps but says "3 steps:
// 2 passed, 1 failed", because the fourth is never begun. NestedRepeats runs one write and two
// reads three times, 3 * (1 + 2) = 9; the repeat and end lines add nothing.
struct ScriptCase {
    const char* name;
    std::string script;
    int status;
    // Text the output (outcomes and errors) must hold, such as the failing line's place.
    std::vector<std::string> said;
    std::map<std::string, std::string> files = {};
    bool keepGoing = false;
};

class ScriptTable : public ::testing::TestWithParam<std::tuple<ScriptCase, Bus>> {};

// Each script must end the same way on all three masters. Time moves only by waiting, so the poll
// counts are exact: every 50ms with a timeout of 300ms reads at 0, 50 and so on up to 300, which
// makes the 7 reads in the expected text.
TEST_P(ScriptTable, EndsAsExpectedAndNamesTheLine) {
    const auto& [c, bus] = GetParam();
    ScriptRig rig(bus);
    rig.files = c.files;
    RunRequest request;
    request.keepGoing = c.keepGoing;
    const int status = rig.Run(c.script, request);
    // Outcomes and errors go to different streams. They are joined so that a case need not say
    // which of them carries a piece.
    const std::string said = rig.out.str() + rig.err.str();
    EXPECT_EQ(status, c.status) << said;
    for (const std::string& text : c.said) {
        EXPECT_NE(said.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << said;
    }
}

// Writes go to the register file at 40, which no adapter's safety rules guard; A0 holds its
// register numbers, 40 their complement (FF - n).
const ScriptCase kScripts[] = {
    {"WriteReadCompare",
     "# configure, read back\nwrite 40 10 55 66\nread 40 10 -n 2 expect 55 66\n"
     "send 40 20 01 02\nread 40 20 expect 01 XX mask FF 00\n",
     kExitSuccess,
     {"board.script:3: read 40 10 -n 2 expect 55 66  passed: read 55 66 as expected",
      "4 steps: 4 passed, 0 failed"}},
    {"CompareFailsAtItsLine",
     "write 40 10 55 66\nwait 5ms\nread 40 10 -n 2 expect 55 67\nread 40 10 -n 1\n",
     kExitFailure,
     {"board.script:3: read 40 10 -n 2 expect 55 67  FAILED: read 55 66, expected 55 67 (byte 2 "
      "differs)",
      "board.script:3:1: failed; stopped here", "3 steps: 2 passed, 1 failed"}},
    {"KeepGoingRunsTheRest",
     "read A0 05 expect 00\nread A0 05 expect 05\n",
     kExitFailure,
     {"board.script:1: read A0 05 expect 00  FAILED",
      "board.script:2: read A0 05 expect 05  passed", "2 steps: 1 passed, 1 failed"},
     {},
     true},
    {"MaskedCompare", "read 40 0F -n 1 expect F5 mask F0\n", kExitSuccess, {"1 step: 1 passed"}},
    {"MissingDeviceFails",
     "read 52 00 -n 1\necho not reached\n",
     kExitFailure,
     {"board.script:1: read 52 00 -n 1  FAILED: ", "no acknowledge", "1 step: 0 passed, 1 failed"}},
    {"PollTimesOutNamingTheLastValue",
     "poll 90 00 until 80 every 50ms timeout 300ms\n",
     kExitFailure,
     {"board.script:1: poll 90 00 until 80 every 50ms timeout 300ms  FAILED: timed out after 300 "
      "ms (7 reads): last read 03, wanted 80"}},
    {"PollSucceedsWhenTheChangingDeviceGetsThere",
     "poll 90 00 until 05 every 10ms timeout 2s\necho counter reached\n",
     kExitSuccess,
     {"passed: read 05 after", "board.script:2: counter reached"}},
    {"PollUnderAMask", "poll 90 00 until 04 mask 04 timeout 1s\n", kExitSuccess, {"passed"}},
    {"NestedRepeats",
     "repeat 3\n  write 40 30 01\n  repeat 2\n    read 40 30 expect 01\n  end\nend\n",
     kExitSuccess,
     {"9 steps: 9 passed, 0 failed"}},
    {"RepeatZeroRunsNothing",
     "repeat 0\n  read 52 00\nend\necho done\n",
     kExitSuccess,
     {"1 step: 1 passed"}},
    {"IncludeRelativeToTheScript",
     "include lib/setup.script\nread 40 40 expect 77\n",
     kExitSuccess,
     {"lib/setup.script:1: write 40 40 77  passed", "2 steps: 2 passed"},
     {{"lib/setup.script", "write 40 40 77\n"}}},
    {"RetryLogsEveryAttempt",
     "retry 2 read 52 00\n",
     kExitFailure,
     {"(attempt 1, again)", "(attempt 2, again)", "1 step: 0 passed, 1 failed"}},
    {"PacketLinesAreSends",
     "40  * 60 11 22 XX XX XX XX XX XX XX XX XX XX XX XX  ; a kept line\n"
     "read 40 60 -n 2 expect 11 22\n",
     kExitSuccess,
     {"2 steps: 2 passed"}},
    {"WaitIsAStep", "wait 2s\n", kExitSuccess, {"waited 2 s"}},
};

// Combine runs every script on every bus. MaskedCompare shows how the start values are used:
// register 0F at 40 holds FF - 0F = F0, and under the mask F0 both F0 and the expected F5 give F0,
// so the compare passes.
INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTable,
                         ::testing::Combine(::testing::ValuesIn(kScripts),
                                            ::testing::Values(Bus::Pcf, Bus::I2c0, Bus::I2c1)),
                         [](const auto& info) {
                             // The bus is part of the name, as in MaskedCompare_I2c1, because test
                             // names in a suite must differ.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    BusName(std::get<1>(info.param));
                         });

struct CheckCase {
    const char* name;
    std::string script;
    std::string error;  // file:line:column: message, in part
    std::map<std::string, std::string> files = {};
};

class CheckErrors : public ::testing::TestWithParam<CheckCase> {};

// Every error names its line and column, the run ends with 2, and no byte reached the bus.
TEST_P(CheckErrors, NamesLineAndColumnAndSendsNothing) {
    const CheckCase& c = GetParam();
    ScriptRig rig(Bus::Pcf);
    rig.files = c.files;
    const int status = rig.Run("write A0 10 01\n" + c.script);
    EXPECT_EQ(status, kExitBadInput);
    EXPECT_NE(rig.err.str().find(c.error), std::string::npos) << rig.err.str();
    EXPECT_NE(rig.err.str().find("nothing was sent"), std::string::npos);
    EXPECT_FALSE(rig.BusTouched());
    EXPECT_TRUE(rig.out.str().empty()) << rig.out.str();
}

// Columns count from 1 and point at the word that is wrong: in "read A0 00 -n 0" the count stands
// at 15. Where something is missing they point just past the end, as 11 does for "send A0 10".
// IncludesThatMultiply has no cycle, but each file includes the next one twice, so f10 would be
// read 2^10 = 1024 times; only the limit on files read stops it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, CheckErrors,
    ::testing::Values(
        CheckCase{"UnknownStep", "  frobnicate A0\n",
                  "board.script:2:3: \"frobnicate\" is not a step"},
        CheckCase{"BadByte", "write A0 1G\n",
                  "board.script:2:10: write: byte 1 \"1G\" is not a hex byte"},
        CheckCase{"SendCount", "send A0 10\n", "board.script:2:11: send: DATA 1 missing"},
        CheckCase{"BadCount", "read A0 00 -n 0\n",
                  "board.script:2:15: read: -n \"0\" is not a count"},
        CheckCase{"CountAndExpectDiffer", "read A0 00 -n 3 expect 01 02\n",
                  "board.script:2:15: read: -n 3 reads 3 bytes but 2 are expected"},
        CheckCase{"MaskCount", "read A0 00 expect 01 02 mask FF\n",
                  "board.script:2:25: read: mask takes as many bytes as expected (2), not 1"},
        CheckCase{"TimeWithoutUnit", "wait 5\n",
                  "board.script:2:6: wait: TIME \"5\" is not a time"},
        CheckCase{"PollWithoutUntil", "poll 90 00 every 5ms\n",
                  "board.script:2:12: poll: \"every\" where until belongs"},
        CheckCase{"PollEveryLongerThanTimeout", "poll 90 00 until 01 every 2s timeout 1s\n",
                  "board.script:2:27: poll: every 2 s is longer than its timeout 1 s"},
        CheckCase{"EndWithoutRepeat", "end\n", "board.script:2:1: end without a repeat"},
        CheckCase{"RepeatWithoutEnd", "repeat 2\nwrite A0 00 01\n",
                  "board.script:2:1: repeat without its end"},
        CheckCase{"RetryBeforeWait", "retry 3 wait 5ms\n",
                  "board.script:2:9: retry goes before a step that can fail"},
        CheckCase{"ShortPacketLine", "A0 10 55\n",
                  "board.script:2:1: \"A0\" is not a step: a message"},
        CheckCase{"IncludeMissing", "include nowhere.script\n",
                  "board.script:2:9: include \"nowhere.script\": No such file"},
        CheckCase{"IncludeCycle",
                  "include a.script\n",
                  "b.script:1:9: include \"a.script\" includes itself",
                  {{"a.script", "include b.script\n"}, {"b.script", "include a.script\n"}}},
        CheckCase{"IncludesThatMultiply",
                  "include f0.script\n",
                  "f8.script:2:9: include \"f9.script\": more than 1000 files read for one script",
                  {{"f0.script", "include f1.script\ninclude f1.script\n"},
                   {"f1.script", "include f2.script\ninclude f2.script\n"},
                   {"f2.script", "include f3.script\ninclude f3.script\n"},
                   {"f3.script", "include f4.script\ninclude f4.script\n"},
                   {"f4.script", "include f5.script\ninclude f5.script\n"},
                   {"f5.script", "include f6.script\ninclude f6.script\n"},
                   {"f6.script", "include f7.script\ninclude f7.script\n"},
                   {"f7.script", "include f8.script\ninclude f8.script\n"},
                   {"f8.script", "include f9.script\ninclude f9.script\n"},
                   {"f9.script", "include f10.script\ninclude f10.script\n"},
                   {"f10.script", "write 40 00 01\n"}}},
        CheckCase{"ErrorInIncludedFile",
                  "include a.script\n",
                  "a.script:3:6: wait: TIME",
                  {{"a.script", "write A0 00 01\n\nwait soon\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The adapter's limits and the safety rules are checked whole before anything is sent.
TEST(ScriptCheck, AdapterLimitsAndSafetyRulesBeforeTheFirstByte) {
    {
        ScriptRig rig(Bus::I2c1);
        EXPECT_EQ(rig.Run("read A0 00 -n 1\nread A0 01 00 -n 2\n"), kExitBadInput);
        EXPECT_NE(rig.err.str().find("board.script:2:1: i2c-1"), std::string::npos)
            << rig.err.str();
        EXPECT_NE(rig.err.str().find("2-byte register address needs plain I2C"), std::string::npos);
        EXPECT_FALSE(rig.BusTouched());
    }
    {
        // The same two-byte address is accepted on the other adapter, so the refusal above comes
        // from the adapter and not from the script.
        ScriptRig rig(Bus::I2c0);
        EXPECT_EQ(rig.Run("read A0 01 00 -n 2\n"), kExitSuccess) << rig.err.str();
    }
    for (const bool force : {false, true}) {
        ScriptRig rig(Bus::I2c1);
        RunRequest request;
        request.options.force = force;
        // 0x50 on the SMBus host is a memory module's SPD EEPROM: a write there needs --force.
        const int status = rig.Run("read A0 00 -n 1\nwrite A0 00 12\n", request);
        EXPECT_EQ(status, force ? kExitSuccess : kExitBadInput) << rig.err.str();
        EXPECT_EQ(rig.BusTouched(), force);
        if (!force) {
            EXPECT_NE(rig.err.str().find("board.script:2:1:"), std::string::npos) << rig.err.str();
            EXPECT_NE(rig.err.str().find("--force"), std::string::npos);
        }
    }
}

TEST(ScriptCheck, DryRunChecksAndSendsNothing) {
    ScriptRig rig(Bus::Pcf);
    RunRequest request;
    request.dryRun = true;
    EXPECT_EQ(rig.Run("write A0 00 01\nrepeat 10\nread A0 00\nend\n", request), kExitSuccess);
    // The write counts once and the read ten times: 1 + 10 = 11. The repeat and end lines are not
    // steps. The message goes to err although the status is success.
    EXPECT_NE(rig.err.str().find("11 steps checked; nothing was sent"), std::string::npos)
        << rig.err.str();
    EXPECT_FALSE(rig.BusTouched());
}

// Faults of the simulated hardware while the script runs: each gives a failure, never data.
TEST(ScriptRun, FaultsGiveFailuresNotData) {
    const std::vector<std::pair<const char*, std::function<void(sim::Faults&)>>> faults = {
        {"bus busy", [](sim::Faults& f) { f.busHeldBusy = true; }},
        {"no acknowledge", [](sim::Faults& f) { f.noAckFromByte = 1; }},
        {"read address refused", [](sim::Faults& f) { f.noAckReadAddress = true; }},
        {"stuck read byte", [](sim::Faults& f) { f.stuckReadByte = 0; }},
        {"slow byte", [](sim::Faults& f) { f.slowByte = 2; }},  // the PCF8584's wait only
    };
    for (const Bus bus : {Bus::Pcf, Bus::I2c0}) {
        for (const auto& [name, fault] : faults) {
            if (bus != Bus::Pcf && std::string_view(name) == "slow byte") {
                continue;
            }
            ScriptRig rig(bus);
            // Set after the rig is built, so the master has started normally and the fault first
            // meets the script's own transfer.
            fault(rig.emulator.GetFaults());
            // Registers 0 and 1 at A0 hold 00 and 01, so this compare would pass on a healthy bus
            // and the failure can only come from the fault.
            EXPECT_EQ(rig.Run("read A0 00 -n 2 expect 00 01\n"), kExitFailure)
                << name << " on " << BusName(bus) << "\n"
                << rig.out.str();
            EXPECT_NE(rig.out.str().find("FAILED"), std::string::npos) << name;
            EXPECT_EQ(rig.out.str().find("as expected"), std::string::npos) << name;
        }
    }
}

// A fault switched on while the script runs (as the fault bench does) acts from the next step.
TEST(ScriptRun, AFaultSwitchedOnMidRunFailsTheNextStep) {
    for (const Bus bus : {Bus::Pcf, Bus::I2c0}) {
        ScriptRig rig(bus);
        // ReadScript and RunScript are called directly because the test needs the stepDone hook.
        // The script has no include, so an empty reader will do.
        const ReadScriptResult read = ReadScript(
            "read A0 00 expect 00\nread A0 01 expect 01\nread A0 02 expect 02\n", "s", {}, {});
        ASSERT_TRUE(read.ok());
        std::vector<std::pair<std::size_t, bool>> results;
        ScriptRunOptions options;
        options.keepGoing = true;
        options.stepDone = [&](const ScriptStepResult& result) {
            results.emplace_back(result.step->place.line, result.passed);
            if (result.step->place.line == 1) {
                rig.emulator.GetFaults().noAckReadAddress = true;
            }
        };
        const ScriptSummary summary = RunScript(read.script, *rig.master, rig.clock, options);
        EXPECT_EQ(summary.passed, 1U) << BusName(bus);
        EXPECT_EQ(summary.failed, 2U) << BusName(bus);
        const std::vector<std::pair<std::size_t, bool>> expected = {
            {1, true}, {2, false}, {3, false}};
        EXPECT_EQ(results, expected) << BusName(bus);
    }
}

// Ctrl-C during a long wait ends the run there, with 130, and runs no later step.
TEST(ScriptRun, StopEndsAfterTheStepUnderWay) {
    ScriptRig rig(Bus::Pcf);
    int asked = 0;
    Terminal terminal{rig.out, rig.err, "packet-command-sim"};
    // The fourth question is answered with stop. The runner has to ask during the wait as well as
    // between steps, otherwise the whole minute would be waited out.
    terminal.stopRequested = [&] { return ++asked > 3; };
    RunRequest request;
    request.file = "board.script";
    const int status = RunScriptCommand(*rig.master, "write A0 00 01\nwait 1min\nwrite A0 00 02\n",
                                        request, rig.Reader(), rig.clock, terminal);
    EXPECT_EQ(status, kExitInterrupted);
    // 01 shows that the first write was done and that the last one, which would have left 02, was
    // not.
    EXPECT_EQ(rig.target->Register(0), 0x01);
    EXPECT_LT(rig.clock.waited, std::chrono::minutes(1));
    EXPECT_NE(rig.out.str().find("stopped"), std::string::npos) << rig.out.str();
}

// A wait is never short: the runner asks the clock for the whole time.
TEST(ScriptRun, WaitsAreNeverShort) {
    ScriptRig rig(Bus::I2c0);
    EXPECT_EQ(rig.Run("wait 250ms\nwait 3s\nwait 40us\n"), kExitSuccess);
    // The three waits add up to 250 + 3000 ms and 40 us. More than that is allowed, less is not.
    EXPECT_GE(rig.clock.waited, std::chrono::milliseconds(3250) + std::chrono::microseconds(40));
    // The same rule for the clock that measures real time. This is the one place in the test that
    // really waits, hence only 3 ms.
    MonotonicScriptClock real;
    const auto before = real.Now();
    real.WaitUntil(before + std::chrono::milliseconds(3));
    EXPECT_GE(real.Now() - before, std::chrono::milliseconds(3));
}

// Outcomes in every format carry the line, the step, the bytes and the verdict.
TEST(ScriptRun, OutcomesInCsvAndJsonl) {
    for (const OutcomeFormat format : {OutcomeFormat::Csv, OutcomeFormat::Jsonl}) {
        ScriptRig rig(Bus::Pcf);
        Terminal terminal{rig.out, rig.err, "packet-command-sim"};
        terminal.outcomes = std::make_shared<OutcomeWriter>(rig.out, format);
        RunRequest request;
        request.file = "board.script";
        RunScriptCommand(*rig.master, "write A0 10 55\nread A0 10 expect 56\n", request,
                         rig.Reader(), rig.clock, terminal);
        const std::string text = rig.out.str();
        if (format == OutcomeFormat::Csv) {
            EXPECT_NE(text.find("time,kind,file,line,step,written,read,expected,result,detail,bus,"
                                "duration_ms"),
                      std::string::npos)
                << text;
            // The row starts with the time, so the search begins after it. The fields that follow
            // are file, line, step, the byte written to choose the register (10), the byte read
            // (55), the expected byte (56) and the result.
            EXPECT_NE(text.find(",step,board.script,2,read A0 10 expect 56,10,55,56,fail,"),
                      std::string::npos)
                << text;
        } else {
            EXPECT_NE(text.find("\"kind\":\"step\",\"file\":\"board.script\",\"line\":2,"),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("\"kind\":\"summary\""), std::string::npos) << text;
        }
    }
}

// --verbose: every row of the bus log under its step, the controller's resets too.
TEST(ScriptRun, VerboseShowsEveryBusLogRow) {
    ScriptRig rig(Bus::Pcf);
    Terminal terminal{rig.out, rig.err, "packet-command-sim"};
    terminal.verbosity = Verbosity::Verbose;
    RunRequest request;
    request.file = "board.script";
    EXPECT_EQ(RunScriptCommand(*rig.master, "write 40 00 01\n", request, rig.Reader(), rig.clock,
                               terminal),
              kExitSuccess);
    const std::string text = rig.out.str();
    // The two blanks in front mark a bus log row as belonging to a step.
    EXPECT_NE(text.find("  reset  controller answered (read back 0x55)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  40 = 0x20 W  00+ 01+  all acknowledged, STOP"), std::string::npos)
        << text;
    // The bus rows are printed before the result of their step. 0x20 is the device byte 40 shifted
    // right by one.
    EXPECT_LT(text.find("  40 = 0x20 W"), text.find("board.script:1: write 40 00 01  passed"));
}

// Flash-stream files as vendors' tools write them: lower case, CR LF, blank lines, blanks
// between the digits, trailing comments, 96 data bytes in a row.
TEST(FlashStream, VendorFilesRunUnchanged) {
    std::string row96 = "W: A0 00";
    std::string compare96 = "C: A0 00";
    for (int i = 0; i < 96; ++i) {
        // The values run from FF down to A0 for registers 00 to 5F. The device starts with n in
        // register n, and FF - n is never equal to n, so the C row passes only if the W row was
        // really written.
        const std::string byte = HexDigits(static_cast<std::uint8_t>(0xFF - i), 2);
        row96 += " " + byte;
        compare96 += " " + byte;
    }
    const std::vector<std::pair<const char*, std::string>> files = {
        {"plain", "W: A0 10 55 66\nX: 10\nC: A0 10 55 66\n"},
        {"crlf and comments",
         ";; programming file\r\n\r\nW: A0 10 55 66 ; data\r\nX: 10\r\n"
         "C: A0 10 55 66;check\r\n"},
        {"lower case", "w: a0 10 55 66\nx:10\nc: a0 10 55 66\n"},
        {"digits without blanks", "W:A0105566\n  X :  10\nC: A0 10 5566\n"},
        {"96 data bytes", row96 + "\n" + compare96 + "\n"},
    };
    for (const auto& [name, text] : files) {
        // A fresh device for each file, so no compare can pass on bytes left by the file before
        // it.
        ScriptRig rig(Bus::Pcf);
        EXPECT_EQ(RecogniseScriptForm(text), ScriptForm::FlashStream) << name;
        EXPECT_EQ(rig.Run(text), kExitSuccess) << name << "\n" << rig.err.str() << rig.out.str();
    }
    {
        ScriptRig rig(Bus::Pcf);
        // A W row writes and a C row reads back as many bytes as it lists and compares them, so
        // the second row fails on its last byte.
        EXPECT_EQ(rig.Run("W: A0 10 55 66\nC: A0 10 55 67\n"), kExitFailure);
        EXPECT_NE(rig.out.str().find("board.script:2: C: A0 10 55 67  FAILED: read 55 66, "
                                     "expected 55 67 (byte 2 differs)"),
                  std::string::npos)
            << rig.out.str();
    }
    {
        ScriptRig rig(Bus::Pcf);
        // Rows 2, 3 and 4 are all wrong and each gets its own error, so reading goes on after the
        // first mistake. Column 10 in row 2 is the single digit "5" that has no partner. The good
        // first row is not sent.
        EXPECT_EQ(rig.Run("W: A0 10 55 66\nW: A0 10 5\nX: soon\nQ: 1\n"), kExitBadInput);
        EXPECT_NE(rig.err.str().find("board.script:2:10: W: an odd number of hex digits"),
                  std::string::npos)
            << rig.err.str();
        EXPECT_NE(rig.err.str().find("board.script:3:4: X: \"soon\""), std::string::npos)
            << rig.err.str();
        EXPECT_NE(rig.err.str().find("board.script:4:1: not a flash-stream row"),
                  std::string::npos);
        EXPECT_FALSE(rig.BusTouched());
    }
}

// A clock generator's register export: header, comments, the delay comment as a real wait, the
// device from --dev.
TEST(RegisterList, RunsWithTheDeviceGivenAndWaitsAtTheDelay) {
    const std::string text =
        "# register export\r\n#\r\nAddress,Data\r\n0x0006,0x01\r\n0x07,0x02\r\n"
        "# Delay 300 msec\r\n0x0B24,0xC0\r\n";
    EXPECT_EQ(RecogniseScriptForm(text), ScriptForm::RegisterList);
    {
        // Without a device the list is still recognised, but the run is refused at the first row
        // that would write.
        ScriptRig rig(Bus::Pcf);
        EXPECT_EQ(rig.Run(text), kExitBadInput);
        EXPECT_NE(rig.err.str().find("board.script:4:1: a register list writes to the device "
                                     "given with --dev DEV"),
                  std::string::npos)
            << rig.err.str();
    }
    ScriptRig rig(Bus::Pcf);
    RunRequest request;
    request.options.dev = 0xA0;
    EXPECT_EQ(rig.Run(text, request), kExitSuccess) << rig.err.str();
    // 0x0006 is spelled with four digits but fits in one byte, and the value lands in register 06
    // just as the shorter 0x07 does in its own.
    EXPECT_EQ(rig.target->Register(0x06), 0x01);
    EXPECT_EQ(rig.target->Register(0x07), 0x02);
    EXPECT_NE(rig.out.str().find("board.script:6: # Delay 300 msec  passed: waited 300 ms"),
              std::string::npos)
        << rig.out.str();
    EXPECT_GE(rig.clock.waited, std::chrono::milliseconds(300));
    // 0x0B24: the register address as two bytes, high first.
    EXPECT_NE(rig.out.str().find("board.script:7: 0x0B24,0xC0  passed"), std::string::npos);
}

// The JUnit report: one case per compare and poll and per failing step, valid against the
// schema, with the line and the bus's outcome.
TEST(JUnit, ReportIsValidAgainstTheSchema) {
    ScriptRig rig(Bus::Pcf);
    // The process number in the name keeps test runs at the same time from sharing a report.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pcmd-junit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string report = (dir / "report.xml").string();
    RunRequest request;
    request.junitFile = report;
    request.keepGoing = true;
    EXPECT_EQ(rig.Run("write A0 10 55\nread A0 10 expect 55\nread A0 10 expect 5<\"&\n"
                      "read A0 10 expect 56\npoll 90 00 until 01\nread 52 00\n",
                      request),
              kExitBadInput);
    const int status = rig.Run(
        "write A0 10 55 # <\"&'>\nread A0 10 expect 55\nread A0 10 expect 56\n"
        "poll 90 00 until 01\nread 52 00\n",
        request);
    EXPECT_EQ(status, kExitFailure);
    std::ifstream in(report);
    std::stringstream xml;
    xml << in.rdbuf();
    EXPECT_NE(xml.str().find("tests=\"4\" failures=\"2\""), std::string::npos) << xml.str();
    EXPECT_NE(xml.str().find("name=\"line 3: read A0 10 expect 56\""), std::string::npos);
    EXPECT_NE(xml.str().find("<failure message=\"read 55, expected 56 (byte 1 differs)\""),
              std::string::npos)
        << xml.str();
    const std::string schema = std::string(PCMD_SOURCE_DIR) + "/tests/commands/junit.xsd";
    // Needs xmllint on the path: if the shell cannot find it, the command returns a status other
    // than 0 and the test fails. The single quotes keep paths with blanks in one piece.
    const std::string command = "xmllint --noout --schema '" + schema + "' '" + report + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << xml.str();
    // The schema itself refuses a report that breaks it.
    const std::string broken = (dir / "broken.xml").string();
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before xmllint reads it.
    std::ofstream(broken)
        << "<testsuites><testsuite name=\"x\"><testcase/></testsuite></testsuites>";
    EXPECT_NE(
        std::system(
            ("xmllint --noout --schema '" + schema + "' '" + broken + "' >/dev/null 2>&1").c_str()),
        0);
    // The test uses EXPECT throughout, so a failed check does not skip this removal.
    std::filesystem::remove_all(dir);
}

TEST(JUnit, EscapesWhatXmlCannotCarry) {
    EXPECT_EQ(XmlEscaped("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
    // Control characters become visible text such as \x1B. The length 5 covers the escape
    // character, "[", "2", "J" and the final 0x01.
    EXPECT_EQ(XmlEscaped(std::string("\x1b[2J\x01", 5)), "\\x1B[2J\\x01");
    // A complete UTF-8 pair passes through unchanged. FF can never occur in UTF-8, and the last C3
    // lacks its second byte, so both are written out as text.
    EXPECT_EQ(XmlEscaped("\xC3\xA9 \xFF \xC3"), "\xC3\xA9 \\xFF \\xC3");
}

// Steps counted and the known time, for the window's progress: repeats multiply.
TEST(ScriptModel, CountsStepsAndKnownTime) {
    const ReadScriptResult read = ReadScript(
        "repeat 1000\n repeat 1000\n  wait 1ms\n end\n send A0 00 01\nend\n", "s", {}, {});
    ASSERT_TRUE(read.ok());
    // The inner wait runs 1000 * 1000 times and the send 1000 times, together 1,001,000.
    EXPECT_EQ(read.script.StepCount(), 1'001'000U);
    // A million waits of 1 ms make 1000 seconds, and each of the 1000 sends adds the pause that
    // follows a message.
    EXPECT_EQ(read.script.KnownTime(),
              std::chrono::seconds(1000) + std::chrono::milliseconds(1000 * kPauseAfterMessageMs));
}

}  // namespace
}  // namespace pcmd::test
