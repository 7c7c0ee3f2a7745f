// WriteMessage under the bus faults it does not look for: it tests only PIN and LRB, so a lost
// arbitration or a bus error goes unnoticed; one slow byte ends the message with STOP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/bus/BusRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;

constexpr auto kS0 = static_cast<std::uint32_t>(kLpt1Base + kEppDataOffset);
constexpr std::size_t kWait = kPollLimit + 1;  // status reads of a wait that times out
constexpr std::size_t kByte = kByteReads;      // status reads of a byte that goes out

// Address 0xA0, register pointer 0x20, then two data bytes.
constexpr std::uint8_t kPointer = 0x20;
constexpr std::uint8_t kData1 = 0x31;
constexpr std::uint8_t kData2 = 0x42;

struct FaultCase {
    const char* name;
    std::function<void(sim::Faults&)> fault;
    std::int32_t result;
    std::vector<BusEvent> busTrace;
    std::vector<std::uint8_t> s0Writes;  // every S0 write, whether it reached the bus or not
    std::size_t statusReads;
    bool busBusyAfter;
    // The register file afterwards: register, value.
    std::vector<std::pair<std::size_t, std::uint8_t>> registers;
};

class WriteMessageFaultTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        rig.bus.SetUpPort();
        rig.bus.ResetController(kTestPattern);
        rig.emulator.ClearTrace();
    }
    BusRig rig;
};

TEST_P(WriteMessageFaultTest, ResultTrafficAndRegisters) {
    const FaultCase& c = GetParam();
    c.fault(rig.emulator.GetFaults());
    MessageArray message{};
    message[2] = kPointer;
    message[3] = kData1;
    message[4] = kData2;

    EXPECT_EQ(rig.bus.WriteMessage(0xA0, 3, message), c.result);

    EXPECT_EQ(rig.emulator.BusTrace(), c.busTrace);
    std::vector<std::uint8_t> s0Writes;
    for (const PortAccess& a : rig.emulator.PortTrace()) {
        if (a.kind == PortAccess::Kind::Write && a.port == kS0) {
            s0Writes.push_back(a.value);
        }
    }
    EXPECT_EQ(s0Writes, c.s0Writes);
    EXPECT_EQ(rig.StatusReads(), c.statusReads);
    EXPECT_EQ(rig.emulator.Controller().S0WritesWhileBusy(), 0)
        << "a slow byte is waited for, never written over";
    EXPECT_EQ(rig.emulator.BusBusy(), c.busBusyAfter);
    for (const auto& [index, value] : c.registers) {
        EXPECT_EQ(rig.slave->Register(index), value) << "register " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteMessageFaultTest,
    ::testing::Values(
        // Status reads: bus free, then one wait per byte. Another master wins during the
        // register pointer: PIN goes 0 with LRB 0, so every wait passes, both data bytes are
        // written, reach nobody, and STOP is written.
        FaultCase{"LostArbitrationAtByte1",
                  [](sim::Faults& f) { f.lostArbitrationAtByte = 1; },
                  kStopWritten,
                  {StartEvent(), Ack(0xA0)},
                  {0xA0, kPointer, kData1, kData2},
                  1 + kByte + kByte + 1 + 1,
                  true,
                  {{kPointer, 0}, {0, 0}}},
        FaultCase{"BusErrorAtByte1",
                  [](sim::Faults& f) { f.busErrorAtByte = 1; },
                  kStopWritten,
                  {StartEvent(), Ack(0xA0)},
                  {0xA0, kPointer, kData1, kData2},
                  1 + kByte + kByte + 1 + 1,
                  false,
                  {{kPointer, 0}, {0, 0}}},
        // The pointer byte outlasts its wait: STOP, and no data byte is written, so none can
        // land in a register it was not meant for.
        FaultCase{"SlowByte1EndsTheMessage",
                  [](sim::Faults& f) { f.slowByte = 1; },
                  kNoStop,
                  {StartEvent(), Ack(0xA0), Ack(kPointer), StopEvent()},
                  {0xA0, kPointer},
                  1 + kByte + kWait,
                  false,
                  {{kPointer, 0}, {kPointer + 1, 0}, {kData1, 0}}},
        FaultCase{"SlowByte2EndsTheMessage",
                  [](sim::Faults& f) { f.slowByte = 2; },
                  kNoStop,
                  {StartEvent(), Ack(0xA0), Ack(kPointer), Ack(kData1), StopEvent()},
                  {0xA0, kPointer, kData1},
                  1 + 2 * kByte + kWait,
                  false,
                  {{kPointer, kData1}, {kPointer + 1, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A cycle the adapter does not answer: under ppdev it fails (EAGAIN), the message names it and
// the time-out bit it set is cleared the way the port needs, by reading or by writing a 1.
class EppTimeoutWhileSendingTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        rig.bus.SetUpPort();
        rig.bus.ResetController(kTestPattern);
        rig.emulator.GetFaults().controllerAbsent = true;
        rig.emulator.GetFaults().eppTimeoutClearedByWrite = GetParam();
        rig.bus.SetObserver([this](const BusReport& r) {
            if (const auto* t = std::get_if<TransferReport>(&r)) {
                report = *t;
            }
        });
        rig.emulator.ClearTrace();
    }
    std::size_t StatusRegisterAccesses() const {
        constexpr auto kStatus = static_cast<std::uint32_t>(kLpt1Base + kStatusOffset);
        return static_cast<std::size_t>(
            std::count_if(rig.emulator.PortTrace().begin(), rig.emulator.PortTrace().end(),
                          [](const PortAccess& a) { return a.port == kStatus; }));
    }
    BusRig rig;
    std::optional<TransferReport> report;
};

TEST_P(EppTimeoutWhileSendingTest, AFailedCycleIsNamedAndItsTimeoutBitCleared) {
    rig.emulator.GetFaults().eppTimeoutFailsCycle = true;
    MessageArray message{};
    EXPECT_EQ(rig.bus.WriteMessage(0xA0, 2, message), kBusNotFree);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->eppTimedOutAt, 0) << "the bus wait's very first read failed";
    EXPECT_FALSE(report->stopSent) << "the STOP cycle failed as well";
    EXPECT_FALSE(report->noAccess.has_value());
    EXPECT_FALSE(rig.emulator.EppTimeout());
    EXPECT_GE(StatusRegisterAccesses(), 1u);
}

// Raw I/O: the cycles complete with floating lines, nothing fails, and the message makes only
// its own accesses; the bit stays for the check to find.
TEST_P(EppTimeoutWhileSendingTest, CompletedCyclesKeepTheExactAccesses) {
    MessageArray message{};
    EXPECT_EQ(rig.bus.WriteMessage(0xA0, 2, message), kBusNotFree);
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->eppTimedOutAt.has_value());
    EXPECT_EQ(StatusRegisterAccesses(), 0u);
    EXPECT_TRUE(rig.emulator.EppTimeout());
}

INSTANTIATE_TEST_SUITE_P(Ports, EppTimeoutWhileSendingTest, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "ClearedByWriteOnly"
                                                           : "ClearedByRead");
                         });

}  // namespace
}  // namespace pcmd::test
