// The window's commands through the bus-master seam on the parallel port: the PCF8584 master,
// alone and behind a selection, gives the emulator the same port accesses, bus events and
// counter queries as the driver calls the commands were written as, and reports the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/Registers.h"
#include "bus/TransferReport.h"
#include "bus/sim/Emulator.h"
#include "commands/BusCommands.h"
#include "commands/BusSelection.h"
#include "tests/bus/BusRig.h"
#include "tests/support/FieldTexts.h"
#include "tests/support/SteppingCounter.h"
#include "tests/support/TracePrinting.h"

namespace pcmd::test {
namespace {

using test::PrintTo;

// The bus start as the driver's calls: the base port, set-up.
void ReferenceStart(BusAdapter& bus) {
    // RunCommands sets the base port to 0 first, so a start that left this call out, or set up the
    // port before it, would give another port trace.
    bus.SetBasePort(kLpt1Base);
    bus.SetUpPort();
}

// Reset PCF as the driver's calls: two resets, a set-up after each one that decides the
// caption, and the decision reported.
std::optional<std::string> ReferenceCheck(BusAdapter& bus) {
    // Stays empty when the first reset answers and the second does not, which means the caption is
    // to be left alone. CheckCaption must give the same for the master's result.
    std::optional<std::string> caption;
    CheckResult result = CheckResult::Unchanged;
    const std::int32_t r1 = bus.ResetController(kResetPattern);
    if (r1 != kDetectionByte) {
        bus.SetUpPort();
        caption = "Not Found";
        result = CheckResult::NotFound;
    }
    // Done whatever the first reset gave. A good answer here replaces Not Found, so 0xFF followed
    // by 0x55 ends as Ok, with two set-ups on the way.
    const std::int32_t r2 = bus.ResetController(kResetPattern);
    if (r2 == kDetectionByte) {
        bus.SetUpPort();
        caption = "PCF 8584 Ok";
        result = CheckResult::Found;
    }
    // Reported last and in every case, Unchanged included, so that the reports can be compared in
    // order.
    bus.Report(DetectionReport{bus.Source(), r1, r2, result, std::nullopt, std::nullopt});
    return caption;
}

// Send as the driver's calls: set-up, reset, the fields up to the first empty one, the pause.
void ReferenceSend(const FieldTexts& fields, BusAdapter& bus) {
    bus.SetUpPort();
    bus.ResetController(kResetPattern);
    // Counted from 1 like the fields: message[1] is the address byte, the bytes to send begin at
    // message[2], and message[0] stays 0.
    MessageArray message{};
    int last = 0;
    for (int k = 1; k <= kFieldCount; ++k) {
        // The first field that is not filled ends the message even if later ones hold text. In the
        // case EndsAtXX the XX in field 6 stops the loop with last at 5, and 7 and 8 are not sent.
        if (!IsFilled(fields[FieldIndex(k)])) {
            break;
        }
        message[static_cast<std::size_t>(k)] = ParseHexByte(fields[FieldIndex(k)]);
        last = k;
    }
    // A message needs an address and two more bytes. With fewer, the set-up and the reset have
    // already happened, but there is neither a transfer nor a pause.
    if (last < 3) {
        return;
    }
    // The count leaves out the address: A1, 10, 55 gives last 3 and a count of 2, and all sixteen
    // fields give 15.
    bus.WriteMessage(message[1], static_cast<std::int8_t>(last - 1), message);
    bus.DelayMs(kPauseAfterMessageMs);
}

// fault is called without a check, and an empty std::function would throw, so cases without a
// fault pass a lambda that does nothing.
struct SeamCase {
    const char* name;
    std::function<void(sim::Faults&)> fault;
    FieldTexts fields;
};

// One run of the bus start, Reset PCF and Send as seen by the hardware and the observer.
struct CommandRun {
    std::vector<sim::PortAccess> ports;
    std::vector<sim::BusEvent> events;
    std::vector<std::int64_t> readings;
    std::vector<BusReport> reports;
    std::optional<std::string> caption;
};

// Driver is the reference made of the functions above, Master uses PcfBusMaster directly, and
// Selection puts a BusSelection in front of it.
enum class Way { Driver, Master, Selection };

CommandRun RunCommands(const SeamCase& c, Way way, bool observed) {
    BusRig rig;
    // Gives every run the same starting point, from which the start has to set the real port
    // itself.
    rig.bus.SetBasePort(0);
    c.fault(rig.emulator.GetFaults());
    // Master and selection are built in the Driver way as well, so anything their construction
    // might do at the port is part of each run alike.
    PcfBusMaster master(rig.bus);
    BusSelection selection(master);
    // The cast gives both branches a common type; a BusSelection and a PcfBusMaster do not convert
    // to each other.
    BusMaster& seam = way == Way::Selection ? static_cast<BusMaster&>(selection) : master;
    CommandRun run;
    if (observed) {
        const BusObserver keep = [&run](const BusReport& r) { run.reports.push_back(r); };
        if (way == Way::Driver) {
            // The reference listens at the adapter itself, the other ways through the seam, so
            // equal reports also show that the observer is passed down.
            rig.bus.SetObserver(keep);
        } else {
            seam.SetObserver(keep);
        }
    }
    if (way == Way::Driver) {
        ReferenceStart(rig.bus);
        run.caption = ReferenceCheck(rig.bus);
        ReferenceSend(c.fields, rig.bus);
    } else {
        seam.Start();
        run.caption = CheckCaption(seam.Check(), seam);
        Send(c.fields, seam);
    }
    run.ports = rig.emulator.PortTrace();
    run.events = rig.emulator.BusTrace();
    run.readings = rig.counter.readings;
    return run;
}

class BusMasterSeamTest : public ::testing::TestWithParam<SeamCase> {};

// Each case runs with and without an observer, and each run is compared with a reference made
// under the same setting. The master may therefore not touch the port or read the counter any
// differently in either.
TEST_P(BusMasterSeamTest, TracesAndReportsAreTheDriversOwn) {
    for (const bool observed : {false, true}) {
        const CommandRun reference = RunCommands(GetParam(), Way::Driver, observed);
        // Two empty traces would be equal too, so the reference has to show that something reached
        // the hardware.
        ASSERT_FALSE(reference.ports.empty());
        for (const Way way : {Way::Master, Way::Selection}) {
            const CommandRun run = RunCommands(GetParam(), way, observed);
            EXPECT_EQ(run.ports, reference.ports);
            EXPECT_EQ(run.events, reference.events);
            // Compares number and values of the counter queries, so one extra time reading in the
            // master is enough to fail.
            EXPECT_EQ(run.readings, reference.readings);
            EXPECT_EQ(run.caption, reference.caption);
            // The comparison of the reports below prints only true or false, so the sizes are
            // checked first to give a hint.
            EXPECT_EQ(run.reports.size(), reference.reports.size());
            EXPECT_TRUE(run.reports == reference.reports);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusMasterSeamTest,
    ::testing::Values(SeamCase{.name = "ShortMessage",
                               .fault = [](sim::Faults&) {},
                               .fields = Fields({"A1", "10", "55"})},
                      SeamCase{.name = "AllSixteenFields",
                               .fault = [](sim::Faults&) {},
                               .fields = Fields({"A0", "00", "01", "02", "03", "04", "05", "06",
                                                 "07", "08", "09", "0A", "0B", "0C", "0D", "0E"})},
                      SeamCase{.name = "EndsAtXX",
                               .fault = [](sim::Faults&) {},
                               .fields = Fields({"A0", "10", "1", "2", "3", "XX", "7", "8"})},
                      SeamCase{.name = "NoDataByte",
                               .fault = [](sim::Faults&) {},
                               .fields = Fields({"A0", "00"})},
                      SeamCase{.name = "NoAcknowledgeAtByte2",
                               .fault = [](sim::Faults& f) { f.noAckFromByte = 2; },
                               .fields = Fields({"A0", "10", "20", "30"})},
                      SeamCase{.name = "NobodyAtTheAddress",
                               .fault = [](sim::Faults&) {},
                               .fields = Fields({"40", "10", "20"})},
                      SeamCase{.name = "BusHeldBusy",
                               .fault = [](sim::Faults& f) { f.busHeldBusy = true; },
                               .fields = Fields({"A0", "10", "20"})},
                      SeamCase{.name = "ControllerAbsent",
                               .fault = [](sim::Faults& f) { f.controllerAbsent = true; },
                               .fields = Fields({"A0", "10", "20"})},
                      SeamCase{.name = "SilentAtTheSecondReset",
                               .fault = [](sim::Faults& f) { f.silentFromSecondReset = true; },
                               .fields = Fields({"A0", "10", "20"})}),
    [](const auto& info) { return std::string(info.param.name); });

// A master that only records what the selection hands it.
class RecordingMaster final : public BusMaster {
  public:
    // The log belongs to the test and has to outlive the master. Several masters can write to the
    // same one, which shows the order of calls across them.
    RecordingMaster(std::string name, std::vector<std::string>* log,
                    std::optional<int> adapter = std::nullopt)
        : name_(std::move(name)), log_(log), adapter_(adapter) {}
    std::string Name() const override { return name_; }
    std::optional<int> AdapterNumber() const override { return adapter_; }
    void Start() override { log_->push_back(name_ + " start"); }
    void Prepare() override { log_->push_back(name_ + " prepare"); }
    void Write(const I2cMessage& m, bool force) override {
        // The number counts the bytes after the address: A0, 10, 20 is logged as write 2.
        log_->push_back(name_ + " write " + std::to_string(m.bytes.size()) +
                        (force ? " forced" : ""));
        // An empty observer must not be called, and a test may run without one.
        if (observer_) {
            TransferReport report;
            report.source = name_;
            observer_(report);
        }
    }
    TransferReport Transfer(const I2cTransfer& t, bool force) override {
        log_->push_back(name_ + " transfer " + std::to_string(t.segments.size()) +
                        (force ? " forced" : ""));
        TransferReport report;
        report.source = name_;
        if (observer_) {
            observer_(report);
        }
        return report;
    }
    // Leaves no line in the log, so the expected lists below show no trace of a Check.
    CheckResult Check() override { return CheckResult::Found; }
    std::optional<Hazard> HazardOf(const I2cMessage& m) const override {
        if (m.address == 0x00) {
            return Hazard{Hazard::Kind::ReservedAddress, "general call"};
        }
        return std::nullopt;
    }
    std::optional<Hazard> TransferHazard(const I2cTransfer& t) const override {
        // An empty byte list will do, because HazardOf looks at the address alone.
        return HazardOf(I2cMessage{t.address, {}});
    }
    void SetObserver(BusObserver observer) override { observer_ = std::move(observer); }

  private:
    std::string name_;
    std::vector<std::string>* log_;
    std::optional<int> adapter_;
    BusObserver observer_;
};

TEST(BusSelectionTest, StartsEachMasterOnceAndTheObserverFollowsTheChoice) {
    std::vector<std::string> log;
    RecordingMaster parallel("parallel", &log);
    BusSelection selection(parallel);
    std::vector<std::string> sources;
    // Set while the parallel master is chosen, so the selection has to hand it on to the master
    // chosen next and back again. std::get throws for another kind of report, but RecordingMaster
    // sends only TransferReports.
    selection.SetObserver(
        [&sources](const BusReport& r) { sources.push_back(std::get<TransferReport>(r).source); });
    selection.Choose(std::make_unique<RecordingMaster>("i2c-1", &log, 1));
    EXPECT_FALSE(selection.OnParallelPort());
    selection.Start();
    EXPECT_EQ(CheckCaption(selection.Check(), selection), "i2c-1 Ok");
    Send(Fields({"A0", "10", "20"}), selection);
    // nullptr goes back to the parallel master given to the constructor. The second call changes
    // nothing: the log below has a single parallel start.
    selection.Choose(nullptr);
    selection.Choose(nullptr);
    Send(Fields({"A0", "10", "20", "30"}), selection);
    // The parallel master is not started while i2c-1 is chosen; its start appears only after the
    // return to it, before its first prepare.
    EXPECT_EQ(log,
              (std::vector<std::string>{"i2c-1 start", "i2c-1 prepare", "i2c-1 write 2",
                                        "parallel start", "parallel prepare", "parallel write 3"}));
    EXPECT_EQ(sources, (std::vector<std::string>{"i2c-1", "parallel"}));
}

TEST(BusSelectionTest, AHazardIsForcedOnlyWhenConfirmed) {
    std::vector<std::string> log;
    RecordingMaster parallel("m", &log);
    int asked = 0;
    // With nobody to ask, the hazardous message is still handed on, but without force, and it is
    // then for the master to refuse it.
    Send(Fields({"00", "10", "20"}), parallel);
    Send(Fields({"00", "10", "20"}), parallel, [&](const I2cMessage&, const Hazard& h) {
        ++asked;
        EXPECT_EQ(h.text, "general call");
        // A no gives the same unforced write as having nobody to ask.
        return false;
    });
    Send(Fields({"00", "10", "20"}), parallel, [&](const I2cMessage& m, const Hazard&) {
        ++asked;
        EXPECT_EQ(m, (I2cMessage{0x00, {0x10, 0x20}}));
        return true;
    });
    // Address A0 has no hazard, so the question is not put and the true here forces nothing. That
    // leaves asked at 2.
    Send(Fields({"A0", "10", "20"}), parallel, [&](const I2cMessage&, const Hazard&) {
        ++asked;
        return true;
    });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(
        log, (std::vector<std::string>{"m prepare", "m write 2", "m prepare", "m write 2",
                                       "m prepare", "m write 2 forced", "m prepare", "m write 2"}));
}

TEST(MessageFromFieldsTest, DevThenAdrAndTheDataFieldsUpToTheFirstEmpty) {
    EXPECT_EQ(MessageFromFields(Fields({"A1", "10", "55"})), (I2cMessage{0xA1, {0x10, 0x55}}));
    // A single digit is a whole byte, 1 becoming 0x01, and a field of blanks counts as empty, so
    // the 7 after it is dropped.
    EXPECT_EQ(MessageFromFields(Fields({"A0", "10", "1", "  ", "7"})),
              (I2cMessage{0xA0, {0x10, 0x01}}));
    // No message comes out when the address is not filled, when a gap comes before the first data
    // byte, or when there is no data byte at all. This is the same limit as last below 3 in
    // ReferenceSend.
    EXPECT_EQ(MessageFromFields(Fields({"XX", "10", "55"})), std::nullopt);
    EXPECT_EQ(MessageFromFields(Fields({"A0", "", "55"})), std::nullopt);
    EXPECT_EQ(MessageFromFields(Fields({"A0", "10"})), std::nullopt);
}

}  // namespace
}  // namespace pcmd::test
