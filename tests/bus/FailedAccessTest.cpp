// One port access that fails (an EPP cycle that timed out under ppdev), at every access of a
// message and of each kind of transfer: each gives a failure that names where, never data, no
// byte in a register it was not meant for, and a bus left free.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bus/PcfBusMaster.h"
#include "bus/TransferReport.h"
#include "tests/bus/BusRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;
using S = I2cSegment;

struct FailedAccessCase {
    const char* name;
    std::vector<I2cSegment> segments;  // a single write segment goes out as WriteMessage
};

// What one run left: the report and the slave's registers.
struct Outcome {
    TransferReport report;
    std::vector<std::uint8_t> registers;
};

class FailedAccessTest : public ::testing::TestWithParam<std::tuple<FailedAccessCase, bool>> {
  protected:
    // One run on a fresh rig; failedAccess names the access to fail, counted from the first
    // access of the message or transfer.
    static Outcome RunOnce(const FailedAccessCase& c, std::optional<int> failedAccess, bool reaches,
                           std::size_t* accesses = nullptr) {
        BusRig rig;
        rig.bus.SetUpPort();
        rig.bus.ResetController(kTestPattern);
        for (std::size_t r = 0; r < rig.slave->RegisterCount(); ++r) {
            rig.slave->SetRegister(r, static_cast<std::uint8_t>(0xC0 ^ r));
        }
        rig.emulator.ClearTrace();
        rig.emulator.GetFaults().failedAccessReaches = reaches;
        rig.emulator.GetFaults().failedAccess = failedAccess;
        Outcome run;
        if (c.segments.size() == 1 && !c.segments[0].IsRead() && !c.segments[0].bytes.empty()) {
            MessageArray message{};
            const std::vector<std::uint8_t>& bytes = c.segments[0].bytes;
            std::copy(bytes.begin(), bytes.end(), message.begin() + 2);
            rig.bus.WriteMessage(BusRig::kSlaveAddress, static_cast<std::int8_t>(bytes.size()),
                                 message, &run.report);
        } else {
            run.report = rig.bus.Transfer(BusRig::kSlaveAddress, c.segments);
        }
        if (accesses != nullptr) {
            *accesses = rig.emulator.PortTrace().size();
        }
        EXPECT_FALSE(rig.emulator.BusBusy()) << "the transfer left the bus held";
        EXPECT_FALSE(rig.emulator.EppTimeout());
        for (std::size_t r = 0; r < rig.slave->RegisterCount(); ++r) {
            run.registers.push_back(rig.slave->Register(r));
        }
        return run;
    }
};

TEST_P(FailedAccessTest, EachFailedAccessIsAFailureNamedWhereItHappened) {
    const auto& [c, reaches] = GetParam();
    std::size_t accesses = 0;
    const Outcome clean = RunOnce(c, std::nullopt, reaches, &accesses);
    ASSERT_TRUE(FullyAcknowledged(clean.report)) << FailureText(clean.report);
    ASSERT_GT(accesses, 0u);
    const std::vector<std::uint8_t> data = BytesRead(clean.report);
    const std::vector<std::uint8_t> before = RunOnce(c, 0, false).registers;

    for (std::size_t k = 0; k < accesses; ++k) {
        SCOPED_TRACE("failed access " + std::to_string(k));
        const Outcome run = RunOnce(c, static_cast<int>(k), reaches);
        EXPECT_FALSE(FullyAcknowledged(run.report));
        EXPECT_EQ(run.report.failedAccesses, 1);
        const std::string why = FailureText(run.report);
        EXPECT_NE(why.find("EPP cycle timed out at "), std::string::npos) << why;
        // What was read is the slave's bytes as far as they came, never a shifted or a made-up
        // byte.
        const std::vector<std::uint8_t> read = BytesRead(run.report);
        ASSERT_LE(read.size(), data.size());
        EXPECT_TRUE(std::equal(read.begin(), read.end(), data.begin()));
        // Every register holds what it held or what the clean run wrote into it.
        for (std::size_t r = 0; r < run.registers.size(); ++r) {
            EXPECT_TRUE(run.registers[r] == clean.registers[r] ||
                        (r < before.size() && run.registers[r] == before[r]))
                << "register " << r << " holds " << int{run.registers[r]};
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, FailedAccessTest,
    ::testing::Combine(
        ::testing::Values(FailedAccessCase{"Send", {S::Write({0x10, 0x55, 0x66})}},
                          FailedAccessCase{"RegisterReadOfOne", {S::Write({0x10}), S::Read(1)}},
                          FailedAccessCase{"RegisterReadOfTwo", {S::Write({0x10}), S::Read(2)}},
                          FailedAccessCase{"RegisterReadOfThree", {S::Write({0x10}), S::Read(3)}},
                          FailedAccessCase{"ProbeByReading", {S::Read(1)}},
                          FailedAccessCase{"ProbeByQuickWrite", {S::Write({})}},
                          FailedAccessCase{"ReadThenWrite",
                                           {S::Write({0x10}), S::Read(2), S::Write({0x20, 0x77})}},
                          FailedAccessCase{"WriteWriteRead",
                                           {S::Write({0x30}), S::Write({0x31}), S::Read(2)}}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_AccessTookEffect" : "_AccessNeverHappened");
    });

// The emulator behind a port library that fails the accesses it is told to, counted from the
// first one after Arm: two failures in a row, which the emulator's knob does not make.
class FailingPorts final : public PortLibrary {
  public:
    explicit FailingPorts(sim::Emulator& emulator) : emulator_(emulator) {}
    bool InitializeWinIo() override { return emulator_.InitializeWinIo(); }
    void ShutdownWinIo() override { emulator_.ShutdownWinIo(); }
    bool GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) override {
        return !Fails() && emulator_.GetPortVal(port, value, size);
    }
    bool SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) override {
        return !Fails() && emulator_.SetPortVal(port, value, size);
    }
    std::string Description() const override { return emulator_.Description(); }
    void Arm(std::vector<int> failing) {
        failing_ = std::move(failing);
        count_ = 0;
    }

  private:
    bool Fails() { return std::find(failing_.begin(), failing_.end(), count_++) != failing_.end(); }
    sim::Emulator& emulator_;
    std::vector<int> failing_;
    int count_ = 0;
};

// A STOP whose write fails is written again; where that fails too and the bus is still held,
// the report says so and the controller is reset as "Reset PCF" resets it.
TEST(FailedStopTest, TwiceFailedStopLeavesNoHeldBus) {
    const I2cTransfer read = RegisterRead(BusRig::kSlaveAddress, {0x10}, 2);
    // Where the STOP is among the transfer's accesses, from a clean run.
    int stop = -1;
    {
        BusRig rig;
        rig.bus.SetUpPort();
        rig.bus.ResetController(kTestPattern);
        rig.emulator.ClearTrace();
        rig.bus.Transfer(read.address, read.segments);
        const auto& trace = rig.emulator.PortTrace();
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i] == Wr(rig.Reg(kEppAddressOffset), kStop)) {
                stop = static_cast<int>(i);
            }
        }
        ASSERT_GE(stop, 0);
    }
    sim::Emulator emulator;
    emulator.AddSlave(std::make_shared<sim::RegisterFileSlave>(BusRig::kSlaveAddress));
    FailingPorts ports(emulator);
    SteppingCounter counter;
    BusAdapter bus(ports, counter);
    PcfBusMaster master(bus);
    ports.InitializeWinIo();
    master.Start();
    master.Prepare();
    const int resets = emulator.ControllerResets();
    ports.Arm({stop, stop + 1});

    const TransferReport report = master.Transfer(read, false);
    EXPECT_FALSE(report.stopSent);
    EXPECT_TRUE(report.stopRetried);
    EXPECT_TRUE(report.busHeld);
    EXPECT_FALSE(FullyAcknowledged(report));
    EXPECT_EQ(BytesRead(report).size(), 1u) << "the last byte is not read out over a held bus";
    EXPECT_NE(FailureText(report).find("the bus stayed held"), std::string::npos)
        << FailureText(report);
    EXPECT_EQ(emulator.ControllerResets(), resets + 2) << "Reset PCF's two resets";
    EXPECT_FALSE(emulator.BusBusy());
}

// A reset with a failed access keeps every transfer off the bus, naming the step; Reset PCF's
// check that finds the controller with clean resets lets them go again.
TEST(FailedReset, KeepsTransfersOffTheBusUntilACleanResetFindsTheController) {
    BusRig rig;
    PcfBusMaster master(rig.bus);
    master.Start();
    // The set-up's eight accesses go through; the reset's first (the ECR write) fails.
    rig.emulator.GetFaults().failedAccess = 8;
    master.Prepare();
    const I2cTransfer read = RegisterRead(BusRig::kSlaveAddress, {0x10}, 2);
    rig.emulator.ClearTrace();
    const TransferReport refused = master.Transfer(read, false);
    EXPECT_TRUE(rig.emulator.PortTrace().empty()) << "nothing reaches the port";
    EXPECT_FALSE(FullyAcknowledged(refused));
    EXPECT_FALSE(RefusedUnsent(refused)) << "a failure, not a request turned down";
    EXPECT_EQ(FailureText(refused),
              "controller reset failed: EPP cycle timed out at the ECR write (standard mode)");

    EXPECT_EQ(master.Check(), CheckResult::Found);
    const TransferReport again = master.Transfer(read, false);
    EXPECT_TRUE(FullyAcknowledged(again)) << FailureText(again);
    EXPECT_EQ(BytesRead(again).size(), 2u);
}

}  // namespace
}  // namespace pcmd::test
