#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/bus/BusRig.h"

namespace pcmd::test {

inline constexpr std::int32_t kS1 = kLpt1Base + kEppAddressOffset;
inline constexpr std::int32_t kS0 = kLpt1Base + kEppDataOffset;
inline constexpr std::int32_t kEcr = kLpt1Base + kEcrOffset;
inline constexpr std::int32_t kStatus = kLpt1Base + kStatusOffset;

// A rig whose controller has just been reset and programmed, in EPP mode, with single port
// accesses that must reach the emulator.
class ProgrammedRig : public BusRig {
  public:
    ProgrammedRig() {
        bus.SetUpPort();
        bus.ResetController(kTestPattern);
        emulator.ClearTrace();
    }
    void Write(std::int32_t port, std::uint8_t value) {
        ASSERT_TRUE(emulator.SetPortVal(static_cast<std::uint32_t>(port), value, 1));
    }
    std::uint32_t Read(std::int32_t port) {
        std::uint32_t value = 0x12345678;
        EXPECT_TRUE(emulator.GetPortVal(static_cast<std::uint32_t>(port), &value, 1));
        return value;
    }
    // S1 read until the byte in flight has gone out, as a driver polls: PIN = 1 on every read
    // but the last of kByteReads; returns the last.
    std::uint32_t ReadStatusAfterByte() {
        for (int i = 1; i < kByteReads; ++i) {
            EXPECT_EQ(Read(kS1) & kStatusPin, kStatusPin) << "status read " << i << " of a byte";
        }
        return Read(kS1);
    }
};

}  // namespace pcmd::test
