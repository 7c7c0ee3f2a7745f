// dump, watch, read and reads by name where a register map is bound: the chip models on the
// emulator, read through the PCF8584, with the shipped maps.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "core/TextOut.h"

#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/sim/Chips.h"
#include "bus/sim/Emulator.h"
#include "commands/MasterRegisterBus.h"
#include "commands/NamedRegisters.h"
#include "commands/ScriptRunner.h"
#include "tests/support/SteppingCounter.h"

namespace pcmd::test {
namespace {

using namespace std::chrono_literals;

// The shipped maps in a configuration folder of the test's own, the chips on the emulator.
struct NamedRig {
    // Members are initialised in the order they are declared, so clock is ready before sensor and
    // rtc take it, and emulator and counter before adapter, pcf and bus build on them. Keep the
    // declarations in this order.
    NamedRig()
        : sensor(std::make_shared<sim::TemperatureSensor>(0x92, 9, clock)),
          rtc(std::make_shared<sim::RealTimeClock>(
              0xD0, sim::RealTimeClock::Time{2024, 2, 28, 23, 59, 58, 3, false}, clock)),
          expander(std::make_shared<sim::IoExpander>(0x42)),
          adapter(emulator, counter),
          pcf(adapter),
          bus(pcf) {
        // The process id keeps test programs that run side by side apart. Rigs of one process
        // share the path, so only one may be alive at a time: the copy below is made without an
        // overwrite option and throws if a file is already there.
        folder = std::filesystem::temp_directory_path() /
                 ("named-registers-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "packet-command");
        std::filesystem::copy(std::string(PCMD_SOURCE_DIR) + "/maps/data",
                              folder / "packet-command/maps");
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        emulator.AddSlave(sensor);
        emulator.AddSlave(rtc);
        emulator.AddSlave(expander);
        bindings.SetDefault(0x92, "lm75");
        bindings.SetDefault(0xD0, "ds1307");
        bindings.SetDefault(0x42, "pcf8574");
        emulator.InitializeWinIo();
        // The rig leaves the master started and prepared, so a test that counts port accesses must
        // measure from after construction.
        pcf.Start();
        pcf.Prepare();
    }
    // Clearing the folder is what lets the next rig of the same process copy the maps again.
    ~NamedRig() { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    // Device time starts at zero and stands still until a test moves it, so results don't depend
    // on how fast the test runs.
    std::chrono::steady_clock::time_point now{};
    // The lambda holds the rig's address and reads now at each call, so a change to now is seen by
    // every chip model at once. A copied or moved rig would leave the models reading the old
    // object.
    sim::DeviceClock clock = [this] { return now; };
    sim::Emulator emulator;
    std::shared_ptr<sim::TemperatureSensor> sensor;
    std::shared_ptr<sim::RealTimeClock> rtc;
    std::shared_ptr<sim::IoExpander> expander;
    SteppingCounter counter{1'000'000, 5000};
    BusAdapter adapter;
    PcfBusMaster pcf;
    MasterRegisterBus bus;
    maps::Bindings bindings;
    pcmd::TextString out;
    pcmd::TextString err;
    Terminal terminal{out, err, "packet-command-sim"};
};

// A temperature is a signed whole part and a half-degree bit: 17 80 is 23 + 0.5, and F5 80 is -11
// + 0.5 = -10.5. The rows come from the map, so asking for 0 to 255 still gives four registers.
// The config row is exactly 80 columns wide after polarity, which is why faults goes on to an
// indented line.
TEST(NamedDump, NamesTheSensorsRegistersAndFollowsItsTemperature) {
    NamedRig rig;
    EXPECT_EQ(NamedDumpAndReport(rig.bus, rig.bindings, 0x92, 0, 255, rig.terminal), kExitSuccess)
        << rig.err.str();
    EXPECT_EQ(rig.out.str(),
              "Dev 92 (0x49), map lm75: Temperature sensor, LM75 kind\n"
              "00  temperature  17 80  23.5 °C\n"
              "01  config       00     0x00  shutdown=off  mode=comparator  polarity=active-low\n"
              "    faults=1\n"
              "02  thyst        4B 00  75 °C\n"
              "03  tos          50 00  80 °C\n");
    EXPECT_EQ(rig.err.str(), "");
    rig.sensor->SetTemperature(-10.5);
    // Nothing else advances the sensor's clock, so the new temperature is given device time to
    // show before the second dump.
    rig.now += 100ms;
    // Emptied so that the next comparison sees the second dump alone.
    rig.out.str("");
    EXPECT_EQ(NamedDumpAndReport(rig.bus, rig.bindings, 0x92, 0, 0, rig.terminal), kExitSuccess);
    EXPECT_EQ(rig.out.str(),
              "Dev 92 (0x49), map lm75: Temperature sensor, LM75 kind\n"
              "00  temperature  F5 80  -10.5 °C\n");
}

TEST(NamedDump, CsvAndJsonlCarryNamesAndDecodedValues) {
    NamedRig rig;
    // With an outcome writer set, the dump comes out as records through it instead of as the
    // table, here into the same text the test reads.
    rig.terminal.outcomes = std::make_shared<OutcomeWriter>(rig.out, OutcomeFormat::Jsonl);
    EXPECT_EQ(NamedDumpAndReport(rig.bus, rig.bindings, 0x92, 0, 0, rig.terminal), kExitSuccess);
    const std::string line = rig.out.str();
    // The two bytes are taken high byte first: 0x1780 is 0x17 * 256 + 0x80 = 6016. Only the part
    // from dev to the closing brace is compared; what stands before it is left open. The fields
    // text is empty because temperature has none.
    EXPECT_NE(line.find("\"dev\":\"92\",\"register\":\"0x00\",\"hex\":\"0x1780\",\"decimal\":6016,"
                        "\"name\":\"temperature\",\"value\":\"23.5 °C\",\"number\":23.5,"
                        "\"fields\":\"\"}"),
              std::string::npos)
        << line;
}

TEST(NamedDump, EveryLineFitsEightyColumnsAndTheClockReadsInBcd) {
    NamedRig rig;
    EXPECT_EQ(NamedDumpAndReport(rig.bus, rig.bindings, 0xD0, 0, 0x3F, rig.terminal), kExitSuccess);
    std::istringstream lines(rig.out.str());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // size() counts bytes, which are never fewer than the columns shown, so this is the
        // stricter check.
        EXPECT_LE(line.size(), kNamedColumns) << line;
    }
    // One heading, eight clock registers 00 to 07 and the 56 bytes 08 to 3F. The exact count also
    // shows that no register here needed a second line.
    EXPECT_EQ(count, 1 + 8 + 56);
    // The clock holds decimal digits in hex nibbles, so second 58 is the byte 0x58; its top bit is
    // clear, which decodes as halt=running.
    EXPECT_NE(rig.out.str().find("00  seconds  58  0x58  halt=running  second=58\n"),
              std::string::npos)
        << rig.out.str();
    EXPECT_NE(rig.out.str().find("04  date     28  28\n"), std::string::npos) << rig.out.str();
}

TEST(NamedDump, AFailedReadNamesTheRegisterAndAnUnreadOneIsMarked) {
    NamedRig rig;
    // No read address is acknowledged from here on, so the very first register fails and there is
    // no table to print.
    rig.emulator.GetFaults().noAckReadAddress = true;
    EXPECT_EQ(NamedDumpAndReport(rig.bus, rig.bindings, 0x92, 0, 1, rig.terminal), kExitFailure);
    EXPECT_EQ(rig.out.str(), "");
    const std::string said = rig.err.str();
    // rfind with position 0 matches only at the start of the text, so this is a starts-with test;
    // the wording of the cause after it is left open.
    EXPECT_EQ(said.rfind("packet-command-sim: dump: temperature (00): ", 0), 0u) << said;
    EXPECT_NE(said.find(": nothing read\n"), std::string::npos) << said;
    // A register that was read before one that fails: the table, that one marked.
    NamedSnapshot snapshot{0x92, rig.bindings.MapAt(0x92), {}, false};
    // The snapshot is filled by hand, since the fault above can't let some registers through. The
    // two-byte registers get 01 00, which is 1 °C, and the one-byte config gets no value. Each
    // entry points into snapshot.map, so the map must live as long as the values.
    for (const maps::Register& reg : snapshot.map->registers) {
        snapshot.values.push_back({&reg, reg.width == 2
                                             ? std::optional(std::vector<std::uint8_t>{0x01, 0x00})
                                             : std::nullopt});
    }
    EXPECT_EQ(FormatNamedDump(snapshot),
              "Dev 92 (0x49), map lm75: Temperature sensor, LM75 kind\n"
              "00  temperature  01 00  1 °C\n"
              "01  config       XX     not read\n"
              "02  thyst        01 00  1 °C\n"
              "03  tos          01 00  1 °C\n");
}

// A named dump that fails: the 7-bit/8-bit hint only where the address went unanswered; what
// was read is kept and the register that failed is named.
struct NamedDumpFailure {
    const char* name;
    std::uint8_t dev;
    // Which access after the reset fails (an EPP cycle that timed out): a number of whole
    // register reads of dev to let through first; nothing: the address is not acknowledged.
    std::optional<int> readsBeforeTheFailure;
    // Compared as the start of what follows "dump: ", so it may stop early, as "port (" does.
    const char* failedRegister;  // as the error names it
    // Also decides whether a table is expected: none if nothing was read, otherwise one with XX in
    // it.
    bool nothingRead;
    bool hint;
};

// GoogleTest finds this by its name and argument types, and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const NamedDumpFailure& c, std::ostream* os) {
    *os << c.name;
}

class NamedDumpFailureTest : public ::testing::TestWithParam<NamedDumpFailure> {};

// The place of the fault is measured, not written down: a clean run counts the port accesses of
// the set-up and of one register read, and the second rig is told to fail at the access worked out
// from them. A change in how many accesses a read takes therefore doesn't break the cases.
TEST_P(NamedDumpFailureTest, SaysWhatFailedAndHintsOnlyAfterAMissingAcknowledge) {
    const NamedDumpFailure& c = GetParam();
    // The accesses of the dump's set-up and reset, and of one register read of dev.
    std::size_t prepare = 0;
    std::size_t perRead = 0;
    {
        // The block ends this rig before the next one is built, because both use the same folder.
        NamedRig clean;
        const std::size_t before = clean.emulator.PortTrace().size();
        // Run once more on a rig that is already prepared, because that is the state in which the
        // dump does its own set-up.
        clean.pcf.Prepare();
        prepare = clean.emulator.PortTrace().size() - before;
        const auto map = clean.bindings.MapAt(c.dev);
        // The first register is the one measured. Letting more than one read through would be
        // exact only if the registers after it cost as many accesses.
        ASSERT_FALSE(ReadNamedRegister(clean.bus, c.dev, *map, map->registers.front()).error);
        perRead = clean.emulator.PortTrace().size() - before - prepare;
    }
    NamedRig rig;
    // Counted from here on: the dump's own set-up and reset come first.
    if (c.readsBeforeTheFailure) {
        // With 0 the fault falls at the start of the first register read; with 1 the set-up and
        // the whole read of the first register pass, and the second register meets it.
        rig.emulator.GetFaults().failedAccess = static_cast<int>(
            prepare + perRead * static_cast<std::size_t>(*c.readsBeforeTheFailure));
    } else {
        rig.emulator.GetFaults().noAckReadAddress = true;
    }
    const auto map = rig.bindings.MapAt(c.dev);
    // The dump runs to the map's last register, so a failure part of the way leaves rows to be
    // marked.
    const int last = static_cast<int>(map->registers.back().address);
    pcmd::TextString out;
    pcmd::TextString err;
    Terminal terminal{out, err, "packet-command-sim"};
    EXPECT_EQ(NamedDumpAndReport(rig.bus, rig.bindings, c.dev, 0, last, terminal), kExitFailure);
    const std::string said = err.str();
    EXPECT_EQ(said.rfind(std::string("packet-command-sim: dump: ") + c.failedRegister, 0), 0u)
        << said;
    EXPECT_NE(
        said.find(c.nothingRead ? ": nothing read\n" : ": the registers shown XX were not read\n"),
        std::string::npos)
        << said;
    // Compared as two truth values, so a hint that is missing and a hint that is out of place both
    // fail.
    EXPECT_EQ(said.find("hint:") != std::string::npos, c.hint) << said;
    EXPECT_EQ(out.str().empty(), c.nothingRead) << out.str();
    if (!c.nothingRead) {
        EXPECT_NE(out.str().find("XX"), std::string::npos) << out.str();
    }
}

// The expander's map gives a single register to lose, so both of its cases read nothing and differ
// only in the hint. The sensor case lets temperature through and fails at config, so a table is
// kept and no hint is given, as the address did answer.
INSTANTIATE_TEST_SUITE_P(
    Failures, NamedDumpFailureTest,
    ::testing::Values(NamedDumpFailure{"AddressUnanswered", 0x42, std::nullopt, "port (", true,
                                       true},
                      NamedDumpFailure{"FirstReadsCycleFailed", 0x42, 0, "port (", true, false},
                      NamedDumpFailure{"LaterRegistersCycleFailed", 0x92, 1,
                                       "config (01): EPP cycle timed out", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Three samples take two waits, so the seconds go from 58 to 59 to 0. The first sample has nothing
// to be compared with; the other two list only what changed.
TEST(NamedWatch, NamesChangesByFieldWithDecodedValues) {
    NamedRig rig;
    WatchRequest request;
    request.dev = 0xD0;
    request.first = 0;
    request.count = 7;
    request.every = 1000ms;
    request.times = 3;
    // Each wait moves the clock by a second: across midnight at the end of a leap February.
    EXPECT_EQ(NamedWatchAndReport(rig.bus, rig.bindings, request, rig.terminal,
                                  [&rig](std::chrono::milliseconds) { rig.now += 1s; }),
              kExitSuccess)
        << rig.err.str();
    // Lines of at most 80 columns; a sample's changes go on after an indent.
    std::istringstream lines(rig.out.str());
    // Wrapped lines are joined again, so the checks below don't depend on where a long list of
    // changes was broken.
    std::vector<std::string> samples;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), kNamedColumns + 1) << line;  // the one ° takes two bytes
        if (line.rfind("    ", 0) == 0 && !samples.empty()) {
            // The four-column indent gives way to the two spaces that part changes within a line.
            samples.back() += "  " + line.substr(4);
        } else {
            samples.push_back(line);
        }
    }
    // The heading and three samples.
    ASSERT_EQ(samples.size(), 4u) << rig.out.str();
    EXPECT_EQ(samples[0], "watching Dev D0 (0x68) registers 00-06 of the map ds1307 every 1000 ms");
    // The first 12 characters of a sample line are skipped and not checked.
    EXPECT_EQ(samples[2].substr(12), "  seconds.second: 58 -> 59");
    // The fields of hours overlap, so one change shows in three of them: 23 is the byte 0x23,
    // whose bit 5 reads as pm = 1 and whose low five bits read as hour12 = 3. At midnight the byte
    // is 00 and all three fall to 0. The month stays the same and is not listed.
    EXPECT_EQ(samples[3].substr(12),
              "  seconds.second: 59 -> 0  minutes: 59 -> 0  hours.hour24: 23 -> 0  hours.pm: 1 -> "
              "0  hours.hour12: 3 -> 0  weekday: 3 -> 4  date: 28 -> 29");
}

TEST(ReadByName, DecodesAFieldAndReadsAnExpanderWithoutWritingIt) {
    NamedRig rig;
    // Sets bit 1 of config, the mode field: 0x02 shifted down by one gives the raw value 1, which
    // the map calls interrupt.
    ASSERT_TRUE(rig.bus.WriteRegister(0x92, 0x01, 0x02).ok());
    auto mode = ReadByName(rig.bus, rig.bindings, "config.mode@0x49");
    ASSERT_TRUE(mode) << mode.error();
    EXPECT_EQ(mode->text, "interrupt");
    EXPECT_EQ(mode->raw, 1u);
    // No device in the name, so the one passed as the last argument is used. Above, @0x49 is the
    // 7-bit form of the same device: 0x49 * 2 = 0x92.
    auto temperature = ReadByName(rig.bus, rig.bindings, "temperature", 0x92);
    ASSERT_TRUE(temperature);
    // 23.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(temperature->number, 23.5);

    // The low four pins are high and the rest low, so p4 reads 0, which differs from what the
    // latch at FF would give.
    rig.expander->SetInputs(0x0F);
    // Drops the events of the sensor commands before it, leaving the trace to the expander's read
    // alone.
    rig.emulator.ClearTrace();
    auto pins = ReadByName(rig.bus, rig.bindings, "port.p4@42");
    ASSERT_TRUE(pins) << pins.error();
    EXPECT_EQ(pins->text, "0");
    EXPECT_EQ(rig.expander->Latch(), 0xFF) << "a read of the expander writes nothing to it";
    for (const sim::BusEvent& e : rig.emulator.BusTrace()) {
        // Every event is checked, data bytes too. That works because the port reads 0F; with
        // inputs of 42 the data byte itself would fail the test.
        EXPECT_NE(e.value, 0x42) << "no write address";
    }

    // A name must match in full: temp is not taken as short for temperature, and the error lists
    // the names that exist.
    EXPECT_EQ(ReadByName(rig.bus, rig.bindings, "temp@92").error(),
              "the map lm75 of Dev 92 (0x49) has no register \"temp\" (it has: temperature "
              "config thyst tos)");
    // Byte 0 is the address, so the device itself seems to be missing.
    rig.emulator.GetFaults().noAckFromByte = 0;
    EXPECT_EQ(ReadByName(rig.bus, rig.bindings, "temperature@92").error(),
              "temperature of Dev 92 (0x49): no acknowledge at Dev 92 (0x49)");
}

TEST(DecodedReadLines, DecodeTheRegisterAtTheStartAndFollowingOneByteRegisters) {
    NamedRig rig;
    const auto lm75 = rig.bindings.MapAt(0x92);
    const auto ds1307 = rig.bindings.MapAt(0xD0);
    // Both maps are dereferenced below, so the test has to stop here if one was not found.
    ASSERT_TRUE(lm75 && ds1307);
    // Four bytes from a two-byte register are that register twice, not temperature and then the
    // next one, so a single line is expected. The clock's one-byte registers do follow each other:
    // the second byte there is minutes.
    const std::vector<std::uint8_t> twice{0x17, 0x80, 0x17, 0x80};
    EXPECT_EQ(DecodedReadLines(*lm75, 0, twice), std::vector<std::string>{"temperature = 23.5 °C"});
    const std::vector<std::uint8_t> time{0x30, 0x59};
    EXPECT_EQ(
        DecodedReadLines(*ds1307, 0, time),
        (std::vector<std::string>{"seconds = 0x30 (halt=running second=30)", "minutes = 59"}));
}

// The script's waits move the devices' clock.
class RigClock final : public ScriptClock {
  public:
    // Keeps a reference to the rig's now, so the rig must outlive the clock.
    explicit RigClock(std::chrono::steady_clock::time_point& now) : now_(now) {}
    std::chrono::nanoseconds Now() override { return now_.time_since_epoch(); }
    // Returns at once: the time asked for is simply made the present, so timeouts and poll
    // intervals cost no real time. until is a point counted from the same zero as Now(), not a
    // length of time.
    void WaitUntil(std::chrono::nanoseconds until) override {
        now_ = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(until));
    }

  private:
    std::chrono::steady_clock::time_point& now_;
};

// Adds an EEPROM and a script runner to the rig. The base is complete before any member here is
// built, so clock, emulator and bindings can be used in the constructor.
struct ScriptRig : NamedRig {
    ScriptRig()
        : eeprom(std::make_shared<sim::SerialEeprom>(0xA4, sim::SerialEeprom::k24c02, clock)) {
        emulator.AddSlave(eeprom);
        bindings.SetDefault(0xA4, "24c02");
    }
    // Scripts resolve register names through the rig's bindings and wait on the rig's clock. Chips
    // and failures carry over from one call to the next, so a later script sees what an earlier
    // one wrote.
    ScriptRunReport Run(const std::string& text) {
        ScriptRequest request;
        request.options.registers = NamedRegisterLookup(bindings);
        request.clock = &scriptClock;
        request.stepDone = [this](const ScriptStepResult& r) {
            // Reports that are not a step's last are passed over, so an attempt that a later one
            // makes good is not noted as a failure.
            if (r.final && !r.passed) {
                failures += r.step->text + ": " + r.detail + "\n";
            }
        };
        return RunScriptText(text, "test.script", pcf, request);
    }
    std::shared_ptr<sim::SerialEeprom> eeprom;
    // Bound to the same now that the chip models read, so a script's wait is time passing for the
    // chips too.
    RigClock scriptClock{now};
    std::string failures;
};

// A mask of 00 clears every bit of the byte read, and the result always equals the 00 asked for.
// Only a missing acknowledge can keep this poll going.
constexpr char kPageScript[] =
    "write A4 10 11 22 33 44 55 66 77 88\n"
    "# acknowledge polling: any byte will do once the chip answers again\n"
    "poll A4 00 until 00 mask 00 every 1ms timeout 50ms\n"
    "read A4 10 expect 11 22 33 44 55 66 77 88\n";

// The first script stores eight bytes at 10 to 17 and leaves them for the second, which tries to
// overwrite the first two under write protection.
TEST(Scripts, AnEepromPageWrittenPolledAndReadBackPassesAndWriteProtectFailsIt) {
    ScriptRig rig;
    ScriptRunReport report = rig.Run(kPageScript);
    // The errors are those of the script's text, apart from steps that fail when run. The message
    // is built only when the check fails, so front() is not called on an empty list.
    ASSERT_TRUE(report.errors.empty()) << report.ErrorLines().front();
    EXPECT_TRUE(report.Passed()) << rig.failures;
    EXPECT_GE(rig.now - std::chrono::steady_clock::time_point{}, 5ms) << "the poll waited";

    rig.eeprom->SetWriteProtected(true);
    rig.failures.clear();
    report = rig.Run("write A4 10 99 98\nread A4 10 expect 99 98\n");
    EXPECT_FALSE(report.Passed());
    EXPECT_NE(rig.failures.find("write A4 10 99 98: "), std::string::npos) << rig.failures;
    EXPECT_NE(rig.failures.find("no acknowledge at byte 2"), std::string::npos) << rig.failures;
    // 11 is the byte the first script stored there.
    EXPECT_EQ(rig.eeprom->Byte(0x10), 0x11) << "nothing stored";
}

TEST(Scripts, ReadAndPollNameRegistersAndFields) {
    ScriptRig rig;
    // Scripts compare raw values, not decoded ones: config.faults is 0 here although a dump shows
    // the same bits as faults=1. The write of 02 sets the mode bit, which is what the poll waits
    // for.
    ScriptRunReport report = rig.Run(
        "read temperature@0x49 expect 17 80\n"
        "write 92 01 02\n"
        "poll config.mode@0x49 until 1 every 1ms timeout 10ms\n"
        "read config.faults@92 expect 0\n"
        "read seconds.halt@D0 expect 0\n");
    ASSERT_TRUE(report.errors.empty()) << report.ErrorLines().front();
    EXPECT_TRUE(report.Passed()) << rig.failures;
    // The mode bit is still set from the script before, so expecting 0 must fail.
    report = rig.Run("read config.mode@92 expect 0\n");
    EXPECT_FALSE(report.Passed());
    EXPECT_NE(rig.failures.find("expected"), std::string::npos) << rig.failures;

    // Both lines are reported, so reading goes on after the first error. Each position is line and
    // column: the name starts at column 6, after the five characters of "read " or "poll ". The
    // second is refused because a one-bit field holds at most 1.
    report = rig.Run("read temp@0x49 expect 17 80\npoll config.mode@92 until 2\n");
    ASSERT_EQ(report.errors.size(), 2u);
    EXPECT_EQ(report.ErrorLines()[0],
              "test.script:1:6: the map lm75 of Dev 92 (0x49) has no register \"temp\" (it "
              "has: temperature config thyst tos)");
    EXPECT_EQ(report.ErrorLines()[1], "test.script:2:6: poll: 02 does not fit the field's 1 bits");
}

}  // namespace
}  // namespace pcmd::test
