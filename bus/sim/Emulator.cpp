#include "bus/sim/Emulator.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "bus/Hex.h"

namespace pcmd::sim {

Emulator::Emulator(std::uint32_t basePort)
    : bus_(faults_, [this](const BusEvent& event) { Emit(event); }),
      controller_(bus_, faults_),
      port_(basePort, faults_, controller_) {}

Emulator::~Emulator() = default;

bool Emulator::InitializeWinIo() {
    initializeCalled_ = true;
    initialized_ = !faults_.libraryUnavailable;
    return initialized_;
}

void Emulator::ShutdownWinIo() {
    initialized_ = false;
    ++shutdowns_;
}

void Emulator::AddSlave(std::shared_ptr<I2cSlave> slave) {
    bus_.AddSlave(std::move(slave));
}

void Emulator::ClearTrace() {
    portTrace_.clear();
    busTrace_.clear();
}

namespace {

// Appends to a trace; once it holds twice the limit, the older half goes, so each entry is
// moved at most once on average and the newest limit entries always stay.
template <typename Entry>
void Append(std::vector<Entry>& trace, const Entry& entry, std::size_t limit) {
    if (trace.size() >= 2 * limit) {
        trace.erase(trace.begin(), trace.end() - static_cast<std::ptrdiff_t>(limit) + 1);
    }
    trace.push_back(entry);
}

}  // namespace

void Emulator::SetTraceLimit(std::size_t limit) {
    traceLimit_ = std::max<std::size_t>(limit, 1);
}

void Emulator::Trace(PortAccess::Kind kind, std::uint32_t port, std::uint8_t value) {
    Append(portTrace_, PortAccess{kind, port, value}, traceLimit_);
}

void Emulator::Emit(const BusEvent& event) {
    Append(busTrace_, event, traceLimit_);
}

bool Emulator::GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) {
    if (!initialized_ || size != 1 || value == nullptr) {
        return false;
    }
    const bool chosen = ChosenAccessFails();
    std::uint8_t result = 0;
    if (chosen && !faults_.failedAccessReaches) {
        return false;
    }
    if (!port_.Read(port, &result) || CycleFailed()) {
        return false;
    }
    if (chosen) {
        Trace(PortAccess::Kind::Read, port, result);
        return false;
    }
    *value = result;
    Trace(PortAccess::Kind::Read, port, result);
    return true;
}

bool Emulator::SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) {
    if (!initialized_ || size != 1) {
        return false;
    }
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    const bool chosen = ChosenAccessFails();
    if (chosen && !faults_.failedAccessReaches) {
        return false;
    }
    if (!port_.Write(port, byte) || CycleFailed()) {
        return false;
    }
    Trace(PortAccess::Kind::Write, port, byte);
    return !chosen;
}

bool Emulator::ChosenAccessFails() {
    if (faults_.failedAccess != failedAccessArmed_) {
        failedAccessArmed_ = faults_.failedAccess;
        accessesSinceArmed_ = 0;
    }
    if (!failedAccessArmed_ || accessesSinceArmed_ > *failedAccessArmed_) {
        return false;
    }
    return accessesSinceArmed_++ == *failedAccessArmed_;
}

bool Emulator::CycleFailed() {
    return port_.TakeUnansweredCycle() && faults_.eppTimeoutFailsCycle;
}

PortDiagnostics Emulator::Diagnostics() const {
    PortDiagnostics diagnostics;
    diagnostics.access = initialized_ ? PortAccessKind::Simulated : PortAccessKind::None;
    if (!initialized_) {
        diagnostics.fix = "the simulated port library is switched off (fault knob)";
    }
    return diagnostics;
}

std::string Emulator::Description() const {
    if (initializeCalled_ && !initialized_) {
        return std::string("No port access: the simulated port library is ") +
               (faults_.libraryUnavailable ? "switched off (fault knob)" : "closed");
    }
    std::string text = "Port: simulated at " + HexNumber(port_.Base(), 3) +
                       (faults_.controllerAbsent ? " with no PCF8584" : " with a PCF8584");
    if (bus_.Slaves().empty()) {
        return text + " and no I2C slaves";
    }
    return text + "; I2C slaves: " + SlaveList();
}

std::string Emulator::SlaveList() const {
    std::string text;
    for (const auto& slave : bus_.Slaves()) {
        text += (text.empty() ? "" : ", ") + slave->Describe();
    }
    return text;
}

}  // namespace pcmd::sim
