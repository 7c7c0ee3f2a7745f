#include "bus/BusAdapter.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

bool BusAdapter::Write(PortOffset offset, std::int32_t value, const char* step) {
    bool ok = false;
    WritePort(ports_, Reg(offset), value, &ok);
    ++accesses_;
    failedAccesses_ += ok ? 0 : 1;
    NoteFailedStep(ok, step);
    return ok;
}

std::int32_t BusAdapter::Read(PortOffset offset, bool* ok, const char* step) {
    bool done = false;
    const std::int32_t value = ReadPort(ports_, Reg(offset), &done);
    ++accesses_;
    failedAccesses_ += done ? 0 : 1;
    NoteFailedStep(done, step);
    if (ok != nullptr) {
        *ok = done;
    }
    return value;
}

void BusAdapter::NoteFailedStep(bool ok, const char* step) {
    if (!ok && step != nullptr && !failedStep_) {
        failedStep_ = step;
    }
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
    // The Super-I/O pair is written blind: ppdev has no way to it at all (the BIOS has set the
    // chip up there), so its writes say nothing about the port.
    WritePort(ports_, kConfigIndexPort, kConfigRegister1);
    WritePort(ports_, kConfigDataPort,
              BasePort == kLpt1Base ? kConfigRegister1Lpt1 : kConfigRegister1Other);
    WritePort(ports_, kConfigIndexPort, kConfigRegister4);
    WritePort(ports_, kConfigDataPort, kConfigRegister4Value);
    setUpFailure_.reset();
    const auto note = [this](bool ok, const char* step) {
        if (!ok && !setUpFailure_ && ports_.IsOpen()) {
            setUpFailure_ = step;
        }
    };
    bool ok = false;
    WritePort(ports_, Reg(kEcrOffset), kEcrByte, &ok);
    note(ok, "the ECR write (byte mode)");
    WritePort(ports_, Reg(kEcrOffset), kEcrEpp, &ok);
    note(ok, "the ECR write (EPP mode)");
    WritePort(ports_, Reg(kDataOffset), kSetUpDataByte, &ok);
    note(ok, "the data register write");
    const std::int32_t readBack = ReadPort(ports_, Reg(kDataOffset), &ok);
    note(ok, "the data register read-back");
    return readBack;
}

void BusAdapter::PulseReset(std::uint8_t pattern) {
    Write(kEcrOffset, kEcrStandard, "the ECR write (standard mode)");
    const std::int32_t control = Read(kControlOffset, nullptr, "the control register read");
    Write(kDataOffset, pattern, "the reset pattern on the data lines");
    Write(kControlOffset, control & ~kControlNInit, "nInit low");  // nInit low: reset
    DelayMs(1);
    Write(kDataOffset, pattern, "the reset pattern after the pulse");
    Write(kControlOffset, kControlNInit, "nInit high");  // nInit high, all else 0
    Write(kEcrOffset, kEcrEpp, "the ECR write (EPP mode)");
}

std::int32_t BusAdapter::ResetController(std::uint8_t pattern) {
    const std::optional<std::int64_t> start = Now();
    accesses_ = failedAccesses_ = 0;
    failedStep_.reset();
    PulseReset(pattern);
    Write(kEppAddressOffset, kSelectOwnAddress, "the selection of S0' (own address)");
    Write(kEppDataOffset, kOwnAddress, "the own address write");
    Write(kEppAddressOffset, kSelectClock, "the selection of S2 (clock)");
    Write(kEppDataOffset, kClock12MHz90kHz, "the clock write");
    Write(kEppAddressOffset, kIdle, "the S1 write (idle)");
    Write(kEppDataOffset, kDetectionByte, "the detection byte write");
    const std::int32_t readBack = Read(kEppDataOffset, nullptr, "the detection byte read-back");
    resetFailure_.reset();
    if (ports_.IsOpen() && failedAccesses_ > 0 && failedStep_) {
        resetFailure_ = *failedStep_;
    }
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
        bool ok = false;
        poll.last = static_cast<std::uint8_t>(Read(kEppAddressOffset, &ok));
        ++poll.reads;
        if (!ok) {
            poll.failed = true;
            poll.result = kWaitTimedOut;
            return poll;
        }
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
    return PollStatus(kStatusPin | kStatusLrb, 0).result;
}

namespace {

// How WriteMessage's wait (PIN and LRB both 0) ended for the byte before it. LAB and BER,
// which come with PIN = 0, tell why a byte that "finished" went nowhere. (A missing
// controller reads 0xFF: PIN = 1, so its other bits mean nothing.)
ByteOutcome TransferDoneOutcome(bool done, std::uint8_t status) {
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

// How a transfer's PIN wait ended for one byte. For the address and written bytes LRB is the
// slave's acknowledge; for a byte read it is the master's own and says nothing here.
ByteOutcome PinOutcome(bool done, std::uint8_t status, bool slaveAcknowledges) {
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

// A message or transfer cut as the kernel's PCF8584 algorithm cuts it: the bus wait, an
// address step, a send-bytes step and a read-bytes step, every byte settled by one wait. A
// step that cannot go on has already ended the transfer (STOP, where this controller may still
// be master) and returns false.
class TransferSteps {
  public:
    // WriteMessage waits for PIN and LRB both 0, so a byte nobody acknowledges waits out the
    // time-out, and LAB or BER let it go on; a transfer waits for PIN alone and reads LRB.
    enum class Rule : std::uint8_t { TransferDone, Pin };

    TransferSteps(BusAdapter& bus, TransferReport& report, Rule rule)
        : bus_(bus), report_(report), rule_(rule) {}

    bool BusFree() {
        const BusAdapter::Poll free = bus_.PollStatus(kStatusBb, kStatusBb);
        report_.busWaitReads = free.reads;
        if (free.failed) {
            return CycleFailed(report_.address, false);
        }
        report_.busBusy = free.result != 0;
        return !report_.busBusy;
    }

    // START (or a repeated START, unless the read before already wrote it) and the address.
    bool Address(ByteReport& address, bool repeated, bool restartWritten) {
        if (!repeated) {
            if (!bus_.Write(kEppDataOffset, address.value)) {
                return CycleFailed(address, false);  // no START: nothing went out
            }
            report_.started = true;
            if (!bus_.Write(kEppAddressOffset, kStart)) {
                return CycleFailed(address, true);
            }
        } else {
            if (!restartWritten && !bus_.Write(kEppAddressOffset, kRepeatedStart)) {
                return CycleFailed(address, true);
            }
            if (!bus_.Write(kEppDataOffset, address.value)) {
                return CycleFailed(address, true);
            }
        }
        return Wait(address, true);
    }

    bool SendBytes(std::vector<ByteReport>& bytes) {
        for (ByteReport& b : bytes) {
            if (!bus_.Write(kEppDataOffset, b.value)) {
                return CycleFailed(b, true);
            }
            ++bytesWritten_;
            if (!Wait(b, true)) {
                return false;
            }
        }
        return true;
    }

    // Master receiver: the dummy read of S0 starts the first byte; reading byte i out of S0
    // starts byte i + 1. ACK is cleared before the last byte is started, and STOP (or the next
    // segment's repeated START) written before the last byte leaves S0, so none is started.
    // countFirst: the first byte is the count of bytes after it (a block read); bytes holds room
    // for the most and is cut to what the count gives. Byte 1 is already on its way when the
    // count is known, so a count of 1 clears ACK while it comes in. A count of 0 or over 32
    // ends the read after that byte, not acknowledged, with STOP and a failure: nothing of it
    // is data.
    bool ReadBytes(std::vector<ByteReport>& bytes, bool last, bool* restartWritten,
                   bool countFirst = false) {
        std::size_t n = bytes.size();
        bool badCount = false;
        if (n == 1 && !bus_.Write(kEppAddressOffset, kNoAckNext)) {
            return CycleFailed(bytes[0], true);
        }
        bool ok = false;
        bus_.Read(kEppDataOffset, &ok);
        if (!ok) {
            return CycleFailed(bytes[0], true);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!Wait(bytes[i], false)) {
                return false;
            }
            bool stopped = false;
            if (i + 2 == n) {
                // Without ACK cleared the last byte would be acknowledged: end here instead.
                if (!bus_.Write(kEppAddressOffset, kNoAckNext)) {
                    return CycleFailed(bytes[i], true);
                }
            } else if (i + 1 == n && (last || badCount)) {
                if (!Stop()) {
                    // Reading S0 now would start another byte on a bus still held.
                    bytes[i].outcome = ByteOutcome::Skipped;
                    return false;
                }
                stopped = true;
            } else if (i + 1 == n) {
                if (!bus_.Write(kEppAddressOffset, kRepeatedStart)) {
                    return CycleFailed(bytes[i], true);
                }
                *restartWritten = true;
            }
            bytes[i].value = static_cast<std::uint8_t>(bus_.Read(kEppDataOffset, &ok));
            if (!ok) {
                return CycleFailed(bytes[i], !stopped);
            }
            bytes[i].outcome =
                i + 1 == n ? ByteOutcome::NotAcknowledged : ByteOutcome::Acknowledged;
            if (countFirst && i == 0) {
                const std::size_t count = bytes[0].value;
                badCount = count == 0 || count > kBlockCountMax;
                n = badCount ? 2 : 1 + count;
                bytes.resize(n);
                if (n == 2 && !bus_.Write(kEppAddressOffset, kNoAckNext)) {
                    return CycleFailed(bytes[1], true);
                }
            }
        }
        if (badCount) {
            report_.failure = "the slave sent a block count of " + std::to_string(bytes[0].value) +
                              " (1 to " + std::to_string(kBlockCountMax) +
                              " allowed): the read was ended, nothing of it is data";
            report_.failureKind = FailureKind::Error;
            return false;
        }
        return true;
    }

    // STOP, written once more if its write fails; where both fail, whether the bus is still
    // held, from one status read.
    bool Stop() {
        if (bus_.Write(kEppAddressOffset, kStop)) {
            report_.stopSent = true;
            return true;
        }
        report_.stopRetried = true;
        if (bus_.Write(kEppAddressOffset, kStop)) {
            report_.stopSent = true;
            return true;
        }
        bool ok = false;
        const auto status = static_cast<std::uint8_t>(bus_.Read(kEppAddressOffset, &ok));
        report_.busHeld = !ok || (status & kStatusBb) == 0;
        return false;
    }

    int BytesWritten() const { return bytesWritten_; }

  private:
    // The one wait after a byte: settles it from the status reads.
    bool Wait(ByteReport& byte, bool slaveAcknowledges) {
        const BusAdapter::Poll poll = rule_ == Rule::TransferDone
                                          ? bus_.PollStatus(kStatusPin | kStatusLrb, 0)
                                          : bus_.PollStatus(kStatusPin, 0);
        byte.statusReads += poll.reads;
        if (poll.failed) {
            return CycleFailed(byte, true);
        }
        const bool done = poll.result == 0;
        if (rule_ == Rule::TransferDone) {
            byte.outcome = TransferDoneOutcome(done, poll.last);
            if (!done) {
                // A byte that outlasts its wait ends the message, so a slow byte cannot shift
                // the rest of the message onto other registers of the slave.
                report_.timedOutByte = Index(byte);
                Stop();
            }
            return done;
        }
        byte.outcome = PinOutcome(done, poll.last, slaveAcknowledges);
        if (byte.outcome == ByteOutcome::NotAcknowledged ||
            byte.outcome == ByteOutcome::NotCompleted) {
            // Still master: it ends the transfer. After LAB or BER it is not.
            Stop();
        }
        return byte.outcome == ByteOutcome::Acknowledged;
    }

    // A port access of this byte failed: the byte is marked and the transfer ends, with STOP
    // where a START may have gone out.
    bool CycleFailed(ByteReport& byte, bool mayBeMaster) {
        byte.outcome = ByteOutcome::CycleFailed;
        if (const std::optional<int> index = Index(byte); index && !report_.eppTimedOutAt) {
            report_.eppTimedOutAt = index;
        }
        if (mayBeMaster) {
            Stop();
        }
        return false;
    }

    // 0 for the address, k for the k-th byte after it, in the first segment only.
    std::optional<int> Index(const ByteReport& byte) const {
        if (&byte == &report_.address) {
            return 0;
        }
        if (!report_.bytes.empty() && &byte >= report_.bytes.data() &&
            &byte < report_.bytes.data() + report_.bytes.size()) {
            return static_cast<int>(&byte - report_.bytes.data()) + 1;
        }
        return std::nullopt;
    }

    BusAdapter& bus_;
    TransferReport& report_;
    Rule rule_;
    int bytesWritten_ = 0;
};

void BusAdapter::Finish(TransferReport& report, std::optional<std::int64_t> start) {
    report.source = Source();
    report.attempted = true;
    report.failedAccesses = failedAccesses_;
    if (!ports_.IsOpen()) {
        report.noAccess = ports_.Description();
        report.eppTimedOutAt.reset();
    } else if (failedAccesses_ > 0) {
        TakeEppTimeout();
    }
    report.elapsed = Since(start);
    if (observer_) {
        observer_(report);
    }
}

std::int32_t BusAdapter::WriteMessage(std::uint8_t address, std::int8_t count,
                                      const MessageArray& message) {
    return WriteMessage(address, count, message, nullptr);
}

std::int32_t BusAdapter::WriteMessage(std::uint8_t address, std::int8_t count,
                                      const MessageArray& message, TransferReport* written) {
    const std::optional<std::int64_t> start = Now();
    const int n = std::clamp<int>(count, 0, kMaxMessageCount);
    const I2cSegment segment =
        I2cSegment::Write(std::vector<std::uint8_t>(message.begin() + 2, message.begin() + 2 + n));
    // Always the write direction, whatever bit 0 of the address.
    TransferReport report = SkeletonReport(address & ~kReadBit, std::span(&segment, 1));
    accesses_ = failedAccesses_ = 0;
    TransferSteps steps(*this, report, TransferSteps::Rule::TransferDone);
    std::int32_t code = kBusNotFree;
    if (steps.BusFree() && steps.Address(report.address, false, false)) {
        const bool sent = steps.SendBytes(report.bytes);
        if (sent && steps.Stop()) {
            code = kStopWritten;
        }
    }
    if (code != kStopWritten && steps.BytesWritten() > 0) {
        code = kNoStop;
    }
    report.code = code;
    Finish(report, start);
    if (written != nullptr) {
        *written = report;
    }
    return code;
}

TransferReport BusAdapter::Transfer(std::uint8_t address, std::span<const I2cSegment> segments) {
    const std::optional<std::int64_t> start = Now();
    TransferReport report = SkeletonReport(address, segments);
    accesses_ = failedAccesses_ = 0;
    if (auto refused = RefusedTransfer(segments)) {
        report.source = Source();
        report.failure = std::move(refused);
        report.failureKind = FailureKind::CannotCarry;
        report.elapsed = Since(start);
        Report(report);
        return report;
    }
    TransferSteps steps(*this, report, TransferSteps::Rule::Pin);
    bool going = steps.BusFree();
    bool restarted = false;  // the repeated START of the next segment has been written
    for (std::size_t k = 0; going && k < segments.size(); ++k) {
        const bool last = k + 1 == segments.size();
        ByteReport& a = k == 0 ? report.address : report.repeated[k - 1].address;
        std::vector<ByteReport>& bytes = k == 0 ? report.bytes : report.repeated[k - 1].bytes;
        going = steps.Address(a, k > 0, restarted);
        restarted = false;
        if (going && segments[k].IsRead()) {
            going = steps.ReadBytes(bytes, last, &restarted, segments[k].countFirst);
        } else if (going) {
            going = steps.SendBytes(bytes) && (!last || steps.Stop());
        }
    }
    Finish(report, start);
    return report;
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
