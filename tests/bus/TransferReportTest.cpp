// What the adapter reports of a message and a reset, and that reporting costs no port access.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "bus/TransferReport.h"
#include "tests/bus/BusRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;

constexpr std::int32_t kWait = kWaitTimedOut;  // status reads of a wait that gives up
constexpr std::int32_t kByte = kByteReads;     // status reads of a byte that goes out

struct ReportCase {
    const char* name;
    std::uint8_t address = BusRig::kSlaveAddress;
    std::int8_t count = 3;
    sim::Faults faults{};
    std::int32_t code = kStopWritten;
    bool busBusy = false;
    bool stopSent = true;
    std::optional<int> timedOutByte = std::nullopt;
    ByteReport addressByte;
    std::vector<ByteReport> bytes;
};

constexpr std::uint8_t kA = BusRig::kSlaveAddress;

sim::Faults NoAckFrom(int k) {
    sim::Faults f;
    f.noAckFromByte = k;
    return f;
}
sim::Faults Slow(int reads) {
    sim::Faults f;
    f.statusReadsPerTransfer = reads;
    return f;
}
sim::Faults Absent() {
    sim::Faults f;
    f.controllerAbsent = true;
    return f;
}
sim::Faults Busy() {
    sim::Faults f;
    f.busHeldBusy = true;
    return f;
}

sim::Faults LostArbitrationAt(int k) {
    sim::Faults f;
    f.lostArbitrationAtByte = k;
    return f;
}

using O = ByteOutcome;

const ReportCase kCases[] = {
    {.name = "Acknowledged",
     .addressByte = {kA, O::Acknowledged, kByte},
     .bytes = {{0x10, O::Acknowledged, kByte},
               {0x20, O::Acknowledged, kByte},
               {0x30, O::Acknowledged, kByte}}},
    {.name = "OddAddressSentEven",
     .address = 0xA1,
     .count = 0,
     .addressByte = {kA, O::Acknowledged, kByte},
     .bytes = {}},
    {.name = "NoSlaveAtTheAddress",
     .address = 0x50,
     .code = kBusNotFree,
     .timedOutByte = 0,
     .addressByte = {0x50, O::NotAcknowledged, kWait},
     .bytes = {{0x10, O::Skipped, 0}, {0x20, O::Skipped, 0}, {0x30, O::Skipped, 0}}},
    {.name = "NoAckAtByte2",
     .faults = NoAckFrom(2),
     .code = kNoStop,
     .timedOutByte = 2,
     .addressByte = {kA, O::Acknowledged, kByte},
     .bytes = {{0x10, O::Acknowledged, kByte},
               {0x20, O::NotAcknowledged, kWait},
               {0x30, O::Skipped, 0}}},
    {.name = "BusBusy",
     .faults = Busy(),
     .code = kBusNotFree,
     .busBusy = true,
     .stopSent = false,
     .addressByte = {kA, O::Skipped, 0},
     .bytes = {{0x10, O::Skipped, 0}, {0x20, O::Skipped, 0}, {0x30, O::Skipped, 0}}},
    {.name = "ControllerAbsent",
     .faults = Absent(),
     .code = kBusNotFree,
     .timedOutByte = 0,
     .addressByte = {kA, O::NotCompleted, kWait},
     .bytes = {{0x10, O::Skipped, 0}, {0x20, O::Skipped, 0}, {0x30, O::Skipped, 0}}},
    {.name = "SlowButInTime",
     .faults = Slow(7),
     .addressByte = {kA, O::Acknowledged, 7},
     .bytes = {{0x10, O::Acknowledged, 7}, {0x20, O::Acknowledged, 7}, {0x30, O::Acknowledged, 7}}},
    // Each byte needs 1500 reads: the wait for the address gives up while it is still going
    // out, and the message ends there with STOP.
    {.name = "SlowerThanTheWait",
     .faults = Slow(1500),
     .code = kBusNotFree,
     .timedOutByte = 0,
     .addressByte = {kA, O::NotCompleted, kWait},
     .bytes = {{0x10, O::Skipped, 0}, {0x20, O::Skipped, 0}, {0x30, O::Skipped, 0}}},
    // PIN = 0 and LRB = 0 pass every wait, but LAB in the same reads says the bytes went nowhere.
    {.name = "LostArbitrationAtByte2",
     .faults = LostArbitrationAt(2),
     .addressByte = {kA, O::Acknowledged, kByte},
     .bytes = {{0x10, O::Acknowledged, kByte},
               {0x20, O::ArbitrationLost, kByte},
               {0x30, O::ArbitrationLost, 1}}},
};

class TransferReportTest : public ::testing::TestWithParam<ReportCase> {
  protected:
    // As the Send command does: set the port up and reset the controller first.
    std::vector<PortAccess> Run(BusRig& rig, std::optional<TransferReport>* report) {
        const ReportCase& c = GetParam();
        if (report != nullptr) {
            rig.bus.SetObserver([report](const BusReport& r) {
                if (const auto* t = std::get_if<TransferReport>(&r)) {
                    *report = *t;
                }
            });
        }
        rig.bus.SetUpPort();
        rig.emulator.GetFaults() = c.faults;
        rig.bus.ResetController(kTestPattern);
        MessageArray message{};
        message[2] = 0x10;
        message[3] = 0x20;
        message[4] = 0x30;
        EXPECT_EQ(rig.bus.WriteMessage(c.address, c.count, message), c.code);
        return rig.emulator.PortTrace();
    }
};

TEST_P(TransferReportTest, ReportsEachByte) {
    const ReportCase& c = GetParam();
    BusRig rig;
    std::optional<TransferReport> report;
    Run(rig, &report);

    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->source, "PCF8584 at 0x378");
    EXPECT_EQ(report->code, c.code);
    EXPECT_EQ(report->busBusy, c.busBusy);
    EXPECT_EQ(report->busWaitReads, c.busBusy ? kWait : 1);
    EXPECT_EQ(report->started, !c.busBusy);
    EXPECT_EQ(report->stopSent, c.stopSent);
    EXPECT_EQ(report->timedOutByte, c.timedOutByte);
    EXPECT_EQ(report->address, c.addressByte);
    EXPECT_EQ(report->bytes, c.bytes);
    EXPECT_FALSE(report->failure.has_value());
    EXPECT_TRUE(report->elapsed.has_value());
}

TEST_P(TransferReportTest, ObserverLeavesThePortTraceAlone) {
    BusRig plain;
    BusRig observed;
    std::optional<TransferReport> report;
    EXPECT_EQ(Run(plain, nullptr), Run(observed, &report));
    EXPECT_EQ(plain.emulator.BusTrace(), observed.emulator.BusTrace());
    EXPECT_TRUE(report.has_value());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TransferReportTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A counter that cannot give a frequency leaves the time out instead of making one up.
TEST(TransferReportTiming, NoFrequencyNoDuration) {
    BusRig rig(kLpt1Base, SteppingCounter(/*frequency=*/0, 1));
    std::optional<TransferReport> report;
    rig.bus.SetObserver([&report](const BusReport& r) { report = std::get<TransferReport>(r); });
    rig.bus.WriteMessage(BusRig::kSlaveAddress, 0, MessageArray{});
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->elapsed.has_value());
}

}  // namespace
}  // namespace pcmd::test
