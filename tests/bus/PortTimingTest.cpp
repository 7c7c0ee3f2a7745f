// WritePort / ReadPort over the port library, and DelayMs on the performance counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/BusAdapter.h"
#include "tests/bus/BusRig.h"

namespace pcmd {
namespace {

using test::PrintTo;

// Replays a script of counter readings (nullopt: the query fails) and counts the queries.
class ScriptedCounter final : public PerformanceCounter {
  public:
    ScriptedCounter(bool frequencyOk, std::int64_t frequency,
                    std::vector<std::optional<std::int64_t>> readings = {})
        : frequencyOk_(frequencyOk), frequency_(frequency), readings_(std::move(readings)) {}

    bool QueryPerformanceFrequency(std::int64_t* frequency) override {
        ++frequencyQueries;
        // A failed query may still leave something behind; the adapter must not use it.
        *frequency = frequencyOk_ ? frequency_ : 123'456;
        return frequencyOk_;
    }
    bool QueryPerformanceCounter(std::int64_t* count) override {
        ++counterQueries;
        if (counterQueries > readings_.size()) {
            overrun = true;
            *count = INT64_MAX;  // ends any wait, so a faulty loop fails instead of hanging
            return true;
        }
        const auto& reading = readings_[counterQueries - 1];
        *count = reading.value_or(987'654);
        return reading.has_value();
    }

    int frequencyQueries = 0;
    std::size_t counterQueries = 0;
    bool overrun = false;

  private:
    bool frequencyOk_;
    std::int64_t frequency_;
    std::vector<std::optional<std::int64_t>> readings_;
};

// A port library that records what it was asked and answers with a fixed read result.
class RecordingPorts final : public PortLibrary {
  public:
    bool InitializeWinIo() override { return true; }
    void ShutdownWinIo() override {}
    bool GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) override {
        lastPort = port;
        lastSize = size;
        *value = readValue;
        return readOk;
    }
    bool SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) override {
        lastPort = port;
        lastSize = size;
        written = value;
        return true;
    }
    std::string Description() const override { return "recording ports"; }

    std::uint32_t readValue = 0;
    bool readOk = true;
    std::uint32_t lastPort = 0;
    std::uint8_t lastSize = 0;
    std::optional<std::uint32_t> written;
};

struct WriteCase {
    std::int32_t value;
    std::uint32_t written;
};

class WritePortTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WritePortTest, WritesOnlyTheLowByteWithSizeOne) {
    RecordingPorts ports;
    WritePort(ports, 0x37C, GetParam().value);
    ASSERT_TRUE(ports.written.has_value());
    EXPECT_EQ(*ports.written, GetParam().written);
    EXPECT_EQ(ports.lastPort, 0x37Cu);
    EXPECT_EQ(ports.lastSize, 1);
}

INSTANTIATE_TEST_SUITE_P(Values, WritePortTest,
                         ::testing::Values(WriteCase{0x1FF, 0xFF}, WriteCase{0x55, 0x55},
                                           WriteCase{0x100, 0x00}, WriteCase{-1, 0xFF},
                                           WriteCase{0x12345678, 0x78}));

struct ReadCase {
    const char* name = "";
    std::uint32_t libraryValue = 0;
    bool ok = true;  // what the library answers
    std::int32_t expected = 0;
};

class ReadPortTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadPortTest, YieldsTheBareByte) {
    RecordingPorts ports;
    ports.readValue = GetParam().libraryValue;
    ports.readOk = GetParam().ok;
    EXPECT_EQ(ReadPort(ports, 0x37B), GetParam().expected);
    EXPECT_EQ(ports.lastPort, 0x37Bu);
    EXPECT_EQ(ports.lastSize, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReadPortTest,
    ::testing::Values(
        ReadCase{.name = "Detection", .libraryValue = 0x55, .expected = 85},
        ReadCase{.name = "Zero", .libraryValue = 0x00, .expected = 0},
        ReadCase{.name = "AllOnes", .libraryValue = 0xFF, .expected = 255},
        ReadCase{.name = "HighBitsDropped", .libraryValue = 0xABCD55, .expected = 0x55},
        ReadCase{
            .name = "FailedReadFloatsHigh", .libraryValue = 0x55, .ok = false, .expected = 0xFF}),
    [](const auto& info) { return std::string(info.param.name); });

struct DelayCase {
    const char* name = "";
    std::int64_t frequency = 0;
    std::int32_t ms = 0;
    std::int64_t ticks = 0;  // counts the delay must wait for
};

class DelayMsTest : public ::testing::TestWithParam<DelayCase> {};

// The counter reads start, then one count short of the target (only when the target lies
// ahead), then the target itself: the delay must stop at exactly that reading.
TEST_P(DelayMsTest, WaitsForTheProductDividedByAThousand) {
    const DelayCase& c = GetParam();
    constexpr std::int64_t kStart = 5'000'000;
    std::vector<std::optional<std::int64_t>> readings{kStart};
    if (c.ticks > 0) {
        readings.emplace_back(kStart + c.ticks - 1);
    }
    readings.emplace_back(kStart + c.ticks);
    ScriptedCounter counter(true, c.frequency, readings);
    RecordingPorts ports;
    BusAdapter bus(ports, counter);
    ASSERT_EQ(bus.GetTimerFrequency(), c.frequency);

    bus.DelayMs(c.ms);
    EXPECT_FALSE(counter.overrun) << "the delay went on past the target";
    EXPECT_EQ(counter.counterQueries, readings.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DelayMsTest,
    ::testing::Values(
        DelayCase{.name = "OneMsAtAcpiTimer", .frequency = 3'579'545, .ms = 1, .ticks = 3'579},
        DelayCase{.name = "TwentyMsProductBeforeDivision",
                  .frequency = 3'579'545,
                  .ms = 20,
                  .ticks = 71'590},
        DelayCase{.name = "OneMsAtMonotonicNanoseconds",
                  .frequency = 1'000'000'000,
                  .ms = 1,
                  .ticks = 1'000'000},
        DelayCase{.name = "ZeroMs", .frequency = 3'579'545, .ms = 0, .ticks = 0},
        DelayCase{.name = "NegativeMsTruncatesTowardZero",
                  .frequency = 3'579'545,
                  .ms = -1,
                  .ticks = -3'579},
        DelayCase{.name = "NegativeMsLarge", .frequency = 3'579'545, .ms = -20, .ticks = -71'590},
        DelayCase{.name = "FrequencyOneShortDelay", .frequency = 1, .ms = 999, .ticks = 0},
        DelayCase{.name = "FrequencyOneSecond", .frequency = 1, .ms = 1000, .ticks = 1},
        DelayCase{.name = "FrequencyZero", .frequency = 0, .ms = 20, .ticks = 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DelayMsFailedReading, CountsAsZeroForStartAndInTheLoop) {
    // start fails (0); target 3579; a failed reading in the loop is 0 too, so it goes on.
    ScriptedCounter counter(true, 3'579'545, {std::nullopt, 3'578, std::nullopt, 3'579});
    RecordingPorts ports;
    BusAdapter bus(ports, counter);
    bus.DelayMs(1);
    EXPECT_FALSE(counter.overrun);
    EXPECT_EQ(counter.counterQueries, 4u);
}

TEST(DelayMsFailedReading, CounterThatStopsWorkingEndsTheWait) {
    // start, then a counter that never answers again: the wait must not hang.
    std::vector<std::optional<std::int64_t>> readings{1'000};
    readings.resize(1 + kPollLimit + 1 + 50, std::nullopt);
    ScriptedCounter counter(true, 1'000'000'000, readings);
    RecordingPorts ports;
    BusAdapter bus(ports, counter);
    bus.DelayMs(20);
    EXPECT_FALSE(counter.overrun);
    EXPECT_EQ(counter.counterQueries, 1u + kPollLimit + 1u);
}

// Records the order of readings and sleeps; each reading moves on by a fixed step.
class SleepRecordingCounter final : public PerformanceCounter {
  public:
    SleepRecordingCounter(std::int64_t frequency, std::optional<std::int64_t> start,
                          std::int64_t step)
        : frequency_(frequency), start_(start), now_(start.value_or(0)), step_(step) {}

    bool QueryPerformanceFrequency(std::int64_t* frequency) override {
        *frequency = frequency_;
        return true;
    }
    bool QueryPerformanceCounter(std::int64_t* count) override {
        events.push_back("read");
        if (events.size() == 1 && !start_) {
            return false;
        }
        *count = now_;
        now_ += step_;
        return true;
    }
    void SleepBefore(std::int64_t count) override {
        events.push_back("sleep " + std::to_string(count));
    }

    std::vector<std::string> events;

  private:
    std::int64_t frequency_;
    std::optional<std::int64_t> start_;
    std::int64_t now_;
    std::int64_t step_;
};

struct SleepCase {
    const char* name = "";
    std::int64_t frequency = 0;
    std::optional<std::int64_t> start;
    std::int32_t ms = 0;
    std::vector<std::string> events;
};

class DelaySleepTest : public ::testing::TestWithParam<SleepCase> {};

// The delay sleeps once, towards its own target, between the first reading and the spin; it
// never sleeps where no time must pass or where it does not know when the end is.
TEST_P(DelaySleepTest, SleepsOnceTowardsTheTargetAfterTheFirstReading) {
    const SleepCase& c = GetParam();
    SleepRecordingCounter counter(c.frequency, c.start, 600'000);
    RecordingPorts ports;
    BusAdapter bus(ports, counter);
    bus.DelayMs(c.ms);
    EXPECT_EQ(counter.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Table, DelaySleepTest,
                         ::testing::Values(SleepCase{.name = "OneMs",
                                                     .frequency = 1'000'000'000,
                                                     .start = 5'000'000,
                                                     .ms = 1,
                                                     .events = {"read", "sleep 6000000", "read",
                                                                "read"}},
                                           SleepCase{.name = "TwentyMsAtAcpiTimer",
                                                     .frequency = 3'579'545,
                                                     .start = 100,
                                                     .ms = 20,
                                                     .events = {"read", "sleep 71690", "read"}},
                                           SleepCase{.name = "ZeroMs",
                                                     .frequency = 1'000'000'000,
                                                     .start = 5'000'000,
                                                     .ms = 0,
                                                     .events = {"read", "read"}},
                                           SleepCase{.name = "NegativeMs",
                                                     .frequency = 1'000'000'000,
                                                     .start = 5'000'000,
                                                     .ms = -3,
                                                     .events = {"read", "read"}},
                                           SleepCase{.name = "FailedStart",
                                                     .frequency = 1'000'000'000,
                                                     .start = std::nullopt,
                                                     .ms = 1,
                                                     .events = {"read", "read", "read", "read"}},
                                           SleepCase{.name = "FrequencyZero",
                                                     .frequency = 0,
                                                     .start = 5'000'000,
                                                     .ms = 20,
                                                     .events = {"read", "read"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FrequencyCase {
    const char* name = "";
    // What the frequency query answers.
    bool ok = true;
    std::int64_t reported = 0;
    // What the adapter must make of it: its timer frequency and how many error reports.
    std::int64_t timerFrequency = 0;
    int reports = 0;
};

class FrequencyTest : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(FrequencyTest, SetsTimerFrequencyAndReportsOnce) {
    const FrequencyCase& c = GetParam();
    // Generous script: each delay below needs two readings when no time must pass.
    ScriptedCounter counter(c.ok, c.reported, {100, 100, 200, 200});
    RecordingPorts ports;
    std::vector<std::pair<std::string, std::string>> shown;
    BusAdapter bus(ports, counter, [&shown](std::string_view text, std::string_view caption) {
        shown.emplace_back(text, caption);
    });

    EXPECT_EQ(counter.frequencyQueries, 1);
    EXPECT_EQ(bus.GetTimerFrequency(), c.timerFrequency);
    ASSERT_EQ(static_cast<int>(shown.size()), c.reports);
    for (const auto& [text, caption] : shown) {
        EXPECT_EQ(text, "Error: MB doesnot support QPC");
        EXPECT_EQ(caption, "Error");
    }
    if (c.reports > 0) {
        // Without a usable frequency the reset pulse and the pause after a send end at once.
        bus.DelayMs(1);
        EXPECT_EQ(counter.counterQueries, 2u);
        bus.DelayMs(20);
        EXPECT_EQ(counter.counterQueries, 4u);
        EXPECT_FALSE(counter.overrun);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrequencyTest,
    ::testing::Values(
        FrequencyCase{.name = "QueryFails", .ok = false, .timerFrequency = 1, .reports = 1},
        FrequencyCase{.name = "ReportsZero", .reported = 0, .timerFrequency = 0, .reports = 1},
        FrequencyCase{
            .name = "Works", .reported = 3'579'545, .timerFrequency = 3'579'545, .reports = 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrequencyWithoutHook, ConstructionCompletes) {
    ScriptedCounter counter(false, 0);
    RecordingPorts ports;
    BusAdapter bus(ports, counter);
    EXPECT_EQ(bus.GetTimerFrequency(), 1);
    EXPECT_EQ(bus.GetBasePort(), 0);
}

}  // namespace
}  // namespace pcmd
