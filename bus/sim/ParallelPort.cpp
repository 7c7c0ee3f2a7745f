#include "bus/sim/ParallelPort.h"

namespace pcmd::sim {

namespace {

// Undriven data lines float high: what a read gives when nothing answers.
constexpr std::uint8_t kFloatingBus = 0xFF;
// Control register as the firmware leaves it: nInit high (controller running), nSelectIn set.
constexpr std::uint8_t kPowerOnControl = 0x0C;
// Status lines of an idle port: not busy, no error, selected, paper present, no EPP time-out.
constexpr std::uint8_t kIdlePrinterStatus = 0xDE;
// ECR bit 0 reads 1 when the FIFO is empty, which it always is here.
constexpr std::uint8_t kEcrFifoEmpty = 0x01;
// ECP configuration register A: an 8-bit ISA implementation.
constexpr std::uint8_t kConfigA = 0x10;
constexpr std::uint8_t kConfigB = 0x00;

}  // namespace

ParallelPort::ParallelPort(std::uint32_t base, const Faults& faults, PortPeripheral& peripheral)
    : base_(base), faults_(faults), peripheral_(peripheral), control_(kPowerOnControl) {}

bool ParallelPort::Epp() const {
    return !faults_.noEppMode && (ecr_ & kEcrModeMask) == kEcrEpp;
}

void ParallelPort::Unanswered() {
    unanswered_ = true;
    // EPP 1.9 waits for nWait before it starts a cycle; EPP 1.7 with nWait pulled up does not.
    if (!faults_.epp17) {
        eppTimeout_ = true;
    }
}

std::uint8_t ParallelPort::EppRead(bool address) {
    if (!Epp()) {
        return kFloatingBus;
    }
    std::uint8_t value = 0;
    if (!peripheral_.EppRead(address, &value)) {
        Unanswered();
        value = faults_.busHold ? data_ : kFloatingBus;
    }
    if (faults_.eppReadNeedsDirection && (control_ & kControlReverse) == 0) {
        // The port still drives the lines: the peripheral's byte never reaches the latch.
        return data_;
    }
    data_ = value;
    return value;
}

void ParallelPort::EppWrite(bool address, std::uint8_t value) {
    if (!Epp()) {
        return;
    }
    data_ = value;
    if (!peripheral_.EppWrite(address, value)) {
        Unanswered();
    }
}

std::uint8_t ParallelPort::ReadStatus() {
    const std::uint8_t status = kIdlePrinterStatus | (eppTimeout_ ? kStatusEppTimeout : 0);
    // Many ports clear the time-out bit when it is read; others only when bit 0 is written,
    // which is why the kernel's parport_pc reads twice and then writes a 1 and a 0.
    if (!faults_.eppTimeoutClearedByWrite) {
        eppTimeout_ = false;
    }
    return status;
}

bool ParallelPort::Read(std::uint32_t port, std::uint8_t* value) {
    if (port == static_cast<std::uint32_t>(kConfigIndexPort)) {
        *value = configIndex_;
        return true;
    }
    if (port == static_cast<std::uint32_t>(kConfigDataPort)) {
        *value = config_[configIndex_];
        return true;
    }
    if (port < base_) {
        return false;
    }
    const auto offset = static_cast<PortOffset>(port - base_);
    switch (offset) {
        case PortOffset::Data:
            *value = data_;
            return true;
        case PortOffset::Status:
            *value = ReadStatus();
            return true;
        case PortOffset::Control:
            *value = control_;
            return true;
        case PortOffset::EppAddress:
            *value = EppRead(true);
            return true;
        case PortOffset::EppData:
            *value = EppRead(false);
            return true;
        case PortOffset::EcpConfigA:
            *value = faults_.noEppMode ? kFloatingBus : kConfigA;
            return true;
        case PortOffset::EcpConfigB:
            *value = faults_.noEppMode ? kFloatingBus : kConfigB;
            return true;
        case PortOffset::Ecr:
            // A port in standard mode has no extended registers: nothing drives the lines.
            *value =
                faults_.noEppMode ? kFloatingBus : static_cast<std::uint8_t>(ecr_ | kEcrFifoEmpty);
            return true;
        default:
            if (OffsetValue(offset) <= OffsetValue(PortOffset::EppDataLast)) {
                *value = kFloatingBus;  // the upper bytes of wide EPP cycles: nothing there
                return true;
            }
            return false;
    }
}

bool ParallelPort::Write(std::uint32_t port, std::uint8_t value) {
    if (port == static_cast<std::uint32_t>(kConfigIndexPort)) {
        configIndex_ = value;
        return true;
    }
    if (port == static_cast<std::uint32_t>(kConfigDataPort)) {
        config_[configIndex_] = value;
        return true;
    }
    if (port < base_) {
        return false;
    }
    const auto offset = static_cast<PortOffset>(port - base_);
    switch (offset) {
        case PortOffset::Data:
            data_ = value;
            return true;
        case PortOffset::Status:
            // The status lines are inputs; writing a 1 to bit 0 clears the EPP time-out, as
            // the ports that do not clear it on a read do.
            if ((value & kStatusEppTimeout) != 0) {
                eppTimeout_ = false;
            }
            return true;
        case PortOffset::Control:
            control_ = value;
            peripheral_.SetNInit((value & kControlNInit) != 0);
            return true;
        case PortOffset::EppAddress:
            EppWrite(true, value);
            return true;
        case PortOffset::EppData:
            EppWrite(false, value);
            return true;
        case PortOffset::EcpConfigA:
        case PortOffset::EcpConfigB:
            // The ECP configuration registers reach nothing here.
            return true;
        case PortOffset::Ecr:
            if (!faults_.noEppMode) {
                ecr_ = static_cast<std::uint8_t>(value & ~kEcrFifoEmpty);
            }
            return true;
        default:
            // The upper bytes of wide EPP cycles reach nothing either.
            return OffsetValue(offset) <= OffsetValue(PortOffset::EppDataLast);
    }
}

}  // namespace pcmd::sim
