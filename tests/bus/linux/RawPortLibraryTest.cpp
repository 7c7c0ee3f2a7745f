#include "bus/linux/RawPortLibrary.h"

#include <gtest/gtest.h>
#include <cstdio>

#include <cerrno>
#include <cstring>

#include "bus/Registers.h"
#include "bus/linux/SystemPorts.h"
#include "tests/bus/kernel/FakeLinuxSys.h"
#include "tests/bus/linux/RegisterAccess.h"

namespace pcmd {
namespace {

using test::FakeLinuxSys;
using test::Read;
using test::RefusedRead;
using test::RefusedWrite;
using test::Write;
using Calls = std::vector<std::string>;

// An entry gives the first port and the length of a range: 8 ports from 0x378 end at 0x37F, 3 from
// 0x778 end at 0x77A, 2 from 0x3F0 end at 0x3F1.
const Calls kGrantAll = {"ioperm 0x378 8 on", "ioperm 0x778 3 on", "ioperm 0x3F0 2 on"};
// The ranges are given back in the order they were granted, not in reverse.
const Calls kRevokeAll = {"ioperm 0x378 8 off", "ioperm 0x778 3 off", "ioperm 0x3F0 2 off"};

// Builds part of a test name, so the digits carry no prefix. A 64-bit value needs 16 digits and
// the terminator, which fits in 24 characters.
std::string HexName(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lX", value);
    return text;
}

struct PortCase {
    std::uint32_t port;
    bool ours;
};

class SystemPortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(SystemPortTest, OnlyTheAdaptersRegistersBelongToTheSystem) {
    EXPECT_EQ(IsSystemPort(GetParam().port, kLpt1Base), GetParam().ours)
        << test::Hex(GetParam().port);
}

// The ranges are probed on both sides of their edges, such as 0x37F and 0x380. 0xFFFF0378 would
// pass for 0x378 if the port were cut to 16 bits, so the check must compare the full value.
INSTANTIATE_TEST_SUITE_P(Edges, SystemPortTest,
                         ::testing::Values(PortCase{0x377, false}, PortCase{0x378, true},
                                           PortCase{0x37B, true}, PortCase{0x37F, true},
                                           PortCase{0x380, false}, PortCase{0x777, false},
                                           PortCase{0x778, true}, PortCase{0x77A, true},
                                           PortCase{0x77B, false}, PortCase{0x3EF, false},
                                           PortCase{0x3F0, true}, PortCase{0x3F1, true},
                                           PortCase{0x3F2, false}, PortCase{0x0, false},
                                           PortCase{0x80, false}, PortCase{0xFFFF0378, false}),
                         [](const auto& info) { return "Port" + HexName(info.param.port); });

TEST(RawPortLibraryTest, GrantsExactlyTheSystemsPortsAndGivesThemBackOnce) {
    FakeLinuxSys sys;
    auto acquired = RawPortLibrary::Acquire(sys, kLpt1Base);
    ASSERT_TRUE(acquired) << acquired.error();
    auto ports = std::move(acquired).value();
    EXPECT_EQ(sys.calls, kGrantAll);
    EXPECT_TRUE(ports->InitializeWinIo());

    sys.calls.clear();
    ports->ShutdownWinIo();
    EXPECT_EQ(sys.calls, kRevokeAll);
    EXPECT_FALSE(ports->InitializeWinIo());

    sys.calls.clear();
    std::uint32_t value = 0;
    EXPECT_FALSE(ports->SetPortVal(0x378, 0x55, 1));
    EXPECT_FALSE(ports->GetPortVal(0x378, &value, 1));
    ports->ShutdownWinIo();
    ports.reset();
    EXPECT_EQ(sys.calls, Calls{}) << "no port access and no second release after shutdown";
}

TEST(RawPortLibraryTest, DestructionWithoutShutdownGivesThePortsBack) {
    FakeLinuxSys sys;
    auto acquired = RawPortLibrary::Acquire(sys, kLpt1Base);
    ASSERT_TRUE(acquired) << acquired.error();
    auto ports = std::move(acquired).value();
    sys.calls.clear();
    ports.reset();
    EXPECT_EQ(sys.calls, kRevokeAll);
}

// The first port of the range whose grant fails, and the complete call log that must result.
struct RefusalCase {
    unsigned long failingRange;
    Calls calls;
};

class RawRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RawRefusalTest, ARefusedGrantLeavesNothingGrantedAndSaysWhy) {
    FakeLinuxSys sys;
    sys.iopermErrors[GetParam().failingRange] = EPERM;
    const auto acquired = RawPortLibrary::Acquire(sys, kLpt1Base);
    EXPECT_FALSE(acquired);
    const std::string& why = acquired.error();
    EXPECT_EQ(sys.calls, GetParam().calls);
    EXPECT_NE(why.find("ioperm"), std::string::npos) << why;
    EXPECT_NE(why.find(std::strerror(EPERM)), std::string::npos) << why;
}

// Only ranges already granted are rolled back. With 0x778 refused, 0x378 is switched on, 0x778 is
// tried, and then 0x378 alone is switched off.
INSTANTIATE_TEST_SUITE_P(
    EachRange, RawRefusalTest,
    ::testing::Values(RefusalCase{0x378, {"ioperm 0x378 8 on"}},
                      RefusalCase{0x778,
                                  {"ioperm 0x378 8 on", "ioperm 0x778 3 on", "ioperm 0x378 8 off"}},
                      RefusalCase{0x3F0,
                                  {"ioperm 0x378 8 on", "ioperm 0x778 3 on", "ioperm 0x3F0 2 on",
                                   "ioperm 0x378 8 off", "ioperm 0x778 3 off"}}),
    [](const auto& info) { return "RefusedAt" + HexName(info.param.failingRange); });

struct AccessCase {
    test::RegisterAccess access;
    Calls calls;
};

class RawAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(RawAccessTest, EachAccessIsOneByteWideInstructionOrRefused) {
    const AccessCase& c = GetParam();
    FakeLinuxSys sys;
    sys.inbValues = {{0x37B, 0x81}, {0x37C, 0x55}, {0x37A, 0x0C}};
    auto acquired = RawPortLibrary::Acquire(sys, kLpt1Base);
    ASSERT_TRUE(acquired) << acquired.error();
    auto ports = std::move(acquired).value();
    sys.calls.clear();

    test::ExpectAccess(*ports, c.access);
    EXPECT_EQ(sys.calls, c.calls);
}

// An empty call list means the access was refused before any port instruction. Writing 0x1FF sends
// the low byte 0xFF, while port 0x10378 is refused rather than cut to 0x378. Sizes 0, 2 and 4 are
// refused even on a port that is granted.
INSTANTIATE_TEST_SUITE_P(
    Registers, RawAccessTest,
    ::testing::Values(
        AccessCase{Write(0x378, 0xFD), {"outb 0x378 0xFD"}},
        AccessCase{Write(0x37A, 0x08), {"outb 0x37A 0x08"}},
        AccessCase{Write(0x37B, 0xC5), {"outb 0x37B 0xC5"}},
        AccessCase{Write(0x37C, 0x1C), {"outb 0x37C 0x1C"}},
        AccessCase{Write(0x77A, 0x80), {"outb 0x77A 0x80"}},
        AccessCase{Write(0x3F0, 0x01), {"outb 0x3F0 0x01"}},
        AccessCase{Write(0x3F1, 0x96), {"outb 0x3F1 0x96"}},
        AccessCase{Write(0x378, 0x1FF), {"outb 0x378 0xFF"}},
        AccessCase{Read(0x37B, 0x81), {"inb 0x37B"}}, AccessCase{Read(0x37C, 0x55), {"inb 0x37C"}},
        AccessCase{Read(0x37A, 0x0C), {"inb 0x37A"}}, AccessCase{RefusedWrite(0x380, 0x00), {}},
        AccessCase{RefusedWrite(0x3F2, 0x00), {}}, AccessCase{RefusedWrite(0x80, 0x00), {}},
        AccessCase{RefusedWrite(0x10378, 0x00), {}}, AccessCase{Read(0x779, 0xFF), {"inb 0x779"}},
        AccessCase{RefusedRead(0x377), {}}, AccessCase{RefusedWrite(0x378, 0x55, 2), {}},
        AccessCase{RefusedRead(0x378, 4), {}}, AccessCase{RefusedWrite(0x378, 0x55, 0), {}}),
    [](const auto& info) {
        // The size belongs in the name because two refused writes of 0x55 to 0x378 differ in
        // nothing else, and names within a suite must be unique.
        const test::RegisterAccess& c = info.param.access;
        return std::string(c.write ? "Write" : "Read") + HexName(c.port) + "Value" +
               HexName(c.value) + "Size" + std::to_string(c.size);
    });

}  // namespace
}  // namespace pcmd
