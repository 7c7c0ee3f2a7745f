// The scan, the dump and the watch on the emulator through each kind of bus: the PCF8584 on
// the parallel port and the simulated i2c-dev adapters, a plain I2C one (i2c:0) and an SMBus
// host (i2c:1). What they conclude, and what they put on the wires, from the bus trace.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "core/TextOut.h"

#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/kernel/I2cDev.h"
#include "bus/sim/Devices.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "commands/BusScan.h"
#include "commands/BusSelection.h"
#include "commands/MasterRegisterBus.h"
#include "commands/RegisterCommands.h"
#include "tests/support/SteppingCounter.h"

namespace pcmd::test {
namespace {

using namespace std::chrono_literals;
using sim::BusEvent;

enum class Way { Pcf, I2c0, I2c1 };

const char* WayName(Way way) {
    switch (way) {
        case Way::Pcf:
            return "Pcf";
        case Way::I2c0:
            return "I2c0";
        case Way::I2c1:
            return "I2c1";
    }
    return "";
}

// The simulator's devices on the emulator, with a clock the test moves, and a master on one
// of the buses.
struct ToolsRig {
    explicit ToolsRig(Way way)
        : a0(std::make_shared<sim::RegisterFileSlave>(0xA0)),
          s40(std::make_shared<sim::RegisterFileSlave>(0x40)),
          changing(std::make_shared<sim::ChangingSlave>(0x90, emulator.GetFaults(), clock)),
          eeprom(std::make_shared<sim::EepromSlave>(0xA2, emulator.GetFaults(), clock)),
          adapter(emulator, counter),
          pcf(adapter),
          sys(emulator),
          catalog(sys, [](std::chrono::milliseconds) {}) {
        for (const auto& s :
             std::vector<std::shared_ptr<sim::I2cSlave>>{a0, s40, changing, eeprom}) {
            emulator.AddSlave(s);
        }
        for (int r = 0; r < 256; ++r) {
            // Distinct contents, so a byte from the wrong register shows.
            a0->SetRegister(static_cast<std::size_t>(r), static_cast<std::uint8_t>(r ^ 0x5A));
        }
        if (way == Way::Pcf) {
            emulator.InitializeWinIo();
            master = &pcf;
        } else {
            Result<std::unique_ptr<BusMaster>> found = catalog.Open(way == Way::I2c0 ? 0 : 1);
            EXPECT_TRUE(found) << found.error();
            i2c = std::move(found).value();
            master = i2c.get();
        }
        master->Start();
        // The controller reset and programmed, as before any command on it.
        master->Prepare();
        emulator.ClearTrace();
    }

    sim::Emulator emulator;
    std::chrono::steady_clock::time_point now{};
    sim::DeviceClock clock = [this] { return now; };
    std::shared_ptr<sim::RegisterFileSlave> a0;
    std::shared_ptr<sim::RegisterFileSlave> s40;
    std::shared_ptr<sim::ChangingSlave> changing;
    std::shared_ptr<sim::EepromSlave> eeprom;
    SteppingCounter counter{1'000'000, 5000};
    BusAdapter adapter;
    PcfBusMaster pcf;
    sim::SimI2cDev sys;
    I2cDevCatalog catalog;
    std::unique_ptr<BusMaster> i2c;
    BusMaster* master = nullptr;
};

// One transfer of the bus trace: the address bytes after each START, and the bytes after them.
struct TracedTransfer {
    std::vector<std::uint8_t> addresses;
    std::vector<std::size_t> lengths;  // bytes after each address
    bool stopped = false;
};

std::vector<TracedTransfer> Transfers(const std::vector<BusEvent>& trace) {
    std::vector<TracedTransfer> transfers;
    bool open = false;
    bool expectAddress = false;
    for (const BusEvent& e : trace) {
        switch (e.kind) {
            case BusEvent::Kind::Start:
                if (!open) {
                    transfers.emplace_back();
                    open = true;
                }
                expectAddress = true;
                break;
            case BusEvent::Kind::Byte:
                if (!open) {
                    break;
                }
                if (expectAddress) {
                    transfers.back().addresses.push_back(e.value);
                    transfers.back().lengths.push_back(0);
                    expectAddress = false;
                } else {
                    ++transfers.back().lengths.back();
                }
                break;
            case BusEvent::Kind::Stop:
                if (open) {
                    transfers.back().stopped = true;
                }
                open = false;
                break;
        }
    }
    return transfers;
}

struct DiagnosisCase {
    const char* name;
    Way way;
    std::function<void(ToolsRig&)> fault;
    std::set<std::uint8_t> found;
    std::string diagnosis;  // a part of it; empty: none
};

void PrintTo(const DiagnosisCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanDiagnosisTest : public ::testing::TestWithParam<DiagnosisCase> {};

TEST_P(ScanDiagnosisTest, FindsTheDevicesAndSaysWhatAnImpossibleResultMeans) {
    const DiagnosisCase& c = GetParam();
    ToolsRig rig(c.way);
    if (c.fault) {
        c.fault(rig);
    }
    MasterRegisterBus bus(*rig.master);
    const ScanResult scan = RunScan(PlanScan(ProbeChoice::Auto, bus.Abilities()),
                                    [&](std::uint8_t a, ProbeMethod m) { return bus.Probe(a, m); });
    EXPECT_EQ(scan.Found(), c.found);
    const std::optional<std::string> diagnosis = DiagnoseScan(scan);
    if (c.diagnosis.empty()) {
        EXPECT_FALSE(diagnosis) << *diagnosis;
    } else {
        ASSERT_TRUE(diagnosis);
        EXPECT_NE(diagnosis->find(c.diagnosis), std::string::npos) << *diagnosis;
    }
}

std::set<std::uint8_t> Every() {
    std::set<std::uint8_t> all;
    for (int a = kFirstScanAddress; a <= kLastScanAddress; ++a) {
        all.insert(static_cast<std::uint8_t>(a));
    }
    return all;
}

const std::set<std::uint8_t> kDevices{0x20, 0x48, 0x50, 0x51};
const char kEveryAddress[] =
    "every address answered: SDA held low, or a device answers every address";
const char kNone[] = "no device answered: check power, pull-ups and the cable";
const char kBusy[] = "the bus stays busy";

void EveryAddress(ToolsRig& r) {
    r.emulator.GetFaults().everyAddressAnswers = true;
}
void NoAcknowledge(ToolsRig& r) {
    r.emulator.GetFaults().noAckFromByte = 0;
}
void HeldBusy(ToolsRig& r) {
    r.emulator.GetFaults().busHeldBusy = true;
}
void EepromWriting(ToolsRig& r) {
    // Written just now: deaf for its write cycle, so the scan misses it.
    r.master->Transfer(I2cTransfer{0xA2, {I2cSegment::Write({0x00, 0x11})}}, false);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanDiagnosisTest,
    ::testing::Values(
        DiagnosisCase{"PcfDevices", Way::Pcf, {}, kDevices, ""},
        DiagnosisCase{"I2c0Devices", Way::I2c0, {}, kDevices, ""},
        DiagnosisCase{"I2c1Devices", Way::I2c1, {}, kDevices, ""},
        DiagnosisCase{"PcfEveryAddress", Way::Pcf, EveryAddress, Every(), kEveryAddress},
        DiagnosisCase{"I2c0EveryAddress", Way::I2c0, EveryAddress, Every(), kEveryAddress},
        DiagnosisCase{"I2c1EveryAddress", Way::I2c1, EveryAddress, Every(), kEveryAddress},
        DiagnosisCase{"PcfNone", Way::Pcf, NoAcknowledge, {}, kNone},
        DiagnosisCase{"I2c0None", Way::I2c0, NoAcknowledge, {}, kNone},
        DiagnosisCase{"I2c1None", Way::I2c1, NoAcknowledge, {}, kNone},
        DiagnosisCase{"PcfBusy", Way::Pcf, HeldBusy, {}, kBusy},
        DiagnosisCase{"PcfEepromInItsWriteCycle", Way::Pcf, EepromWriting, {0x20, 0x48, 0x50}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class ScanTraceTest : public ::testing::TestWithParam<Way> {};

TEST_P(ScanTraceTest, EachAddressIsProbedOnceByItsMethodAndNoQuickWriteWhereAReadIsRequired) {
    ToolsRig rig(GetParam());
    MasterRegisterBus bus(*rig.master);
    RunScan(PlanScan(ProbeChoice::Auto, bus.Abilities()),
            [&](std::uint8_t a, ProbeMethod m) { return bus.Probe(a, m); });
    const std::vector<TracedTransfer> transfers = Transfers(rig.emulator.BusTrace());
    ASSERT_EQ(transfers.size(), std::size_t{kLastScanAddress - kFirstScanAddress + 1});
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const TracedTransfer& t = transfers[i];
        const auto a = static_cast<std::uint8_t>(kFirstScanAddress + i);
        const bool read = (a >= 0x30 && a <= 0x37) || (a >= 0x50 && a <= 0x5F);
        ASSERT_EQ(t.addresses.size(), 1u) << "one address byte per probe at " << int(a);
        EXPECT_EQ(t.addresses[0], (a << 1) | (read ? 1 : 0)) << int(a);
        EXPECT_TRUE(t.stopped) << int(a);
        // A quick write carries no data at all; a read probe fetches one byte, where a device
        // answered.
        const bool present = kDevices.contains(a);
        EXPECT_EQ(t.lengths[0], read && present ? 1u : 0u) << int(a);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ScanTraceTest, ::testing::Values(Way::Pcf, Way::I2c0, Way::I2c1),
                         [](const auto& info) { return std::string(WayName(info.param)); });

struct ChunkCase {
    const char* name;
    Way way;
    int from;
    int to;
    std::vector<std::size_t> reads;  // bytes read by each transfer on the bus
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

class DumpChunkTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(DumpChunkTest, ReadsInChunksAsLargeAsTheBusAllows) {
    const ChunkCase& c = GetParam();
    ToolsRig rig(c.way);
    MasterRegisterBus bus(*rig.master);
    std::string error;
    const RegisterSnapshot s = ReadSnapshot(bus, 0xA0, c.from, c.to, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(s.values.size(), static_cast<std::size_t>(c.to - c.from + 1));
    for (int r = c.from; r <= c.to; ++r) {
        EXPECT_EQ(s.Value(r), static_cast<std::uint8_t>(r ^ 0x5A)) << r;
    }
    std::vector<std::size_t> reads;
    int next = c.from;
    for (const TracedTransfer& t : Transfers(rig.emulator.BusTrace())) {
        // Each chunk: the register address written, a repeated START (no STOP), the read.
        ASSERT_EQ(t.addresses.size(), 2u);
        EXPECT_EQ(t.addresses[0], 0xA0);
        EXPECT_EQ(t.lengths[0], 1u);
        EXPECT_EQ(t.addresses[1], 0xA1);
        EXPECT_TRUE(t.stopped);
        reads.push_back(t.lengths[1]);
        next += static_cast<int>(t.lengths[1]);
    }
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(next, c.to + 1);
}

const std::vector<std::size_t> kEightBlocks(8, 32);

INSTANTIATE_TEST_SUITE_P(Table, DumpChunkTest,
                         ::testing::Values(ChunkCase{"PcfWhole", Way::Pcf, 0, 255, {256}},
                                           ChunkCase{"I2c0Whole", Way::I2c0, 0, 255, {256}},
                                           ChunkCase{"I2c1Blocks", Way::I2c1, 0, 255, kEightBlocks},
                                           ChunkCase{
                                               "I2c1RaggedRange", Way::I2c1, 0x10, 0x4F, {32, 32}},
                                           ChunkCase{"PcfRange", Way::Pcf, 0xF0, 0xFF, {16}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window's bus follows the user's choice: what one adapter could not take does not shorten
// the reads on the next.
TEST(DumpChunks, LearntAgainWhenAnotherBusIsChosen) {
    ToolsRig rig(Way::Pcf);
    BusSelection selection(rig.pcf);
    selection.Start();
    selection.Choose(rig.catalog.Open(1).value());
    MasterRegisterBus bus(selection);
    const auto reads = [&] {
        rig.emulator.ClearTrace();
        std::string error;
        const RegisterSnapshot s = ReadSnapshot(bus, 0xA0, 0, 255, &error);
        EXPECT_EQ(error, "");
        std::vector<std::size_t> lengths;
        for (const TracedTransfer& t : Transfers(rig.emulator.BusTrace())) {
            lengths.push_back(t.lengths.back());
        }
        return lengths;
    };
    EXPECT_EQ(reads(), kEightBlocks);
    selection.Choose(nullptr);
    selection.Prepare();
    EXPECT_EQ(reads(), std::vector<std::size_t>{256});
}

TEST(WatchOnTheChangingDevice, ExactlyTheChangedRegistersAreMarked) {
    ToolsRig rig(Way::Pcf);
    MasterRegisterBus bus(*rig.master);
    pcmd::TextString out;
    pcmd::TextString err;
    Terminal terminal{out, err, "packet-command-sim"};
    WatchRequest request;
    request.dev = 0x90;
    request.first = 0;
    request.count = 3;
    request.every = 100ms;
    request.times = 5;
    // The device's clock moves as the watch sleeps, a period each time.
    const int status = WatchAndReport(bus, request, terminal,
                                      [&](std::chrono::milliseconds) { rig.now += 100ms; });
    EXPECT_EQ(status, kExitSuccess);
    EXPECT_EQ(err.str(), "");
    std::vector<std::string> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) {
        // Without the time of day, which the test cannot know.
        lines.push_back(line.find("  ") == 12 ? line.substr(12) : line);
    }
    // The counter moves every period, the sensor every second one, register 02 never.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "watching Dev 90 (0x48) registers 00-02 every 100 ms",
                         "  00: 00  01: 30  02: 00",
                         "  00: 00 -> 01",
                         "  00: 01 -> 02  01: 30 -> 31",
                         "  00: 02 -> 03",
                         "  00: 03 -> 04  01: 31 -> 32",
                     }));
}

TEST(WatchOnTheChangingDevice, ADeviceThatStopsAnsweringShowsAsAChange) {
    ToolsRig rig(Way::I2c0);
    MasterRegisterBus bus(*rig.master);
    pcmd::TextString out;
    pcmd::TextString err;
    Terminal terminal{out, err, "packet-command-sim"};
    WatchRequest request{0x90, 0, 1, 100ms, 3};
    int sleeps = 0;
    WatchAndReport(bus, request, terminal, [&](std::chrono::milliseconds) {
        rig.emulator.GetFaults().noAckFromByte =
            ++sleeps == 1 ? std::optional<int>(0) : std::nullopt;
        rig.now += 100ms;
    });
    EXPECT_NE(out.str().find("  00: 00 -> XX\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("  00: XX -> 02\n"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("packet-command-sim: watch: no acknowledge at Dev 90 (0x48)"),
              std::string::npos)
        << err.str();
}

}  // namespace
}  // namespace pcmd::test
