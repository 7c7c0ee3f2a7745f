#pragma once

#include <ostream>

#include "bus/sim/Emulator.h"

// Port accesses and bus events print readably in test failures.
namespace pcmd::sim {

inline void PrintTo(const PortAccess& access, std::ostream* os) {
    *os << (access.kind == PortAccess::Kind::Read ? "R " : "W ") << std::hex << std::showbase
        << access.port << ' ' << static_cast<int>(access.value);
}

inline void PrintTo(const BusEvent& event, std::ostream* os) {
    switch (event.kind) {
        case BusEvent::Kind::Start:
            *os << "START";
            break;
        case BusEvent::Kind::Stop:
            *os << "STOP";
            break;
        case BusEvent::Kind::Byte:
            *os << std::hex << std::showbase << static_cast<int>(event.value)
                << (event.acknowledged ? " ACK" : " NACK");
            break;
    }
}

}  // namespace pcmd::sim
