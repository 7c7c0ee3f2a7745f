// The simulated devices the scan, dump and watch tests lean on: a device whose registers move
// by themselves, an EEPROM busy for its write cycle, and SDA held low.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bus/sim/Devices.h"
#include "bus/sim/I2cBus.h"

namespace pcmd::sim {
namespace {

using namespace std::chrono_literals;

// A bus with a clock the test moves by hand.
struct DeviceBench {
    Faults faults;
    std::chrono::steady_clock::time_point now{};
    DeviceClock clock = [this] { return now; };
    std::vector<BusEvent> events;
    I2cBus bus{faults, [this](const BusEvent& e) { events.push_back(e); }};

    // START, address, the bytes, STOP; whether the address was acknowledged.
    bool Write(std::uint8_t dev, const std::vector<std::uint8_t>& bytes) {
        bus.Start();
        const bool ack = bus.Address(dev, false);
        for (const std::uint8_t b : bytes) {
            bus.Write(b, false);
        }
        bus.Stop();
        return ack;
    }
    // The register pointer set to reg, a repeated START, count bytes read; empty when the
    // address was not acknowledged.
    std::vector<std::uint8_t> Read(std::uint8_t dev, std::uint8_t reg, int count) {
        bus.Start();
        std::vector<std::uint8_t> bytes;
        if (bus.Address(dev, false)) {
            bus.Write(reg, false);
            bus.Start();
            if (bus.Address(dev | 1, false)) {
                for (int i = 0; i < count; ++i) {
                    bytes.push_back(bus.Read(i + 1 < count));
                }
            }
        }
        bus.Stop();
        return bytes;
    }
};

TEST(ChangingSlave, CounterStepsOncePerPeriodAndTheSensorEverySecondPeriod) {
    DeviceBench b;
    auto slave = std::make_shared<ChangingSlave>(0x90, b.faults, b.clock);
    b.bus.AddSlave(slave);
    // Counter, sensor and a plain register that holds what was written.
    ASSERT_TRUE(b.Write(0x90, {0x02, 0x77}));
    EXPECT_EQ(b.Read(0x90, 0x00, 3), (std::vector<std::uint8_t>{0x00, 0x30, 0x77}));
    b.now += 99ms;
    EXPECT_EQ(b.Read(0x90, 0x00, 2), (std::vector<std::uint8_t>{0x00, 0x30}));
    b.now += 1ms;
    EXPECT_EQ(b.Read(0x90, 0x00, 2), (std::vector<std::uint8_t>{0x01, 0x30}));
    b.now += 100ms;
    EXPECT_EQ(b.Read(0x90, 0x00, 3), (std::vector<std::uint8_t>{0x02, 0x31, 0x77}));
    // The sensor rises for eight steps and falls again.
    b.now += 1600ms;
    EXPECT_EQ(b.Read(0x90, 0x00, 2), (std::vector<std::uint8_t>{0x12, 0x37}));
    // A period of 0 stops the device where it is.
    b.faults.changingPeriodMs = 0;
    b.now += 10s;
    EXPECT_EQ(b.Read(0x90, 0x00, 2), (std::vector<std::uint8_t>{0x12, 0x37}));
    b.faults.changingPeriodMs = 100;
    b.now += 250ms;
    EXPECT_EQ(b.Read(0x90, 0x00, 1), (std::vector<std::uint8_t>{0x14}));
}

TEST(EepromSlave, IgnoresItsAddressDuringTheWriteCycleOnly) {
    DeviceBench b;
    auto eeprom = std::make_shared<EepromSlave>(0xA2, b.faults, b.clock);
    b.bus.AddSlave(eeprom);
    // Setting the word address for a read programs nothing: no cycle.
    EXPECT_FALSE(b.Read(0xA2, 0x10, 1).empty());
    EXPECT_TRUE(b.Write(0xA2, {0x10}));
    EXPECT_FALSE(eeprom->Busy());

    ASSERT_TRUE(b.Write(0xA2, {0x10, 0x5A, 0xA5}));
    EXPECT_TRUE(eeprom->Busy());
    b.now += 4ms;
    EXPECT_FALSE(b.Write(0xA2, {0x10})) << "polled during the write cycle";
    EXPECT_TRUE(b.Read(0xA2, 0x10, 2).empty()) << "deaf in the read direction too";
    b.now += 1ms;
    EXPECT_EQ(b.Read(0xA2, 0x10, 2), (std::vector<std::uint8_t>{0x5A, 0xA5}));

    b.faults.eepromWriteCycleMs = 0;
    ASSERT_TRUE(b.Write(0xA2, {0x20, 0x01}));
    EXPECT_TRUE(b.Write(0xA2, {0x20})) << "no write cycle when it is 0 ms";
}

TEST(EveryAddressAnswers, AcknowledgesEveryAddressAndReadsZero) {
    DeviceBench b;
    b.bus.AddSlave(std::make_shared<RegisterFileSlave>(0xA0));
    ASSERT_TRUE(b.Write(0xA0, {0x00, 0x42}));
    EXPECT_FALSE(b.Write(0x22, {0x00}));
    b.faults.everyAddressAnswers = true;
    for (const std::uint8_t dev : {0x10, 0x22, 0xA0, 0xEE}) {
        EXPECT_TRUE(b.Write(dev, {0x00})) << int(dev);
        EXPECT_EQ(b.Read(dev, 0x00, 2), (std::vector<std::uint8_t>{0x00, 0x00})) << int(dev);
    }
}

}  // namespace
}  // namespace pcmd::sim
