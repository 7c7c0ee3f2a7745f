#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "bus/PortLibrary.h"
#include "tests/bus/kernel/FakeLinuxSys.h"

namespace pcmd::test {

// One register access through a port library and what it must give.
struct RegisterAccess {
    bool write = false;
    std::uint32_t port = 0;
    std::uint32_t value = 0;  // written, or expected to be read
    bool ok = true;
    std::uint8_t size = 1;
};

inline RegisterAccess Write(std::uint32_t port, std::uint32_t value) {
    return {.write = true, .port = port, .value = value};
}
inline RegisterAccess Read(std::uint32_t port, std::uint32_t value) {
    return {.port = port, .value = value};
}
// Accesses the library must refuse: it answers false, and a refused read leaves the value be.
inline RegisterAccess RefusedWrite(std::uint32_t port, std::uint32_t value, std::uint8_t size = 1) {
    return {.write = true, .port = port, .value = value, .ok = false, .size = size};
}
inline RegisterAccess RefusedRead(std::uint32_t port, std::uint8_t size = 1) {
    return {.port = port, .ok = false, .size = size};
}

// Makes the access and checks its answer and, for a read, the value it gives.
inline void ExpectAccess(PortLibrary& ports, const RegisterAccess& a) {
    if (a.write) {
        EXPECT_EQ(ports.SetPortVal(a.port, a.value, a.size), a.ok) << Hex(a.port);
        return;
    }
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(ports.GetPortVal(a.port, &value, a.size), a.ok) << Hex(a.port);
    EXPECT_EQ(value, a.ok ? a.value : 0xDEADBEEF) << Hex(a.port) << ": a read is zero-extended";
}

}  // namespace pcmd::test
