// The chip models against their kinds' data-sheet behaviour, driven byte by byte on the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bus/sim/Chips.h"
#include "bus/sim/Devices.h"
#include "bus/sim/I2cBus.h"

namespace pcmd::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A bus with a clock the test moves by hand.
struct ChipBench {
    Faults faults;
    std::chrono::steady_clock::time_point now{};
    DeviceClock clock = [this] { return now; };
    I2cBus bus{faults, {}};

    // START, address, bytes, STOP (or a repeated START and no STOP when stop is false); the
    // acknowledges, the address's first.
    std::vector<bool> Write(std::uint8_t dev, const Bytes& bytes, bool stop = true) {
        bus.Start();
        std::vector<bool> acks{bus.Address(dev, false)};
        for (const std::uint8_t b : bytes) {
            acks.push_back(bus.Write(b, false));
        }
        if (stop) {
            bus.Stop();
        } else {
            bus.Start();
        }
        return acks;
    }
    // The pointer bytes written, a repeated START, count bytes read, STOP; empty when an
    // address was not acknowledged.
    Bytes Read(std::uint8_t dev, const Bytes& pointer, int count) {
        bus.Start();
        Bytes bytes;
        bool ack = true;
        if (!pointer.empty()) {
            ack = bus.Address(dev, false);
            for (const std::uint8_t b : pointer) {
                bus.Write(b, false);
            }
            bus.Start();
        }
        if (ack && bus.Address(dev | 1, false)) {
            for (int i = 0; i < count; ++i) {
                bytes.push_back(bus.Read(i + 1 < count));
            }
        }
        bus.Stop();
        return bytes;
    }
};

// Serial EEPROMs.

struct PageCase {
    const char* name;
    const SerialEeprom::Geometry* geometry;
    Bytes write;  // word address bytes and data
    std::size_t readFrom;
    Bytes expected;
};

class EepromPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(EepromPageTest, PageWriteStoresAtStopAndWrapsWithinThePage) {
    const PageCase& c = GetParam();
    ChipBench b;
    auto eeprom = std::make_shared<SerialEeprom>(0xA4, *c.geometry, b.clock);
    b.bus.AddSlave(eeprom);
    ASSERT_EQ(b.Write(0xA4, c.write), std::vector<bool>(c.write.size() + 1, true));
    b.now += 5ms;
    Bytes got;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        got.push_back(eeprom->Byte(c.readFrom + i));
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EepromPageTest,
    ::testing::Values(PageCase{"OneByteAddressWithinPage",
                               &SerialEeprom::k24c02,
                               {0x10, 1, 2, 3},
                               0x10,
                               {1, 2, 3, 0xFF}},
                      // 24C02 pages are 8 bytes: from 0x0E two bytes fit, the third goes to 0x08.
                      PageCase{"OneByteAddressWrapsToPageStart",
                               &SerialEeprom::k24c02,
                               {0x0E, 1, 2, 3, 4},
                               0x08,
                               {3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 0xFF}},
                      // Nine bytes into an 8-byte page: the ninth overwrites the first.
                      PageCase{"OneByteAddressOverwritesPastAPage",
                               &SerialEeprom::k24c02,
                               {0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                               0x20,
                               {9, 2, 3, 4, 5, 6, 7, 8, 0xFF}},
                      PageCase{"TwoByteAddressHighByteFirst",
                               &SerialEeprom::k24c32,
                               {0x01, 0x23, 0xAB},
                               0x123,
                               {0xAB}},
                      // 24C32 pages are 32 bytes: 0x0FFE is two bytes before its page's end.
                      PageCase{"TwoByteAddressWrapsToPageStart",
                               &SerialEeprom::k24c32,
                               {0x0F, 0xFE, 1, 2, 3},
                               0x0FE0,
                               {3, 0xFF}},
                      // Address bits above 4 KiB are not looked at.
                      PageCase{"TwoByteAddressIgnoresHighBits",
                               &SerialEeprom::k24c32,
                               {0xF0, 0x05, 0x77},
                               0x005,
                               {0x77}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialEeprom, WriteCycleRefusesTheAddressUntilDoneSoPollingWorks) {
    ChipBench b;
    auto eeprom = std::make_shared<SerialEeprom>(0xA4, SerialEeprom::k24c02, b.clock);
    b.bus.AddSlave(eeprom);
    ASSERT_EQ(b.Write(0xA4, {0x00, 0x42}), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(eeprom->Busy());
    // Acknowledge polling: the address is refused in both directions until the cycle ends.
    for (int ms = 0; ms < 5; ++ms) {
        EXPECT_EQ(b.Write(0xA4, {}), std::vector<bool>{false}) << ms << " ms";
        EXPECT_TRUE(b.Read(0xA4, {}, 1).empty()) << ms << " ms";
        b.now += 1ms;
    }
    EXPECT_EQ(b.Write(0xA4, {}), std::vector<bool>{true});
    EXPECT_EQ(b.Read(0xA4, {0x00}, 1), Bytes{0x42});
    // The cycle time is the chip's own setting.
    eeprom->SetWriteCycleMs(20);
    b.Write(0xA4, {0x00, 0x43});
    b.now += 19ms;
    EXPECT_EQ(b.Write(0xA4, {}), std::vector<bool>{false});
    b.now += 1ms;
    EXPECT_EQ(b.Read(0xA4, {0x00}, 1), Bytes{0x43});
    // Setting the word address for a read programs nothing.
    b.Write(0xA4, {0x00});
    EXPECT_FALSE(eeprom->Busy());
}

TEST(SerialEeprom, RepeatedStartBeforeStopAbandonsTheWrite) {
    ChipBench b;
    auto eeprom = std::make_shared<SerialEeprom>(0xA4, SerialEeprom::k24c02, b.clock);
    b.bus.AddSlave(eeprom);
    b.Write(0xA4, {0x30, 0x55, 0x66}, false);
    EXPECT_FALSE(eeprom->Busy());
    // The read after the repeated START is acknowledged and reads from the word address.
    EXPECT_EQ(b.Read(0xA4, {}, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(eeprom->Byte(0x30), 0xFF);
}

TEST(SerialEeprom, SequentialReadWrapsAtTheEndOfMemory) {
    for (const SerialEeprom::Geometry* geometry : {&SerialEeprom::k24c02, &SerialEeprom::k24c32}) {
        ChipBench b;
        auto eeprom = std::make_shared<SerialEeprom>(0xA4, *geometry, b.clock);
        b.bus.AddSlave(eeprom);
        eeprom->SetByte(0, 0x11);
        eeprom->SetByte(geometry->size - 1, 0x99);
        const std::size_t last = geometry->size - 1;
        Bytes pointer = geometry->addressBytes == 2 ? Bytes{static_cast<std::uint8_t>(last >> 8),
                                                            static_cast<std::uint8_t>(last & 0xFF)}
                                                    : Bytes{static_cast<std::uint8_t>(last)};
        EXPECT_EQ(b.Read(0xA4, pointer, 3), (Bytes{0x99, 0x11, 0xFF})) << geometry->kind;
        // A current-address read goes on from there.
        EXPECT_EQ(b.Read(0xA4, {}, 1), Bytes{0xFF}) << geometry->kind;
    }
}

TEST(SerialEeprom, WriteProtectRefusesDataAndStoresNothing) {
    ChipBench b;
    auto eeprom = std::make_shared<SerialEeprom>(0xA4, SerialEeprom::k24c02, b.clock);
    b.bus.AddSlave(eeprom);
    eeprom->SetWriteProtected(true);
    EXPECT_EQ(b.Write(0xA4, {0x00, 0x12, 0x34}), (std::vector<bool>{true, true, false, false}));
    EXPECT_FALSE(eeprom->Busy());
    EXPECT_EQ(b.Read(0xA4, {0x00}, 2), (Bytes{0xFF, 0xFF}));
    eeprom->SetWriteProtected(false);
    b.Write(0xA4, {0x00, 0x12});
    b.now += 5ms;
    EXPECT_EQ(b.Read(0xA4, {0x00}, 1), Bytes{0x12});
}

// The simulator's older EEPROM at A2 stores only at STOP too.
TEST(EepromSlave, RepeatedStartEndsTheWriteWithoutStoringAndTheReadIsAcknowledged) {
    ChipBench b;
    auto eeprom = std::make_shared<EepromSlave>(0xA2, b.faults, b.clock);
    b.bus.AddSlave(eeprom);
    b.Write(0xA2, {0x00, 0x55}, false);
    EXPECT_FALSE(eeprom->Busy());
    EXPECT_EQ(b.Read(0xA2, {}, 1), Bytes{0x00});
    b.Write(0xA2, {0x00, 0x55});
    EXPECT_TRUE(eeprom->Busy());
    b.now += 5ms;
    EXPECT_EQ(b.Read(0xA2, {0x00}, 2), (Bytes{0x55, 0x00}));
}

// Temperature sensor.

struct TemperatureCase {
    const char* name;
    double celsius;
    int bits;
    Bytes reading;  // the temperature register, most significant byte first
};

class SensorTemperatureTest : public ::testing::TestWithParam<TemperatureCase> {};

TEST_P(SensorTemperatureTest, TwosComplementAtTheResolution) {
    const TemperatureCase& c = GetParam();
    ChipBench b;
    auto sensor = std::make_shared<TemperatureSensor>(0x92, c.bits, b.clock);
    b.bus.AddSlave(sensor);
    sensor->SetTemperature(c.celsius);
    b.now += 100ms;  // one conversion
    EXPECT_EQ(b.Read(0x92, {0x00}, 2), c.reading);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SensorTemperatureTest,
    ::testing::Values(TemperatureCase{"Plus25", 25.0, 9, {0x19, 0x00}},
                      TemperatureCase{"PlusHalf", 0.5, 9, {0x00, 0x80}},
                      TemperatureCase{"MinusHalf", -0.5, 9, {0xFF, 0x80}},
                      TemperatureCase{"Minus25", -25.0, 9, {0xE7, 0x00}},
                      TemperatureCase{"Minus55", -55.0, 9, {0xC9, 0x00}},
                      TemperatureCase{"Plus125", 125.0, 9, {0x7D, 0x00}},
                      TemperatureCase{"BeyondTheRangeStaysAt125", 150.0, 9, {0x7D, 0x00}},
                      TemperatureCase{"EighthDegreeAtElevenBits", 23.125, 11, {0x17, 0x20}},
                      TemperatureCase{"EighthDegreeRoundsAtNineBits", 23.125, 9, {0x17, 0x00}},
                      TemperatureCase{"MinusQuarterAtTenBits", -0.25, 10, {0xFF, 0xC0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemperatureSensor, PointerSelectsTheRegisterAndWritesKeepNineBits) {
    ChipBench b;
    auto sensor = std::make_shared<TemperatureSensor>(0x92, 9, b.clock);
    b.bus.AddSlave(sensor);
    // Power-up: 23.5 °C, configuration 0, Thyst 75 °C, Tos 80 °C.
    EXPECT_EQ(b.Read(0x92, {0x00}, 2), (Bytes{0x17, 0x80}));
    EXPECT_EQ(b.Read(0x92, {0x01}, 1), Bytes{0x00});
    EXPECT_EQ(b.Read(0x92, {0x02}, 2), (Bytes{0x4B, 0x00}));
    EXPECT_EQ(b.Read(0x92, {0x03}, 2), (Bytes{0x50, 0x00}));
    // The pointer stays: a read without it rereads; more bytes repeat the register.
    EXPECT_EQ(b.Read(0x92, {}, 4), (Bytes{0x50, 0x00, 0x50, 0x00}));
    b.Write(0x92, {0x03, 0x1E, 0xFF});
    EXPECT_EQ(b.Read(0x92, {0x03}, 2), (Bytes{0x1E, 0x80}));
    b.Write(0x92, {0x00, 0x12, 0x34});
    EXPECT_EQ(b.Read(0x92, {0x00}, 2), (Bytes{0x17, 0x80})) << "the temperature is read-only";
    b.Write(0x92, {0x01, 0x1A});
    EXPECT_EQ(b.Read(0x92, {0x01}, 2), (Bytes{0x1A, 0x1A}));
}

TEST(TemperatureSensor, AlertFollowsTosAndThystInComparatorAndInterruptMode) {
    ChipBench b;
    auto sensor = std::make_shared<TemperatureSensor>(0x92, 9, b.clock);
    b.bus.AddSlave(sensor);
    b.Write(0x92, {0x03, 0x1E, 0x00});  // Tos 30 °C
    b.Write(0x92, {0x02, 0x1C, 0x00});  // Thyst 28 °C
    sensor->SetTemperature(31.0);
    b.now += 100ms;
    EXPECT_TRUE(sensor->AlertActive());
    EXPECT_FALSE(sensor->AlertPinHigh()) << "active low by default";
    sensor->SetTemperature(29.0);
    b.now += 100ms;
    EXPECT_TRUE(sensor->AlertActive()) << "still above Thyst";
    sensor->SetTemperature(27.5);
    b.now += 100ms;
    EXPECT_FALSE(sensor->AlertActive());
    // Fault queue 4 (bits 4..3 = 10): four conversions above Tos in a row.
    b.Write(0x92, {0x01, 0x10});
    sensor->SetTemperature(31.0);
    b.now += 300ms;
    EXPECT_FALSE(sensor->AlertActive());
    b.now += 100ms;
    EXPECT_TRUE(sensor->AlertActive());
    // Interrupt mode: active at the crossing, cleared by a read, active again below Thyst.
    sensor->SetTemperature(27.0);
    b.now += 400ms;
    b.Write(0x92, {0x01, 0x02});
    sensor->SetTemperature(31.0);
    b.now += 100ms;
    EXPECT_TRUE(sensor->AlertActive());
    b.Read(0x92, {0x00}, 2);
    EXPECT_FALSE(sensor->AlertActive());
    b.now += 100ms;
    EXPECT_FALSE(sensor->AlertActive()) << "no new event while it stays above";
    sensor->SetTemperature(27.0);
    b.now += 100ms;
    EXPECT_TRUE(sensor->AlertActive());
}

TEST(TemperatureSensor, RampMovesTheTemperatureOverTimeAndShutdownHoldsIt) {
    ChipBench b;
    auto sensor = std::make_shared<TemperatureSensor>(0x92, 9, b.clock);
    b.bus.AddSlave(sensor);
    sensor->SetTemperature(20.0);
    sensor->SetRampPerSecond(0.5);
    b.now += 10s;
    EXPECT_EQ(b.Read(0x92, {0x00}, 2), (Bytes{0x19, 0x00}));  // 25 °C
    b.Write(0x92, {0x01, 0x01});                              // shut down
    b.now += 10s;
    EXPECT_EQ(b.Read(0x92, {0x00}, 2), (Bytes{0x19, 0x00}));
    b.Write(0x92, {0x01, 0x00});
    b.now += 100ms;
    EXPECT_EQ(b.Read(0x92, {0x00}, 2), (Bytes{0x1E, 0x00}));  // 30 °C
    b.now += 1000s;
    EXPECT_EQ(b.Read(0x92, {0x00}, 2), (Bytes{0x7D, 0x00})) << "stops at 125 °C";
}

// I/O expander.

struct PinCase {
    const char* name;
    std::uint8_t latch;
    std::uint8_t inputs;
    std::uint8_t pins;
};

class ExpanderPinTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(ExpanderPinTest, QuasiBidirectionalPinsReadLatchAndOutside) {
    const PinCase& c = GetParam();
    ChipBench b;
    auto expander = std::make_shared<IoExpander>(0x42);
    b.bus.AddSlave(expander);
    expander->SetInputs(c.inputs);
    EXPECT_EQ(b.Write(0x42, {c.latch}), (std::vector<bool>{true, true}));
    EXPECT_EQ(b.Read(0x42, {}, 2), (Bytes{c.pins, c.pins}));
}

INSTANTIATE_TEST_SUITE_P(Table, ExpanderPinTest,
                         ::testing::Values(PinCase{"AllHigh", 0xFF, 0xFF, 0xFF},
                                           PinCase{"OutsidePullsLow", 0xFF, 0x0F, 0x0F},
                                           PinCase{"LatchZeroDrivesLow", 0x0F, 0xFF, 0x0F},
                                           PinCase{"BothLow", 0xF0, 0x3C, 0x30},
                                           PinCase{"AllLow", 0x00, 0xFF, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IoExpander, InterruptOnAnInputChangeUntilTheNextReadOrWrite) {
    ChipBench b;
    auto expander = std::make_shared<IoExpander>(0x42);
    b.bus.AddSlave(expander);
    EXPECT_FALSE(expander->InterruptActive());
    expander->SetInputs(0xFE);
    EXPECT_TRUE(expander->InterruptActive());
    expander->SetInputs(0xFF);
    EXPECT_FALSE(expander->InterruptActive()) << "back to what was read: no change";
    expander->SetInputs(0x7F);
    EXPECT_EQ(b.Read(0x42, {}, 1), Bytes{0x7F});
    EXPECT_FALSE(expander->InterruptActive());
    expander->SetInputs(0xFF);
    EXPECT_TRUE(expander->InterruptActive());
    b.Write(0x42, {0xFF});
    EXPECT_FALSE(expander->InterruptActive());
    // A pin the latch drives low does not change with the outside.
    b.Write(0x42, {0xFE});
    expander->SetInputs(0xFE);
    EXPECT_FALSE(expander->InterruptActive());
}

// Real-time clock.

struct RollCase {
    const char* name;
    Bytes before;  // registers 00..06
    Bytes after;   // one second later
};

class ClockRollTest : public ::testing::TestWithParam<RollCase> {};

TEST_P(ClockRollTest, OneSecondLaterInBcd) {
    const RollCase& c = GetParam();
    ChipBench b;
    auto rtc = std::make_shared<RealTimeClock>(0xD0, RealTimeClock::Time{}, b.clock);
    b.bus.AddSlave(rtc);
    Bytes write{0x00};
    write.insert(write.end(), c.before.begin(), c.before.end());
    b.Write(0xD0, write);
    b.now += 999ms;
    EXPECT_EQ(b.Read(0xD0, {0x00}, 7), c.before);
    b.now += 1ms;
    EXPECT_EQ(b.Read(0xD0, {0x00}, 7), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, ClockRollTest,
                         ::testing::Values(RollCase{"Seconds",
                                                    {0x09, 0x00, 0x00, 1, 0x01, 0x01, 0x24},
                                                    {0x10, 0x00, 0x00, 1, 0x01, 0x01, 0x24}},
                                           RollCase{"Midnight",
                                                    {0x59, 0x59, 0x23, 7, 0x14, 0x03, 0x24},
                                                    {0x00, 0x00, 0x00, 1, 0x15, 0x03, 0x24}},
                                           RollCase{"EndOfApril",
                                                    {0x59, 0x59, 0x23, 2, 0x30, 0x04, 0x24},
                                                    {0x00, 0x00, 0x00, 3, 0x01, 0x05, 0x24}},
                                           RollCase{"FebruaryInALeapYear",
                                                    {0x59, 0x59, 0x23, 3, 0x28, 0x02, 0x24},
                                                    {0x00, 0x00, 0x00, 4, 0x29, 0x02, 0x24}},
                                           RollCase{"FebruaryInAnOrdinaryYear",
                                                    {0x59, 0x59, 0x23, 3, 0x28, 0x02, 0x23},
                                                    {0x00, 0x00, 0x00, 4, 0x01, 0x03, 0x23}},
                                           RollCase{"NewYear",
                                                    {0x59, 0x59, 0x23, 5, 0x31, 0x12, 0x99},
                                                    {0x00, 0x00, 0x00, 6, 0x01, 0x01, 0x00}},
                                           // 12-hour mode: 11:59:59 AM to 12 PM, 11:59:59 PM to 12
                                           // AM the next day, 12 to 1.
                                           RollCase{"Noon",
                                                    {0x59, 0x59, 0x51, 1, 0x01, 0x01, 0x24},
                                                    {0x00, 0x00, 0x72, 1, 0x01, 0x01, 0x24}},
                                           RollCase{"MidnightTwelveHour",
                                                    {0x59, 0x59, 0x71, 1, 0x31, 0x01, 0x24},
                                                    {0x00, 0x00, 0x52, 2, 0x01, 0x02, 0x24}},
                                           RollCase{"TwelveToOne",
                                                    {0x59, 0x59, 0x72, 1, 0x01, 0x01, 0x24},
                                                    {0x00, 0x00, 0x61, 1, 0x01, 0x01, 0x24}},
                                           RollCase{"HaltedStaysPut",
                                                    {0x85, 0x00, 0x00, 1, 0x01, 0x01, 0x24},
                                                    {0x85, 0x00, 0x00, 1, 0x01, 0x01, 0x24}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealTimeClock, RamAndControlBehindAPointerThatWrapsAt3F) {
    ChipBench b;
    auto rtc = std::make_shared<RealTimeClock>(0xD0, RealTimeClock::Time{}, b.clock);
    b.bus.AddSlave(rtc);
    // First power-up: halted at 2000-01-01 00:00:00, control 03.
    EXPECT_EQ(b.Read(0xD0, {0x00}, 8), (Bytes{0x80, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x03}));
    EXPECT_EQ(rtc->SquareWave(), "held low");
    b.Write(0xD0, {0x3E, 0xAA, 0xBB, 0xCC});
    EXPECT_EQ(b.Read(0xD0, {0x3E}, 3), (Bytes{0xAA, 0xBB, 0xCC}));
    b.Write(0xD0, {0x07, 0x10});
    EXPECT_EQ(rtc->SquareWave(), "1 Hz square wave");
    b.Write(0xD0, {0x07, 0x80});
    EXPECT_EQ(rtc->SquareWave(), "held high");
    // Clearing the halt bit starts it; a read's bytes come from one moment.
    b.Write(0xD0, {0x00, 0x58});
    b.now += 2s;
    EXPECT_EQ(b.Read(0xD0, {0x00}, 2), (Bytes{0x00, 0x01}));
}

TEST(Chips, DefaultAddressesStayClearOfTheSimulatorsOtherSlaves) {
    for (const ChipKind& kind : ChipKinds()) {
        for (const std::uint8_t taken : {0xA0, 0x40, 0x90, 0xA2}) {
            EXPECT_NE(kind.defaultAddress, taken) << kind.kind;
        }
        const auto chip = MakeChip(kind.kind, kind.defaultAddress);
        ASSERT_NE(chip, nullptr) << kind.kind;
        EXPECT_EQ(chip->Kind(), kind.kind);
    }
    EXPECT_EQ(MakeChip("none", 0x10), nullptr);
}

}  // namespace
}  // namespace pcmd::sim
