// Every read command and send with one port access failed (an EPP cycle that timed out under
// ppdev), at every access after the bus start, the port set-up and the controller's reset before
// the command's first transfer included: each exits with a failure, says where the cycle timed
// out, and leaves no byte in a register it was not meant for.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "core/TextOut.h"

#include "bus/PcfBusMaster.h"
#include "bus/sim/Emulator.h"
#include "commands/MasterRegisterBus.h"
#include "commands/ReadCommands.h"
#include "commands/RegisterCommands.h"
#include "commands/ScriptCommands.h"
#include "tests/support/FieldTexts.h"
#include "tests/support/SteppingCounter.h"

namespace pcmd::test {
namespace {

// This is the address in its eight-bit form, with the read/write bit clear: A0 on the bus is the
// 7-bit address 0x50.
constexpr std::uint8_t kDev = 0xA0;

// The name becomes part of a generated test name, so among the instantiated cases it must be
// unique and hold only characters gtest accepts. The two helper cases below are not instantiated
// and leave it empty. What run returns is passed on by RunOnBus as the exit status under test.
struct CommandCase {
    const char* name;
    std::function<int(BusMaster& master, Terminal& terminal)> run;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. It is also used for the case inside the parameter tuple.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// What register r holds before each run.
std::uint8_t StartValue(std::size_t r) {
    // Each register number up to 0xFF gets a value of its own: 0x10 holds D0, 0x11 holds D1, 0x20
    // holds E0. None of these equals the 55, 66 or 77 the cases write there, so a written register
    // can be told from an untouched one. The cast is needed because ^ works on the promoted type.
    return static_cast<std::uint8_t>(0xC0 ^ r);
}

// What one run of a command left.
struct CommandRun {
    int status = 0;
    std::string out;
    std::string err;
    // The index is the register number, and the values are those left after the command has ended.
    std::vector<std::uint8_t> registers;
    std::size_t accesses = 0;
    // Position k here is the access that failedAccess = k makes fail, which lets the test look up
    // in the clean run what kind of access it is about to break.
    std::vector<sim::PortAccess> trace;
    std::size_t busEvents = 0;
};

// Runs the command on a fresh emulator with a register file at A0; failedAccess counts from
// the first access of the command's bus start.
CommandRun RunCommand(const CommandCase& c, std::optional<int> failedAccess, bool reaches) {
    sim::Emulator emulator;
    // The pointer is shared with the emulator so that the registers can still be read here once
    // the run is over.
    auto slave = std::make_shared<sim::RegisterFileSlave>(kDev);
    for (std::size_t r = 0; r < slave->RegisterCount(); ++r) {
        slave->SetRegister(r, StartValue(r));
    }
    emulator.AddSlave(slave);
    // Both fault fields are set before RunOnBus, because the count of accesses has to include
    // those of the bus start. With no value in failedAccess the run is the clean one that the
    // others are compared with.
    emulator.GetFaults().failedAccessReaches = reaches;
    emulator.GetFaults().failedAccess = failedAccess;
    SteppingCounter counter;
    pcmd::TextString out;
    pcmd::TextString err;
    Terminal terminal{out, err, "packet-command"};
    CommandRun run;
    // The lambda may hold c and terminal by reference, since both outlive this call. The texts,
    // registers and traces are collected only after it returns.
    run.status = RunOnBus(emulator, counter, terminal,
                          [&c, &terminal](BusMaster& master) { return c.run(master, terminal); });
    run.out = out.str();
    run.err = err.str();
    for (std::size_t r = 0; r < slave->RegisterCount(); ++r) {
        run.registers.push_back(slave->Register(r));
    }
    run.accesses = emulator.PortTrace().size();
    run.trace = emulator.PortTrace();
    run.busEvents = emulator.BusTrace().size();
    return run;
}

// A run of the bus start alone, and of the bus start and one set-up and reset.
CommandRun StartOnly() {
    // The command does nothing with the master, so the accesses counted are those RunOnBus makes
    // by itself. Their number serves as the index of the first access to break.
    const CommandCase nothing{"", [](BusMaster&, Terminal&) { return 0; }};
    return RunCommand(nothing, std::nullopt, false);
}

CommandRun StartAndPrepare() {
    const CommandCase prepareOnly{"", [](BusMaster& master, Terminal&) {
                                      // Calling Prepare alone adds the set-up and reset without a
                                      // transfer. The difference between this run and StartOnly is
                                      // therefore the part of a command in which no byte of its
                                      // own can be on the bus yet.
                                      master.Prepare();
                                      return 0;
                                  }};
    return RunCommand(prepareOnly, std::nullopt, false);
}

// The accesses of the bus start and of the reset before the command's first transfer.
std::size_t AccessesBeforeTheBus() {
    return StartAndPrepare().accesses;
}

// The Super-I/O pair is written blind (ppdev cannot reach it at all): a failed write there
// says nothing about the port.
bool WrittenBlind(const sim::PortAccess& access) {
    // Both ports of the pair count, the index and the data port. The casts bring the constants to
    // the type in which the trace keeps a port.
    return access.port == static_cast<std::uint32_t>(kConfigIndexPort) ||
           access.port == static_cast<std::uint32_t>(kConfigDataPort);
}

// The second half of the parameter goes to failedAccessReaches: true for an access that takes
// effect although it is reported as failed, false for one that does not happen at all.
class FailedAccessCommandsTest : public ::testing::TestWithParam<std::tuple<CommandCase, bool>> {};

// The clean run gives the number of accesses, and the command is then run again once for each
// index from the end of the bus start, with just that access failing. This relies on runs being
// repeatable: up to access k a failing run must do what the clean one did, or clean.trace[k] would
// describe a different access.
TEST_P(FailedAccessCommandsTest, EveryFailedAccessExitsWithAFailureThatSaysWhere) {
    const auto& [c, reaches] = GetParam();
    const CommandRun clean = RunCommand(c, std::nullopt, reaches);
    // Without a clean success there is no valid baseline, neither for the registers nor for the
    // number of accesses, so the test ends here.
    ASSERT_EQ(clean.status, kExitSuccess) << clean.out << clean.err;
    // The bus start's own set-up is followed by the command's, which decides.
    const std::size_t first = StartOnly().accesses;
    const CommandRun prepared = StartAndPrepare();
    // The command must make accesses beyond the set-up. Otherwise the sweep would end inside the
    // preparation and no transfer would be tested.
    ASSERT_LT(prepared.accesses, clean.accesses);
    for (std::size_t k = first; k < clean.accesses; ++k) {
        SCOPED_TRACE("failed access " + std::to_string(k));
        const CommandRun run = RunCommand(c, static_cast<int>(k), reaches);
        if (WrittenBlind(clean.trace[k])) {
            // The command goes on after such a write, so success is the right outcome and the
            // checks for a reported time-out are skipped.
            EXPECT_EQ(run.status, kExitSuccess) << run.out << run.err;
            continue;
        }
        EXPECT_EQ(run.status, kExitFailure) << run.out << run.err;
        // The two outputs are joined because the commands differ in where they report; the test
        // asks only that the user is told.
        const std::string said = run.out + run.err;
        EXPECT_NE(said.find("EPP cycle timed out"), std::string::npos) << said;
        if (k < prepared.accesses) {
            // The set-up or the reset failed: it says which, and nothing reached the bus.
            EXPECT_TRUE(said.find("set-up failed: EPP cycle timed out at ") != std::string::npos ||
                        said.find("reset failed: EPP cycle timed out at ") != std::string::npos)
                << said;
            // The comparison is with the prepared run and not with zero, so events that the start
            // or the reset itself leaves in the trace do not count against the command.
            EXPECT_EQ(run.busEvents, prepared.busEvents) << said;
        }
        // A broken command may have written some of its bytes, so each register may hold either
        // its old or its intended value. For Send, register 0x10 may hold D0 or 55, but 66 there
        // would mean a byte landed in the wrong place.
        for (std::size_t r = 0; r < run.registers.size(); ++r) {
            // int{} makes the value print as a number; a std::uint8_t would be streamed as a
            // character.
            EXPECT_TRUE(run.registers[r] == clean.registers[r] || run.registers[r] == StartValue(r))
                << "register " << r << " holds " << int{run.registers[r]};
        }
        if (::testing::Test::HasFailure()) {
            break;  // one access's story is enough to read
        }
    }
}

int Transfer(BusMaster& master, Terminal& terminal, const I2cTransfer& transfer) {
    return TransferAndReport(master, transfer, terminal);
}

// Combine pairs the seven commands with both values of the flag, which gives fourteen tests.
INSTANTIATE_TEST_SUITE_P(Commands, FailedAccessCommandsTest,
                         ::
                             testing::Combine(::testing::Values(
                                                  CommandCase{
                                                      "Read",
                                                      [](BusMaster& m, Terminal& t) {
                                                          return Transfer(
                                                              m, t, RegisterRead(kDev, {0x10}, 2));
                                                      }},
                                                  CommandCase{
                                                      "TransferReadThenWrite",
                                                      [](BusMaster& m, Terminal& t) {
                                                          // The write after the read makes the master change
                                                          // direction twice within one transfer, so the sweep
                                                          // also breaks accesses at those turns. Register 0x20
                                                          // is the one it may change, from E0 to 77.
                                                          return Transfer(
                                                              m, t,
                                                              {kDev,
                                                               {I2cSegment::Write({0x10}),
                                                                I2cSegment::Read(2),
                                                                I2cSegment::Write({0x20, 0x77})}});
                                                      }},
                                                  CommandCase{"Send",
                                                              [](BusMaster& m, Terminal& t) {
                                                                  return SendAndReport(
                                                                      m,
                                                                      Fields(
                                                                          {"A0", "10", "55", "66"}),
                                                                      t);
                                                              }},
                                                  CommandCase{"SendVerify",
                                                              [](BusMaster& m, Terminal& t) {
                                                                  return SendVerifyAndReport(
                                                                      m,
                                                                      Fields(
                                                                          {"A0", "10", "55", "66"}),
                                                                      t);
                                                              }},
                                                  CommandCase{"Dump",
                                                              [](BusMaster& m, Terminal& t) {
                                                                  // The adapter object is built inside the lambda, on
                                                                  // the master of this run, so nothing it may keep can
                                                                  // pass from one failed access to the next.
                                                                  MasterRegisterBus bus(m);
                                                                  return DumpAndReport(
                                                                      bus, kDev, 0x10, 0x13, t);
                                                              }},
                                                  CommandCase{"Scan",
                                                              [](BusMaster& m, Terminal& t) {
                                                                  MasterRegisterBus bus(m);
                                                                  return ScanAndReport(
                                                                      bus, ProbeChoice::Auto, false,
                                                                      t);
                                                              }},
                                                  CommandCase{
                                                      "Watch",
                                                      [](BusMaster& m, Terminal& t) {
                                                          MasterRegisterBus bus(m);
                                                          WatchRequest request{
                                                              kDev, 0x10, 2,
                                                              std::chrono::milliseconds(0), 2};
                                                          // The pause function returns at once, which keeps
                                                          // the many repeated runs short.
                                                          return WatchAndReport(
                                                              bus, request, t,
                                                              [](std::chrono::milliseconds) {});
                                                      }}),
                                              ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_AccessTookEffect"
                                                             : "_AccessNeverHappened");
                         });

// A device at Dev 50 that answers, but whose read fails on the way: the address form was right,
// so no hint about the other form is given (it came after any failed dump or watch).
TEST(FailedAccessHint, OnlyAMissingAcknowledgeAtTheAddressGetsTheAddressHint) {
    // The constant is static so that the lambdas can use it without a capture, even where
    // make_shared binds a reference to it.
    static constexpr std::uint8_t kSevenBitLooking = 0x50;
    for (const bool watch : {false, true}) {
        // Each call builds a new emulator and returns the exit status with the number of port
        // accesses. The error text comes back through err, which is overwritten each time.
        const auto run = [watch](std::optional<int> failedAccess, std::string& err) {
            sim::Emulator emulator;
            emulator.AddSlave(std::make_shared<sim::RegisterFileSlave>(kSevenBitLooking));
            emulator.GetFaults().failedAccess = failedAccess;
            SteppingCounter counter;
            pcmd::TextString out;
            pcmd::TextString errors;
            Terminal terminal{out, errors, "packet-command"};
            const int status = RunOnBus(emulator, counter, terminal, [&](BusMaster& master) {
                MasterRegisterBus bus(master);
                if (watch) {
                    const WatchRequest request{kSevenBitLooking, 0x10, 2,
                                               std::chrono::milliseconds(0), 1};
                    return WatchAndReport(bus, request, terminal, [](std::chrono::milliseconds) {});
                }
                return DumpAndReport(bus, kSevenBitLooking, 0x10, 0x13, terminal);
            });
            err = errors.str();
            return std::make_pair(status, emulator.PortTrace().size());
        };
        std::string err;
        const auto [status, accesses] = run(std::nullopt, err);
        ASSERT_EQ(status, kExitSuccess) << err;
        int failures = 0;
        // The sweep starts behind the set-up and reset, so a failure found here belongs to the
        // transfers of the dump or watch.
        for (std::size_t k = AccessesBeforeTheBus(); k < accesses; ++k) {
            if (run(static_cast<int>(k), err).first == kExitFailure) {
                ++failures;
                EXPECT_EQ(err.find("hint:"), std::string::npos) << "access " << k << ": " << err;
            }
        }
        // If no broken access led to a failure, the check for the hint would not have run once and
        // the test would pass without having shown anything.
        EXPECT_GT(failures, 0);
    }
}

}  // namespace
}  // namespace pcmd::test
