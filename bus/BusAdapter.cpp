#include "bus/BusAdapter.h"

#include <algorithm>

#include "bus/Registers.h"

namespace pcmd {

std::uint8_t ResetPattern = 0;

void WritePort(PortLibrary& ports, std::int32_t port, std::int32_t value) {
    ports.SetPortVal(static_cast<std::uint32_t>(port), static_cast<std::uint32_t>(value) & 0xFF, 1);
}

std::int32_t ReadPort(PortLibrary& ports, std::int32_t port) {
    std::uint32_t value = 0xFF;
    if (!ports.GetPortVal(static_cast<std::uint32_t>(port), &value, 1)) {
        value = 0xFF;
    }
    return static_cast<std::int32_t>(value & 0xFF);
}

BusAdapter::BusAdapter(PortLibrary& ports, PerformanceCounter& counter, const ErrorReporter& report)
    : ports_(ports), counter_(counter) {
    std::int64_t frequency = 0;
    const bool ok = counter_.QueryPerformanceFrequency(&frequency);
    TimerFrequency = ok ? frequency : 1;
    if ((!ok || frequency == 0) && report) {
        report(kQpcErrorText, kQpcErrorCaption);
    }
}

void BusAdapter::DelayMs(std::int32_t ms) {
    int failedInARow = 0;
    const auto read = [this, &failedInARow] {
        std::int64_t now = 0;
        if (counter_.QueryPerformanceCounter(&now)) {
            failedInARow = 0;
            return now;
        }
        ++failedInARow;
        return std::int64_t{0};
    };
    const std::int64_t start = read();
    // The product first, in wrapping 64-bit arithmetic, then a truncating division.
    const auto product = static_cast<std::uint64_t>(TimerFrequency) *
                         static_cast<std::uint64_t>(static_cast<std::int64_t>(ms));
    const std::int64_t ticks = static_cast<std::int64_t>(product) / 1000;
    const auto target = static_cast<std::int64_t>(static_cast<std::uint64_t>(start) +
                                                  static_cast<std::uint64_t>(ticks));
    // A failed reading counts as 0; a counter that keeps failing would never reach the target,
    // so the wait gives up after as many failures in a row as a bus wait makes status reads.
    while (read() < target && failedInARow <= kPollLimit) {
    }
}

std::int32_t BusAdapter::SetUpPort() {
    WritePort(ports_, kConfigIndexPort, kConfigRegister1);
    WritePort(ports_, kConfigDataPort,
              BasePort == kLpt1Base ? kConfigRegister1Lpt1 : kConfigRegister1Other);
    WritePort(ports_, kConfigIndexPort, kConfigRegister4);
    WritePort(ports_, kConfigDataPort, kConfigRegister4Value);
    WritePort(ports_, Reg(kEcrOffset), kEcrByte);
    WritePort(ports_, Reg(kEcrOffset), kEcrEpp);
    WritePort(ports_, Reg(kDataOffset), kSetUpDataByte);
    return ReadPort(ports_, Reg(kDataOffset)) & 0xFF;
}

std::int32_t BusAdapter::ResetController(std::uint8_t pattern) {
    WritePort(ports_, Reg(kEcrOffset), kEcrStandard);
    const std::int32_t control = ReadPort(ports_, Reg(kControlOffset));
    WritePort(ports_, Reg(kDataOffset), pattern);
    WritePort(ports_, Reg(kControlOffset), control & ~kControlNInit);  // nInit low: reset
    DelayMs(1);
    WritePort(ports_, Reg(kDataOffset), pattern);
    WritePort(ports_, Reg(kControlOffset), kControlNInit);  // nInit high, all else 0
    WritePort(ports_, Reg(kEcrOffset), kEcrEpp);
    WritePort(ports_, Reg(kEppAddressOffset), kSelectOwnAddress);
    WritePort(ports_, Reg(kEppDataOffset), kOwnAddress);
    WritePort(ports_, Reg(kEppAddressOffset), kSelectClock);
    WritePort(ports_, Reg(kEppDataOffset), kClock12MHz90kHz);
    WritePort(ports_, Reg(kEppAddressOffset), kIdle);
    WritePort(ports_, Reg(kEppDataOffset), kDetectionByte);
    return ReadPort(ports_, Reg(kEppDataOffset));
}

std::int32_t BusAdapter::ReadStatus() {
    return ReadPort(ports_, Reg(kEppAddressOffset));
}

std::int32_t BusAdapter::PollStatus(std::uint8_t mask, std::uint8_t wanted) {
    for (std::int32_t n = 0;;) {
        if ((ReadStatus() & mask) == wanted) {
            return 0;
        }
        if (++n > kPollLimit) {
            return n;
        }
    }
}

std::int32_t BusAdapter::WaitBusFree() {
    return PollStatus(kStatusBb, kStatusBb);
}

std::int32_t BusAdapter::WaitTransferDone() {
    return PollStatus(kStatusPin | kStatusLrb, 0);
}

std::int32_t BusAdapter::WriteMessage(std::uint8_t address, std::int8_t count,
                                      const MessageArray& message) {
    if (WaitBusFree() != 0) {
        return kBusNotFree;
    }
    WritePort(ports_, Reg(kEppDataOffset), address & ~kReadBit);  // always the write direction
    WritePort(ports_, Reg(kEppAddressOffset), kStart);
    std::int32_t result = kBusNotFree;
    const int bytes = std::min<int>(count, kMaxMessageCount);
    for (int i = 0; i < bytes; ++i) {
        if (WaitTransferDone() == 0) {
            WritePort(ports_, Reg(kEppDataOffset), message[static_cast<std::size_t>(i) + 2]);
            result = kNoStop;
        }
    }
    if (WaitTransferDone() != 0) {
        return result;
    }
    WritePort(ports_, Reg(kEppAddressOffset), kStop);
    return kStopWritten;
}

void StartBus(BusAdapter& bus) {
    ResetPattern = kResetPattern;
    bus.SetBasePort(kLpt1Base);
    bus.SetUpPort();
}

std::optional<std::string_view> ResetAndDetect(BusAdapter& bus) {
    std::optional<std::string_view> caption;
    if (bus.ResetController(ResetPattern) != kDetectionByte) {
        bus.SetUpPort();
        caption = kCaptionNotFound;
    }
    if (bus.ResetController(ResetPattern) == kDetectionByte) {
        bus.SetUpPort();
        caption = kCaptionOk;
    }
    return caption;
}

}  // namespace pcmd
