// Register reads on every simulated bus: the PCF8584 on the parallel port and the two i2c-dev
// adapters (plain I2C and SMBus only), against the emulator's bus trace and register file.
#include <gtest/gtest.h>

#include <linux/i2c.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/TransferReport.h"
#include "bus/kernel/I2cDev.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "tests/support/SteppingCounter.h"
#include "tests/support/TracePrinting.h"

namespace pcmd::test {
namespace {

using sim::BusEvent;

enum class Bus { Pcf8584, I2c0, I2c1 };

// The emulator with one register file at A0 (its pointer one or two bytes) and a master on the
// chosen bus.
struct Rig {
    Rig(Bus bus, int pointerBytes)
        : slave(std::make_shared<sim::RegisterFileSlave>(0xA0, 256, pointerBytes)),
          adapter(emulator, counter),
          pcf(adapter),
          sys(emulator),
          catalog(sys, [](std::chrono::milliseconds) {}) {
        for (std::size_t i = 0; i < slave->RegisterCount(); ++i) {
            slave->SetRegister(i, static_cast<std::uint8_t>(i * 7 + 3));
        }
        emulator.AddSlave(slave);
        emulator.InitializeWinIo();
        if (bus == Bus::Pcf8584) {
            master = &pcf;
        } else {
            Result<std::unique_ptr<BusMaster>> found = catalog.Open(bus == Bus::I2c0 ? 0 : 1);
            EXPECT_TRUE(found) << found.error();
            i2c = std::move(found).value();
            master = i2c.get();
        }
        master->Start();
        master->Prepare();
        emulator.ClearTrace();
    }

    sim::Emulator emulator;
    std::shared_ptr<sim::RegisterFileSlave> slave;
    SteppingCounter counter;
    BusAdapter adapter;
    PcfBusMaster pcf;
    sim::SimI2cDev sys;
    I2cDevCatalog catalog;
    std::unique_ptr<BusMaster> i2c;
    BusMaster* master = nullptr;
};

struct ReadCase {
    Bus bus;
    std::size_t registerBytes;
    std::size_t count;
};

std::string Name(const ::testing::TestParamInfo<ReadCase>& info) {
    const ReadCase& c = info.param;
    const char* bus = c.bus == Bus::Pcf8584 ? "Pcf8584" : c.bus == Bus::I2c0 ? "I2c0" : "I2c1";
    return std::string(bus) + "_" + std::to_string(c.registerBytes) + "RegisterBytes_" +
           std::to_string(c.count) + "Bytes";
}

// What an SMBus-only host can put on the wire: one byte without a register address, 1..32
// after a one-byte register address.
bool SmbusCanRead(const ReadCase& c) {
    return (c.registerBytes == 0 && c.count == 1) ||
           (c.registerBytes == 1 && c.count <= I2C_SMBUS_BLOCK_MAX);
}

class RegisterReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RegisterReadTest, ReadsTheRegisterFileWithARepeatedStartAndNackOnTheLastByte) {
    const ReadCase& c = GetParam();
    Rig rig(c.bus, c.registerBytes == 2 ? 2 : 1);
    std::vector<std::uint8_t> registerAddress;
    if (c.registerBytes == 1) {
        registerAddress = {0x10};
    } else if (c.registerBytes == 2) {
        registerAddress = {0x01, 0x10};  // 0x0110 modulo the 256 registers: 0x10
    }
    const std::size_t first = c.registerBytes == 0 ? 0 : 0x10;
    const TransferReport report =
        rig.master->Transfer(RegisterRead(0xA0, registerAddress, c.count), false);

    if (c.bus == Bus::I2c1 && !SmbusCanRead(c)) {
        ASSERT_TRUE(report.failure);
        EXPECT_NE(report.failure->find("not sent"), std::string::npos) << *report.failure;
        EXPECT_TRUE(rig.emulator.BusTrace().empty()) << "refused before the bus is touched";
        EXPECT_TRUE(BytesRead(report).empty());
        return;
    }
    ASSERT_FALSE(report.failure) << *report.failure;
    std::vector<BusEvent> expected{{BusEvent::Kind::Start, 0, false}};
    if (!registerAddress.empty()) {
        expected.push_back({BusEvent::Kind::Byte, 0xA0, true});
        for (const std::uint8_t b : registerAddress) {
            expected.push_back({BusEvent::Kind::Byte, b, true});
        }
        // The repeated START: no STOP between the write and the read.
        expected.push_back({BusEvent::Kind::Start, 0, false});
    }
    expected.push_back({BusEvent::Kind::Byte, 0xA1, true});
    std::vector<std::uint8_t> values;
    for (std::size_t i = 0; i < c.count; ++i) {
        const std::uint8_t value = rig.slave->Register((first + i) % 256);
        values.push_back(value);
        // The master acknowledges every byte but the last.
        expected.push_back({BusEvent::Kind::Byte, value, i + 1 < c.count});
    }
    expected.push_back({BusEvent::Kind::Stop, 0, false});
    EXPECT_EQ(rig.emulator.BusTrace(), expected);
    EXPECT_EQ(BytesRead(report), values);
    EXPECT_TRUE(report.stopSent);
}

std::vector<ReadCase> AllCases() {
    std::vector<ReadCase> cases;
    for (const Bus bus : {Bus::Pcf8584, Bus::I2c0, Bus::I2c1}) {
        for (const std::size_t registerBytes : {0u, 1u, 2u}) {
            for (const std::size_t count : {1u, 2u, 14u, 32u, 256u}) {
                cases.push_back({bus, registerBytes, count});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryBus, RegisterReadTest, ::testing::ValuesIn(AllCases()), Name);

}  // namespace
}  // namespace pcmd::test
