// Send through the i2c-dev master on the simulated adapters: the fields' message on the
// emulator's bus, the register file written, the outcome of each fault and safety rule in the
// report and the bus log's line.
#include <linux/i2c.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include "core/TextOut.h"

#include "bus/BusMaster.h"
#include "bus/TransferReport.h"
#include "bus/kernel/I2cDev.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "commands/BusCommands.h"
#include "commands/BusLog.h"
#include "commands/ForcedBusMaster.h"
#include "commands/ScriptCommands.h"
#include "packet/PacketLine.h"
#include "tests/support/FieldTexts.h"
#include "tests/support/TracePrinting.h"

namespace pcmd::test {
namespace {

using sim::BusEvent;

BusEvent S() {
    return {BusEvent::Kind::Start, 0, false};
}
BusEvent P() {
    return {BusEvent::Kind::Stop, 0, false};
}
BusEvent A(std::uint8_t v) {
    return {BusEvent::Kind::Byte, v, true};
}
BusEvent N(std::uint8_t v) {
    return {BusEvent::Kind::Byte, v, false};
}

// The emulator with a register file at A0, its simulated adapters, and a master on one.
struct SimRig {
    explicit SimRig(int adapter = 0)
        : slave(std::make_shared<sim::RegisterFileSlave>(0xA0)),
          sys(emulator),
          catalog(sys, [this](std::chrono::milliseconds ms) { pauses.push_back(ms.count()); }) {
        emulator.AddSlave(slave);
        Result<std::unique_ptr<BusMaster>> opened = catalog.Open(adapter);
        EXPECT_TRUE(opened) << opened.error();
        master = std::move(opened).value();
        master->SetObserver([this](const BusReport& r) { reports.push_back(r); });
        master->Start();
    }
    const TransferReport& Report() const { return std::get<TransferReport>(reports.back()); }

    sim::Emulator emulator;
    std::shared_ptr<sim::RegisterFileSlave> slave;
    sim::SimI2cDev sys;
    std::vector<long> pauses;
    I2cDevCatalog catalog;
    std::unique_ptr<BusMaster> master;
    std::vector<BusReport> reports;
};

struct SendCase {
    const char* name;
    int adapter;
    std::function<void(sim::Faults&)> fault;
    FieldTexts fields;
    bool confirm;
    std::vector<BusEvent> events;
    std::string line;  // the bus log's line, without the duration
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

// The log line without its trailing duration ("  0.012 ms").
std::string WithoutDuration(std::string line) {
    const auto ms = line.rfind(" ms");
    if (ms != std::string::npos && ms + 3 == line.size()) {
        line.erase(line.rfind("  ", ms));
    }
    return line;
}

class I2cSendTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(I2cSendTest, TheFieldsReachTheBusAndTheLogSaysHow) {
    const SendCase& c = GetParam();
    SimRig rig(c.adapter);
    c.fault(rig.emulator.GetFaults());
    int asked = 0;
    Send(c.fields, *rig.master, [&](const I2cMessage&, const Hazard&) {
        ++asked;
        return c.confirm;
    });
    EXPECT_EQ(rig.emulator.BusTrace(), c.events);
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_EQ(WithoutDuration(FormatReportLine(rig.reports[0])), c.line);
    // A message that went to the adapter is followed by the pause, a refused one is not.
    const bool refused = c.line.find("not sent without") != std::string::npos;
    EXPECT_EQ(rig.pauses, refused ? std::vector<long>{} : std::vector<long>{20});
}

const std::string kNote = " (i2c-dev cannot tell which byte was refused)";

INSTANTIATE_TEST_SUITE_P(
    Table, I2cSendTest,
    ::testing::Values(
        SendCase{"PlainI2c",
                 0,
                 [](sim::Faults&) {},
                 Fields({"A1", "10", "55", "66"}),
                 false,
                 {S(), A(0xA0), A(0x10), A(0x55), A(0x66), P()},
                 "A0 = 0x50 W  10+ 55+ 66+  all acknowledged, STOP"},
        SendCase{"SmbusHostAfterConfirmation",
                 1,
                 [](sim::Faults&) {},
                 Fields({"A0", "10", "55", "66"}),
                 true,
                 {S(), A(0xA0), A(0x10), A(0x55), A(0x66), P()},
                 "A0 = 0x50 W  10+ 55+ 66+  all acknowledged, STOP"},
        SendCase{"SmbusHostRefusesSpdWithoutConfirmation",
                 1,
                 [](sim::Faults&) {},
                 Fields({"A0", "10", "55"}),
                 false,
                 {},
                 "A0 = 0x50 W  10 55  refused: 7-bit 0x50 may be a memory module's SPD EEPROM on "
                 "this SMBus host: not sent without --force or a confirmation"},
        SendCase{"NobodyAtTheAddress",
                 0,
                 [](sim::Faults&) {},
                 Fields({"40", "10", "55"}),
                 false,
                 {S(), N(0x40), P()},
                 "40 = 0x20 W  10 55  refused: no acknowledge" + kNote},
        SendCase{"NoAcknowledgeAtTheSecondByte",
                 0,
                 [](sim::Faults& f) { f.noAckFromByte = 2; },
                 Fields({"A0", "10", "55", "66"}),
                 false,
                 {S(), A(0xA0), A(0x10), N(0x55), P()},
                 "A0 = 0x50 W  10 55 66  refused: no acknowledge" + kNote},
        SendCase{"ArbitrationLost",
                 0,
                 [](sim::Faults& f) { f.lostArbitrationAtByte = 1; },
                 Fields({"A0", "10", "55"}),
                 false,
                 {S(), A(0xA0)},
                 "A0 = 0x50 W  10 55  arbitration lost: another master took the bus (i2c-dev "
                 "cannot tell at which byte)"},
        // The kernel takes I2C_SLAVE 0 as any other 7-bit address: the SMBus write goes out.
        SendCase{"GeneralCallOnTheSmbusHostAfterConfirmation",
                 1,
                 [](sim::Faults&) {},
                 Fields({"00", "10", "55"}),
                 true,
                 {S(), N(0x00), P()},
                 "00 = 0x00 W  10 55  refused: no acknowledge" + kNote},
        SendCase{"BusHeldByAnotherMaster",
                 1,
                 [](sim::Faults& f) { f.busHeldBusy = true; },
                 Fields({"40", "10", "55"}),
                 false,
                 {},
                 "40 = 0x20 W  10 55  time-out: the adapter gave up on the transfer (a slave "
                 "holding the clock low, or a stuck bus)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(I2cSendTest, TheRegisterFileHoldsTheBytesOfTheLongestMessage) {
    for (const int adapter : {0, 1}) {
        SimRig rig(adapter);
        Send(Fields({"A0", "20", "00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "0A",
                     "0B", "0C", "0D"}),
             *rig.master, [](const I2cMessage&, const Hazard&) { return true; });
        for (std::size_t i = 0; i < 14; ++i) {
            EXPECT_EQ(rig.slave->Register(0x20 + i), i) << "adapter " << adapter;
        }
        EXPECT_EQ(rig.emulator.BusTrace().size(), 18u);  // START, 16 bytes, STOP
    }
}

// A master not opened yet (the window's start adapter) learns the function bits before the
// hazard is asked: a plain adapter asks nothing for A0, the SMBus host asks.
TEST(I2cSendTest, TheQuestionComesFromTheFunctionBitsOfAnAdapterNotYetOpened) {
    for (const int adapter : {0, 1}) {
        sim::Emulator emulator;
        emulator.AddSlave(std::make_shared<sim::RegisterFileSlave>(0xA0));
        sim::SimI2cDev sys(emulator);
        I2cDevCatalog catalog(sys, [](std::chrono::milliseconds) {});
        const std::unique_ptr<BusMaster> master = catalog.Master(adapter);
        int asked = 0;
        Send(Fields({"A0", "10", "55"}), *master, [&](const I2cMessage&, const Hazard& hazard) {
            ++asked;
            EXPECT_EQ(hazard.kind, Hazard::Kind::MemoryEeprom);
            return true;
        });
        EXPECT_EQ(asked, adapter == 1 ? 1 : 0) << "adapter " << adapter;
        EXPECT_EQ(emulator.BusTrace().size(), 5u) << "adapter " << adapter;
    }
}

TEST(I2cSendTest, ADriversAddressIsRefusedByTheKernelNotForced) {
    SimRig rig;
    rig.sys.HoldAddress(0x50);
    Send(Fields({"A0", "10", "55"}), *rig.master,
         [](const I2cMessage&, const Hazard&) { return true; });
    EXPECT_TRUE(rig.emulator.BusTrace().empty());
    EXPECT_EQ(rig.Report().failure,
              "refused by the kernel: address in use by a kernel driver: nothing sent");
}

TEST(I2cSendTest, CheckNamesTheAdapterOrNotFound) {
    SimRig rig;
    EXPECT_EQ(CheckCaption(rig.master->Check(), *rig.master), "i2c-0 Ok");
    EXPECT_EQ(FormatReportLine(rig.reports.back()),
              "Reset PCF  i2c-0 (Simulated USB-I2C adapter (i2c-tiny-usb style)) opened, "
              "functions 0x0FFF8009: i2c-0 Ok");
    I2cDevBusMaster missing(rig.sys, 7, "");
    EXPECT_EQ(CheckCaption(missing.Check(), missing), "Not Found");
    const Result<std::unique_ptr<BusMaster>> opened = rig.catalog.Open(7);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "/dev/i2c-7: No such file or directory: there is no adapter i2c-7; the adapters "
              "are i2c:0, i2c:1 (see --list-ports)");
}

// An adapter that can only probe (SMBus quick) opens, but the check fails and says why.
TEST(I2cSendTest, CheckOfAnAdapterThatCanWriteNothingFails) {
    sim::Emulator emulator;
    sim::SimI2cDev sys(emulator, {{4, "quick only", I2C_FUNC_SMBUS_QUICK}});
    I2cDevBusMaster master(sys, 4, "quick only");
    std::vector<BusReport> reports;
    master.SetObserver([&](const BusReport& r) { reports.push_back(r); });
    EXPECT_EQ(CheckCaption(master.Check(), master), "i2c-4 cannot send");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(FormatReportLine(reports[0]),
              "Reset PCF  i2c-4 (quick only) opened, functions 0x00010000: it cannot send the "
              "window's messages (neither plain I2C nor an SMBus write of Adr and 1 to 14 data "
              "bytes): i2c-4 cannot send");
    EXPECT_TRUE(emulator.BusTrace().empty());
}

// A packet file's bytes, each line as "Add Rem" writes it, CR LF after each.
std::string PacketFile(std::initializer_list<FieldTexts> messages) {
    std::string bytes;
    for (FieldTexts fields : messages) {
        bytes += AddRem(fields, 3, "step") + "\r\n";
    }
    return bytes;
}

TEST(I2cPlayTest, EachLineGoesOutInTheFilesOrderAndAFailureStopsThePlay) {
    SimRig rig;
    const std::string file = PacketFile(
        {Fields({"A0", "10", "01", "02"}), Fields({"B0", "10", "03"}), Fields({"A0", "20", "04"})});
    for (const bool keepGoing : {false, true}) {
        rig.emulator.ClearTrace();
        pcmd::TextString out;
        pcmd::TextString err;
        Terminal terminal{out, err, "packet-command"};
        EXPECT_EQ(PlayScript(*rig.master, file, "steps.pba", keepGoing, terminal), kExitFailure);
        std::vector<std::string> lines;
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);) {
            lines.push_back(WithoutDuration(line));
        }
        std::vector<std::string> expected{"A0 = 0x50 W  10+ 01+ 02+  all acknowledged, STOP",
                                          "B0 = 0x58 W  10 03  refused: no acknowledge" + kNote};
        if (keepGoing) {
            expected.push_back("A0 = 0x50 W  20+ 04+  all acknowledged, STOP");
        }
        EXPECT_EQ(lines, expected);
        EXPECT_NE(err.str().find(keepGoing ? "1 of 3 messages" : "steps.pba:2:"), std::string::npos)
            << err.str();
        EXPECT_EQ(rig.slave->Register(0x11), 0x02);
        EXPECT_EQ(rig.slave->Register(0x20), keepGoing ? 0x04 : 0x00);
    }
}

struct PlayOutcomeCase {
    const char* name;
    int adapter;
    std::function<void(SimRig&)> setUp;
    FieldTexts fields;
    std::string stopped;  // what play says when it stops at the message
    std::string counted;  // what --keep-going says at the end
};

void PrintTo(const PlayOutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class I2cPlayOutcomeTest : public ::testing::TestWithParam<PlayOutcomeCase> {};

TEST_P(I2cPlayOutcomeTest, EachMessageIsSaidAndCountedAsWhatBecameOfIt) {
    const PlayOutcomeCase& c = GetParam();
    SimRig rig(c.adapter);
    c.setUp(rig);
    const std::string file = PacketFile({c.fields});
    for (const bool keepGoing : {false, true}) {
        pcmd::TextString out;
        pcmd::TextString err;
        Terminal terminal{out, err, "pc"};
        EXPECT_EQ(PlayScript(*rig.master, file, "f.pba", keepGoing, terminal), kExitFailure);
        EXPECT_EQ(err.str(), keepGoing ? "pc: f.pba: " + c.counted + "\n"
                                       : "pc: f.pba:1: " + c.stopped +
                                             "; stopped here (--keep-going goes on)\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, I2cPlayOutcomeTest,
    ::testing::Values(
        PlayOutcomeCase{"SpdOnTheSmbusHostNeedsForce", 1, [](SimRig&) {},
                        Fields({"A0", "10", "01"}), "refused (needs --force)",
                        "1 of 1 messages refused (needs --force)"},
        PlayOutcomeCase{"NobodyAtTheAddress", 0, [](SimRig&) {}, Fields({"B0", "10", "01"}),
                        "not acknowledged", "1 of 1 messages not acknowledged"},
        PlayOutcomeCase{
            "BusHeldIsATimeOut", 0, [](SimRig& r) { r.emulator.GetFaults().busHeldBusy = true; },
            Fields({"A0", "10", "01"}),
            "failed: time-out: the adapter gave up on the transfer (a slave holding the clock "
            "low, or a stuck bus)",
            "1 of 1 messages failed"},
        PlayOutcomeCase{"ArbitrationLost", 0,
                        [](SimRig& r) { r.emulator.GetFaults().lostArbitrationAtByte = 2; },
                        Fields({"A0", "10", "01"}),
                        "failed: arbitration lost: another master took the bus (i2c-dev cannot "
                        "tell at which byte)",
                        "1 of 1 messages failed"},
        PlayOutcomeCase{"BusError", 0, [](SimRig& r) { r.emulator.GetFaults().busErrorAtByte = 1; },
                        Fields({"A0", "10", "01"}),
                        "failed: I/O error: the adapter's driver reported a failure on the bus",
                        "1 of 1 messages failed"},
        PlayOutcomeCase{"AddressHeldByADriver", 0, [](SimRig& r) { r.sys.HoldAddress(0x50); },
                        Fields({"A0", "10", "01"}),
                        "failed: refused by the kernel: address in use by a kernel driver: "
                        "nothing sent",
                        "1 of 1 messages failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(I2cPlayTest, KeepGoingCountsEachKindOfFailureApart) {
    SimRig rig(1);
    rig.emulator.AddSlave(std::make_shared<sim::RegisterFileSlave>(0x40));
    rig.sys.HoldAddress(0x22);
    const std::string file = PacketFile({Fields({"A0", "10", "01"}), Fields({"B0", "10", "02"}),
                                         Fields({"44", "10", "03"}), Fields({"40", "10", "04"})});
    pcmd::TextString out;
    pcmd::TextString err;
    Terminal terminal{out, err, "pc"};
    EXPECT_EQ(PlayScript(*rig.master, file, "f.pba", true, terminal), kExitFailure);
    EXPECT_EQ(err.str(),
              "pc: f.pba: 3 of 4 messages not sent whole: 1 not acknowledged, 1 refused (needs "
              "--force), 1 failed\n");
    EXPECT_NE(out.str().find("40 = 0x20 W  10+ 04+  all acknowledged, STOP"), std::string::npos)
        << out.str();
}

TEST(I2cPlayTest, ForceWritesWhatTheSmbusHostRefuses) {
    SimRig rig(1);
    const std::string file = PacketFile({Fields({"A0", "10", "01"})});
    pcmd::TextString out;
    pcmd::TextString err;
    Terminal terminal{out, err, "packet-command"};
    EXPECT_EQ(PlayScript(*rig.master, file, "spd.pba", false, terminal), kExitFailure);
    EXPECT_TRUE(rig.emulator.BusTrace().empty());
    ForcedBusMaster forced(*rig.master, true);
    EXPECT_EQ(PlayScript(forced, file, "spd.pba", false, terminal), kExitSuccess);
    EXPECT_EQ(rig.emulator.BusTrace(),
              (std::vector<BusEvent>{S(), A(0xA0), A(0x10), A(0x01), P()}));
}

}  // namespace
}  // namespace pcmd::test
