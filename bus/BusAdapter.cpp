#include "bus/BusAdapter.h"

#include <algorithm>
#include <optional>
#include <string>

#include "bus/Hex.h"
#include "bus/Registers.h"

namespace pcmd {

void WritePort(PortLibrary& ports, std::int32_t port, std::int32_t value, bool* ok) {
    *ok = ports.SetPortVal(static_cast<std::uint32_t>(port),
                           static_cast<std::uint32_t>(value) & 0xFF, 1);
}

std::int32_t ReadPort(PortLibrary& ports, std::int32_t port, bool* ok) {
    std::uint32_t value = 0xFF;
    *ok = ports.GetPortVal(static_cast<std::uint32_t>(port), &value, 1);
    if (!*ok) {
        value = 0xFF;
    }
    return static_cast<std::int32_t>(value & 0xFF);
}

void WritePort(PortLibrary& ports, std::int32_t port, std::int32_t value) {
    bool ok = false;
    WritePort(ports, port, value, &ok);
}

std::int32_t ReadPort(PortLibrary& ports, std::int32_t port) {
    bool ok = false;
    return ReadPort(ports, port, &ok);
}

void BusAdapter::Write(PortOffset offset, std::int32_t value) {
    bool ok = false;
    WritePort(ports_, Reg(offset), value, &ok);
    ++accesses_;
    failedAccesses_ += ok ? 0 : 1;
}

std::int32_t BusAdapter::Read(PortOffset offset) {
    bool ok = false;
    const std::int32_t value = ReadPort(ports_, Reg(offset), &ok);
    ++accesses_;
    failedAccesses_ += ok ? 0 : 1;
    return value;
}

bool BusAdapter::TakeEppTimeout() {
    const auto set = [this] {
        return (ReadPort(ports_, Reg(kStatusOffset)) & kStatusEppTimeout) != 0;
    };
    const bool was = set();
    if (was && set()) {
        WritePort(ports_, Reg(kStatusOffset), kStatusEppTimeout);
        WritePort(ports_, Reg(kStatusOffset), 0x00);
    }
    return was;
}

BusAdapter::BusAdapter(PortLibrary& ports, PerformanceCounter& counter, const ErrorReporter& report)
    : ports_(ports), counter_(counter) {
    std::int64_t frequency = 0;
    const bool ok = counter_.QueryPerformanceFrequency(&frequency);
    TimerFrequency = ok ? frequency : 1;
    frequencyKnown_ = ok && frequency > 0;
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
    // Most of the wait asleep, the rest spinning on the counter, which alone ends the wait.
    if (frequencyKnown_ && failedInARow == 0 && ticks > 0) {
        counter_.SleepBefore(target);
    }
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
    return ReadPort(ports_, Reg(kDataOffset));
}

void BusAdapter::PulseReset(std::uint8_t pattern) {
    Write(kEcrOffset, kEcrStandard);
    const std::int32_t control = Read(kControlOffset);
    Write(kDataOffset, pattern);
    Write(kControlOffset, control & ~kControlNInit);  // nInit low: reset
    DelayMs(1);
    Write(kDataOffset, pattern);
    Write(kControlOffset, kControlNInit);  // nInit high, all else 0
    Write(kEcrOffset, kEcrEpp);
}

std::int32_t BusAdapter::ResetController(std::uint8_t pattern) {
    const std::optional<std::int64_t> start = Now();
    accesses_ = failedAccesses_ = 0;
    PulseReset(pattern);
    Write(kEppAddressOffset, kSelectOwnAddress);
    Write(kEppDataOffset, kOwnAddress);
    Write(kEppAddressOffset, kSelectClock);
    Write(kEppDataOffset, kClock12MHz90kHz);
    Write(kEppAddressOffset, kIdle);
    Write(kEppDataOffset, kDetectionByte);
    const std::int32_t readBack = Read(kEppDataOffset);
    ResetReport report;
    report.source = Source();
    report.readBack = readBack;
    report.failedAccesses = failedAccesses_;
    if (!ports_.IsOpen()) {
        report.noAccess = ports_.Description();
    } else if (failedAccesses_ > 0) {
        TakeEppTimeout();
    }
    if (observer_) {
        report.elapsed = Since(start);
        observer_(report);
    }
    return readBack;
}

std::int32_t BusAdapter::ReadStatus() {
    return Read(kEppAddressOffset);
}

BusAdapter::Poll BusAdapter::PollStatus(std::uint8_t mask, std::uint8_t wanted) {
    Poll poll;
    for (std::int32_t n = 0;;) {
        poll.last = static_cast<std::uint8_t>(ReadStatus());
        ++poll.reads;
        if ((poll.last & mask) == wanted) {
            return poll;
        }
        if (++n > kPollLimit) {
            poll.result = n;
            return poll;
        }
    }
}

std::int32_t BusAdapter::WaitBusFree() {
    return PollStatus(kStatusBb, kStatusBb).result;
}

std::int32_t BusAdapter::WaitTransferDone() {
    return PollTransferDone().result;
}

namespace {

// What the last status read of a wait says of the byte before it. PIN and LRB decide the
// wait; LAB and BER, which come with PIN = 0, tell why a byte that "finished" went nowhere.
// (A missing controller reads 0xFF: PIN = 1, so its other bits mean nothing.)
ByteOutcome OutcomeOf(bool done, std::uint8_t status) {
    const bool finished = (status & kStatusPin) == 0;
    if (finished && (status & kStatusLab) != 0) {
        return ByteOutcome::ArbitrationLost;
    }
    if (finished && (status & kStatusBer) != 0) {
        return ByteOutcome::BusError;
    }
    if (done) {
        return ByteOutcome::Acknowledged;
    }
    return finished ? ByteOutcome::NotAcknowledged : ByteOutcome::NotCompleted;
}

}  // namespace

std::int32_t BusAdapter::WriteMessage(std::uint8_t address, std::int8_t count,
                                      const MessageArray& message) {
    return WriteMessage(address, count, message, nullptr);
}

std::int32_t BusAdapter::WriteMessage(std::uint8_t address, std::int8_t count,
                                      const MessageArray& message, TransferReport* written) {
    const std::optional<std::int64_t> start = Now();
    const int bytes = std::min<int>(count, kMaxMessageCount);
    TransferReport report;
    report.address.value = address & ~kReadBit;
    for (int i = 0; i < bytes; ++i) {
        report.bytes.push_back({message[static_cast<std::size_t>(i) + 2], ByteOutcome::Skipped, 0});
    }
    const auto finish = [&](std::int32_t code) {
        if (observer_ || written != nullptr) {
            report.source = Source();
            report.code = code;
            report.elapsed = Since(start);
        }
        if (observer_) {
            observer_(report);
        }
        if (written != nullptr) {
            *written = report;
        }
        return code;
    };

    accesses_ = failedAccesses_ = 0;
    // The first byte whose EPP cycles the port library could not carry out; the time-out bit
    // such a cycle set is cleared once the message is over.
    const auto noteFailure = [&](int byte) {
        if (failedAccesses_ > 0 && !report.eppTimedOutAt) {
            report.eppTimedOutAt = byte;
        }
    };
    const auto finishClearing = [&](std::int32_t code) {
        if (!ports_.IsOpen()) {
            report.noAccess = ports_.Description();
            report.eppTimedOutAt.reset();
        } else if (failedAccesses_ > 0) {
            TakeEppTimeout();
        }
        return finish(code);
    };
    const Poll free = PollStatus(kStatusBb, kStatusBb);
    report.busWaitReads = free.reads;
    noteFailure(0);
    if (free.result != 0) {
        report.busBusy = true;
        report.address.outcome = ByteOutcome::Skipped;
        return finishClearing(kBusNotFree);
    }
    Write(kEppDataOffset, address & ~kReadBit);  // always the write direction
    Write(kEppAddressOffset, kStart);
    report.started = true;
    noteFailure(0);
    // Each wait tells how the last byte written ended.
    ByteReport* pending = &report.address;
    const auto index = [&report](const ByteReport* byte) {
        return byte == &report.address ? 0 : static_cast<int>(byte - report.bytes.data()) + 1;
    };
    const auto settle = [&](const Poll& poll) {
        pending->statusReads += poll.reads;
        pending->outcome = OutcomeOf(poll.result == 0, poll.last);
        noteFailure(index(pending));
    };
    const auto stop = [&] {
        const int failedBefore = failedAccesses_;
        Write(kEppAddressOffset, kStop);
        report.stopSent = failedAccesses_ == failedBefore;
    };
    std::int32_t result = kBusNotFree;
    // A byte that outlasts its wait ends the message there: STOP, and no later byte is written,
    // so a slow byte cannot shift the rest of the message onto other registers of the slave.
    const auto stopAfterTimeOut = [&] {
        report.timedOutByte = index(pending);
        stop();
        return finishClearing(result);
    };
    for (int i = 0; i < bytes; ++i) {
        const Poll done = PollTransferDone();
        settle(done);
        if (done.result != 0) {
            return stopAfterTimeOut();
        }
        Write(kEppDataOffset, message[static_cast<std::size_t>(i) + 2]);
        result = kNoStop;
        pending = &report.bytes[static_cast<std::size_t>(i)];
        noteFailure(i + 1);
    }
    const Poll last = PollTransferDone();
    settle(last);
    if (last.result != 0) {
        return stopAfterTimeOut();
    }
    stop();
    return finishClearing(kStopWritten);
}

namespace {

// How a bounded PIN wait ended for one byte. For the address and written bytes LRB is the
// slave's acknowledge; for a byte read it is the master's own and says nothing here.
ByteOutcome PinOutcome(bool done, std::uint8_t status, bool slaveAcknowledges) {
    // A missing controller reads 0xFF: PIN stays 1 and the other bits mean nothing.
    if (done && (status & kStatusLab) != 0) {
        return ByteOutcome::ArbitrationLost;
    }
    if (done && (status & kStatusBer) != 0) {
        return ByteOutcome::BusError;
    }
    if (!done) {
        return ByteOutcome::NotCompleted;
    }
    if (slaveAcknowledges && (status & kStatusLrb) != 0) {
        return ByteOutcome::NotAcknowledged;
    }
    return ByteOutcome::Acknowledged;
}

// Why a transfer cannot be put on the bus at all, or nothing.
std::optional<std::string> RefusedTransfer(std::span<const I2cSegment> segments) {
    if (segments.empty()) {
        return "a transfer needs at least one segment: nothing sent";
    }
    for (const I2cSegment& s : segments) {
        if (s.IsRead() && (s.count == 0 || s.count > kMaxReadCount)) {
            return "a read takes 1 to " + std::to_string(kMaxReadCount) + " bytes: nothing sent";
        }
    }
    return std::nullopt;
}

}  // namespace

TransferReport BusAdapter::Transfer(std::uint8_t address, std::span<const I2cSegment> segments) {
    const std::optional<std::int64_t> start = Now();
    TransferReport report;
    report.source = Source();
    // Every byte starts as skipped; the run below settles those it reaches.
    const auto addressOf = [address](const I2cSegment& s) {
        return static_cast<std::uint8_t>((address & ~kReadBit) | (s.IsRead() ? kReadBit : 0));
    };
    const auto fill = [&](const I2cSegment& s, ByteReport& a, std::vector<ByteReport>& bytes) {
        a = {addressOf(s), ByteOutcome::Skipped, 0};
        for (std::size_t i = 0; i < s.Length(); ++i) {
            bytes.push_back({s.IsRead() ? std::uint8_t{0} : s.bytes[i], ByteOutcome::Skipped, 0});
        }
    };
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (k == 0) {
            fill(segments[k], report.address, report.bytes);
        } else {
            report.repeated.emplace_back();
            fill(segments[k], report.repeated.back().address, report.repeated.back().bytes);
        }
    }
    const auto finish = [&]() -> TransferReport {
        report.elapsed = Since(start);
        if (observer_) {
            observer_(report);
        }
        return report;
    };
    if (auto refused = RefusedTransfer(segments)) {
        report.address.outcome = ByteOutcome::Skipped;
        report.failure = std::move(refused);
        return finish();
    }

    const Poll free = PollStatus(kStatusBb, kStatusBb);
    report.busWaitReads = free.reads;
    if (free.result != 0) {
        report.busBusy = true;
        return finish();
    }
    // Settles one byte from its PIN wait; false when the transfer cannot go on. A missing
    // acknowledge or a time-out leaves this controller master: it ends the transfer with STOP.
    const auto settle = [&](ByteReport& byte, bool slaveAcknowledges) {
        const Poll poll = PollPin();
        byte.statusReads = poll.reads;
        byte.outcome = PinOutcome(poll.result == 0, poll.last, slaveAcknowledges);
        if (byte.outcome == ByteOutcome::Acknowledged) {
            return true;
        }
        if (byte.outcome == ByteOutcome::NotAcknowledged ||
            byte.outcome == ByteOutcome::NotCompleted) {
            WritePort(ports_, Reg(kEppAddressOffset), kStop);
            report.stopSent = true;
        }
        return false;
    };
    bool restarted = false;  // the repeated START of the next segment has been written
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const I2cSegment& segment = segments[k];
        const bool last = k + 1 == segments.size();
        ByteReport& a = k == 0 ? report.address : report.repeated[k - 1].address;
        std::vector<ByteReport>& bytes = k == 0 ? report.bytes : report.repeated[k - 1].bytes;
        if (k == 0) {
            WritePort(ports_, Reg(kEppDataOffset), a.value);
            WritePort(ports_, Reg(kEppAddressOffset), kStart);
            report.started = true;
        } else {
            if (!restarted) {
                WritePort(ports_, Reg(kEppAddressOffset), kRepeatedStart);
            }
            WritePort(ports_, Reg(kEppDataOffset), a.value);
        }
        restarted = false;
        if (!settle(a, true)) {
            return finish();
        }
        if (!segment.IsRead()) {
            for (ByteReport& b : bytes) {
                WritePort(ports_, Reg(kEppDataOffset), b.value);
                if (!settle(b, true)) {
                    return finish();
                }
            }
            if (last) {
                WritePort(ports_, Reg(kEppAddressOffset), kStop);
                report.stopSent = true;
            }
            continue;
        }
        // Master receiver: the dummy read of S0 starts the first byte; reading byte i out of
        // S0 starts byte i + 1. ACK is cleared before the last byte is started.
        const std::size_t n = bytes.size();
        if (n == 1) {
            WritePort(ports_, Reg(kEppAddressOffset), kNoAckNext);
        }
        ReadPort(ports_, Reg(kEppDataOffset));
        for (std::size_t i = 0; i < n; ++i) {
            if (!settle(bytes[i], false)) {
                return finish();
            }
            if (i + 2 == n) {
                WritePort(ports_, Reg(kEppAddressOffset), kNoAckNext);
            } else if (i + 1 == n) {
                // STOP or the next START before the last byte leaves S0, so none is started.
                if (last) {
                    WritePort(ports_, Reg(kEppAddressOffset), kStop);
                    report.stopSent = true;
                } else {
                    WritePort(ports_, Reg(kEppAddressOffset), kRepeatedStart);
                    restarted = true;
                }
            }
            bytes[i].value = static_cast<std::uint8_t>(ReadPort(ports_, Reg(kEppDataOffset)));
            bytes[i].outcome =
                i + 1 == n ? ByteOutcome::NotAcknowledged : ByteOutcome::Acknowledged;
        }
    }
    return finish();
}

void BusAdapter::Report(const BusReport& report) const {
    if (observer_) {
        observer_(report);
    }
}

std::string BusAdapter::Source() const {
    return "PCF8584 at " + HexNumber(static_cast<std::uint32_t>(BasePort));
}

std::optional<std::int64_t> BusAdapter::Now() {
    std::int64_t now = 0;
    if (!observer_ || !frequencyKnown_ || !counter_.QueryPerformanceCounter(&now)) {
        return std::nullopt;
    }
    return now;
}

std::optional<std::chrono::nanoseconds> BusAdapter::Since(std::optional<std::int64_t> start) {
    const std::optional<std::int64_t> now = start ? Now() : std::nullopt;
    if (!now) {
        return std::nullopt;
    }
    const long double ticks = static_cast<long double>(*now - *start);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(
        ticks * 1'000'000'000.0L / static_cast<long double>(TimerFrequency)));
}

}  // namespace pcmd
