#include "bus/sim/Emulator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "bus/Registers.h"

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

constexpr std::uint32_t kStatusOffset = 1;
constexpr std::uint32_t kLastEppOffset = 7;  // base+5..7: the upper bytes of wide EPP cycles
constexpr std::uint32_t kConfigAOffset = 0x400;
constexpr std::uint32_t kConfigBOffset = 0x401;

// S1 control bits the chip keeps; STA and STO are commands, PIN is status.
constexpr std::uint8_t kKeptControl = kEso | kEs1 | kEs2 | kEni | kAck;

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

RegisterFileSlave::RegisterFileSlave(std::uint8_t address, std::size_t registerCount)
    : address_(address), registers_(std::clamp<std::size_t>(registerCount, 1, 256)) {}

bool RegisterFileSlave::Matches(std::uint8_t addressByte) const {
    return (addressByte & ~kReadBit) == (address_ & ~kReadBit);
}

void RegisterFileSlave::Begin() {
    pointerSet_ = false;
}

bool RegisterFileSlave::Receive(std::uint8_t byte) {
    if (!pointerSet_) {
        pointer_ = static_cast<std::uint8_t>(byte % registers_.size());
        pointerSet_ = true;
        return true;
    }
    registers_[pointer_] = byte;
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1u) % registers_.size());
    return true;
}

std::string RegisterFileSlave::Describe() const {
    return "register file at " + Hex(address_ & ~kReadBit, 2);
}

struct Emulator::State {
    std::uint32_t base = 0;
    bool initializeCalled = false;
    bool initialized = false;
    int shutdowns = 0;

    // Parallel port.
    std::uint8_t data = 0;
    std::uint8_t control = kPowerOnControl;
    std::uint8_t ecr = kEcrStandard;
    std::uint8_t configIndex = 0;
    std::array<std::uint8_t, 256> config{};

    // PCF8584.
    int resets = 0;
    std::uint8_t s0Shift = 0;   // written by the host, shifted out on the bus
    std::uint8_t s0Buffer = 0;  // read by the host: the last byte on the bus
    std::uint8_t s0Own = 0;     // S0'
    std::uint8_t s2 = 0;
    std::uint8_t s3 = 0;
    std::uint8_t s1 = 0;  // kept control bits
    bool pin = true;
    bool lrb = false;

    // The transfer this controller is master of.
    bool master = false;
    int byteIndex = 0;     // 0: the address byte
    int pendingReads = 0;  // status reads until the byte in flight has gone out
    bool pendingAck = false;
    bool awaitingAddress = false;  // a repeated START: the next S0 write is an address
    I2cSlave* addressed = nullptr;

    std::vector<std::shared_ptr<I2cSlave>> slaves;

    Emulator* owner = nullptr;
    const Faults* faults = nullptr;

    bool InReset() const { return (control & kControlNInit) == 0; }
    bool Eso() const { return (s1 & kEso) != 0; }
    bool Epp() const { return (ecr & kEcrModeMask) == kEcrEpp; }

    // The controller's side of the port: what an EPP cycle or the nInit line does to it.
    bool Answers() const {
        if (faults->controllerAbsent || InReset()) {
            return false;
        }
        if (faults->silentUntilSecondReset && resets < 2) {
            return false;
        }
        return !(faults->silentFromSecondReset && resets >= 2);
    }

    // The state after a reset: all registers cleared, serial interface off, bus let go.
    void Reset() {
        Release();
        s0Shift = s0Buffer = s0Own = s2 = s3 = s1 = 0;
        pin = true;
        lrb = false;
    }

    std::uint8_t ReadStatus() {
        if (pendingReads > 0 && --pendingReads == 0) {
            pin = false;
            lrb = !pendingAck;
        }
        std::uint8_t status = pin ? kStatusPin : 0;
        if (Eso() && lrb) {
            status |= kStatusLrb;
        }
        if (!BusBusy()) {
            status |= kStatusBb;
        }
        return status;
    }

    void WriteControl(std::uint8_t value) {
        s1 = value & kKeptControl;
        if ((value & kPin) != 0) {
            pin = true;
        }
        if (!Eso()) {
            // Serial interface off: the chip lets go of SDA and SCL, ending its transfer.
            Release();
            return;
        }
        if ((value & kSto) != 0) {
            if (master) {
                Stop();
            }
        } else if ((value & kSta) != 0 && !faults->busHeldBusy) {
            Start();
        }
    }

    std::uint8_t* DataRegister() {
        if (!Eso()) {
            if ((s1 & kEs1) != 0) {
                return &s2;
            }
            return (s1 & kEs2) != 0 ? &s3 : &s0Own;
        }
        return (s1 & kEs2) != 0 ? &s3 : nullptr;  // nullptr: S0
    }

    void WriteData(std::uint8_t value) {
        if (std::uint8_t* reg = DataRegister()) {
            *reg = value;
            return;
        }
        s0Shift = value;
        s0Buffer = value;
        pin = true;
        if (master) {
            Send(value, awaitingAddress);
            awaitingAddress = false;
        }
    }

    std::uint8_t ReadData() {
        if (std::uint8_t* reg = DataRegister()) {
            return *reg;
        }
        return s0Buffer;
    }

    void Release() {
        if (addressed != nullptr) {
            addressed->End();
        }
        addressed = nullptr;
        master = false;
        awaitingAddress = false;
        pendingReads = 0;
    }

    bool BusBusy() const { return master || faults->busHeldBusy; }

    void Start() {
        const bool repeated = master;
        if (addressed != nullptr) {
            addressed->End();
        }
        addressed = nullptr;
        master = true;
        byteIndex = 0;
        owner->Emit(BusEvent{BusEvent::Kind::Start, 0, false});
        // A first START sends the address already in S0; after a repeated START the chip
        // waits for the address to be written.
        awaitingAddress = repeated;
        if (!repeated) {
            Send(s0Shift, true);
        }
    }

    void Stop() {
        Release();
        owner->Emit(BusEvent{BusEvent::Kind::Stop, 0, false});
    }

    void Send(std::uint8_t byte, bool isAddress) {
        const bool refused = faults->noAckFromByte && byteIndex >= *faults->noAckFromByte;
        bool ack = false;
        if (isAddress) {
            for (const auto& slave : slaves) {
                if (slave->Matches(byte)) {
                    ack = !refused;
                    // Only the write direction is modelled: a read address is answered, but
                    // nothing is handed to the slave afterwards.
                    if (ack && (byte & kReadBit) == 0) {
                        addressed = slave.get();
                        addressed->Begin();
                    }
                    break;
                }
            }
        } else if (addressed != nullptr && !refused) {
            ack = addressed->Receive(byte);
        }
        ++byteIndex;
        s0Buffer = byte;
        pin = true;
        pendingReads = std::max(1, faults->statusReadsPerTransfer);
        pendingAck = ack;
        owner->Emit(BusEvent{BusEvent::Kind::Byte, byte, ack});
    }
};

Emulator::Emulator(std::uint32_t basePort) : state_(std::make_unique<State>()) {
    state_->base = basePort;
    state_->owner = this;
    state_->faults = &faults_;
}

Emulator::~Emulator() = default;

bool Emulator::InitializeWinIo() {
    state_->initializeCalled = true;
    state_->initialized = !faults_.libraryUnavailable;
    return state_->initialized;
}

void Emulator::ShutdownWinIo() {
    state_->initialized = false;
    ++state_->shutdowns;
}

void Emulator::AddSlave(std::shared_ptr<I2cSlave> slave) {
    if (slave) {
        state_->slaves.push_back(std::move(slave));
    }
}

void Emulator::ClearTrace() {
    portTrace_.clear();
    busTrace_.clear();
}

void Emulator::SetBusObserver(std::function<void(const BusEvent&)> observer) {
    observer_ = std::move(observer);
}

void Emulator::Trace(PortAccess::Kind kind, std::uint32_t port, std::uint8_t value) {
    portTrace_.push_back(PortAccess{kind, port, value});
}

void Emulator::Emit(const BusEvent& event) {
    busTrace_.push_back(event);
    if (observer_) {
        observer_(event);
    }
}

bool Emulator::GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) {
    State& s = *state_;
    if (!s.initialized || size != 1 || value == nullptr) {
        return false;
    }
    const bool epp = s.Epp();
    std::uint8_t result = kFloatingBus;
    if (port == static_cast<std::uint32_t>(kConfigIndexPort)) {
        result = s.configIndex;
    } else if (port == static_cast<std::uint32_t>(kConfigDataPort)) {
        result = s.config[s.configIndex];
    } else if (port < s.base) {
        return false;
    } else {
        const std::uint32_t offset = port - s.base;
        if (offset == static_cast<std::uint32_t>(kDataOffset)) {
            result = s.data;
        } else if (offset == kStatusOffset) {
            result = kIdlePrinterStatus;
        } else if (offset == static_cast<std::uint32_t>(kControlOffset)) {
            result = s.control;
        } else if (offset == static_cast<std::uint32_t>(kEppAddressOffset)) {
            if (epp && s.Answers()) {
                result = s.ReadStatus();
            }
            if (epp) {
                s.data = result;
            }
        } else if (offset == static_cast<std::uint32_t>(kEppDataOffset)) {
            if (epp && s.Answers()) {
                result = s.ReadData();
            }
            if (epp) {
                s.data = result;
            }
        } else if (offset <= kLastEppOffset) {
            result = kFloatingBus;
        } else if (offset == kConfigAOffset) {
            result = kConfigA;
        } else if (offset == kConfigBOffset) {
            result = kConfigB;
        } else if (offset == static_cast<std::uint32_t>(kEcrOffset)) {
            result = static_cast<std::uint8_t>(s.ecr | kEcrFifoEmpty);
        } else {
            return false;
        }
    }
    *value = result;
    Trace(PortAccess::Kind::Read, port, result);
    return true;
}

bool Emulator::SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) {
    State& s = *state_;
    if (!s.initialized || size != 1) {
        return false;
    }
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    const bool epp = s.Epp();
    if (port == static_cast<std::uint32_t>(kConfigIndexPort)) {
        s.configIndex = byte;
    } else if (port == static_cast<std::uint32_t>(kConfigDataPort)) {
        s.config[s.configIndex] = byte;
    } else if (port < s.base) {
        return false;
    } else {
        const std::uint32_t offset = port - s.base;
        if (offset == static_cast<std::uint32_t>(kDataOffset)) {
            s.data = byte;
        } else if (offset == kStatusOffset) {
            // The status lines are inputs: the write is accepted and changes nothing.
        } else if (offset == static_cast<std::uint32_t>(kControlOffset)) {
            const bool wasInReset = s.InReset();
            s.control = byte;
            if (!wasInReset && s.InReset()) {
                s.Reset();
            } else if (wasInReset && !s.InReset()) {
                ++s.resets;
                s.Reset();
            }
        } else if (offset == static_cast<std::uint32_t>(kEppAddressOffset) ||
                   offset == static_cast<std::uint32_t>(kEppDataOffset)) {
            if (epp) {
                s.data = byte;
                if (s.Answers()) {
                    if (offset == static_cast<std::uint32_t>(kEppAddressOffset)) {
                        s.WriteControl(byte);
                    } else {
                        s.WriteData(byte);
                    }
                }
            }
        } else if (offset <= kLastEppOffset || offset == kConfigAOffset ||
                   offset == kConfigBOffset) {
            // Wide EPP bytes and the ECP configuration registers reach nothing here.
        } else if (offset == static_cast<std::uint32_t>(kEcrOffset)) {
            s.ecr = static_cast<std::uint8_t>(byte & ~kEcrFifoEmpty);
        } else {
            return false;
        }
    }
    Trace(PortAccess::Kind::Write, port, byte);
    return true;
}

std::string Emulator::Description() const {
    std::string text = "Port: simulated at " + Hex(state_->base, 3) +
                       (faults_.controllerAbsent ? " with no PCF8584" : " with a PCF8584");
    if (state_->slaves.empty()) {
        return text + " and no I2C slaves";
    }
    text += "; I2C slaves: ";
    for (std::size_t i = 0; i < state_->slaves.size(); ++i) {
        text += (i == 0 ? "" : ", ") + state_->slaves[i]->Describe();
    }
    return text;
}

std::uint8_t Emulator::DataLines() const {
    return state_->data;
}
std::uint8_t Emulator::ControlRegister() const {
    return state_->control;
}
std::uint8_t Emulator::EcrMode() const {
    return state_->ecr & kEcrModeMask;
}
bool Emulator::InitializeCalled() const {
    return state_->initializeCalled;
}
int Emulator::ShutdownCount() const {
    return state_->shutdowns;
}
int Emulator::ControllerResets() const {
    return state_->resets;
}
bool Emulator::BusBusy() const {
    return state_->BusBusy();
}
std::uint8_t Emulator::OwnAddress() const {
    return state_->s0Own;
}
std::uint8_t Emulator::ClockRegister() const {
    return state_->s2;
}
std::uint8_t Emulator::VectorRegister() const {
    return state_->s3;
}
std::uint8_t Emulator::ConfigRegister(std::uint8_t index) const {
    return state_->config[index];
}
bool Emulator::ControllerInReset() const {
    return state_->InReset();
}

}  // namespace pcmd::sim
