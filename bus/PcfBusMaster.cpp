#include "bus/PcfBusMaster.h"

#include <algorithm>

#include "bus/Registers.h"
#include "bus/TransferReport.h"

namespace pcmd {

namespace {

// What keeps transfers off the bus after a reset whose EPP cycle at step timed out.
std::string ResetFailedText(const std::string& step) {
    return "controller reset failed: EPP cycle timed out at " + step;
}

}  // namespace

void PcfBusMaster::Start() {
    bus_.SetBasePort(kLpt1Base);
    bus_.SetUpPort();
    notPrepared_.reset();
}

void PcfBusMaster::Prepare() {
    bus_.SetUpPort();
    const std::optional<std::string> setUp = bus_.SetUpFailure();
    bus_.ResetController(resetPattern_);
    const std::optional<std::string>& reset = bus_.ResetFailure();
    notPrepared_.reset();
    if (setUp) {
        notPrepared_ = "port set-up failed: EPP cycle timed out at " + *setUp;
    } else if (reset) {
        notPrepared_ = ResetFailedText(*reset);
    }
}

TransferReport PcfBusMaster::NotPrepared(std::uint8_t address,
                                         std::span<const I2cSegment> segments) const {
    TransferReport report = SkeletonReport(address, segments, ByteOutcome::Skipped);
    report.source = bus_.Source();
    // The port was used (the set-up and the reset): a failure, not a refusal of the request.
    report.attempted = true;
    report.failure = notPrepared_;
    report.failureKind = FailureKind::Error;
    return report;
}

void PcfBusMaster::Write(const I2cMessage& message, bool) {
    if (notPrepared_) {
        const I2cSegment segment = I2cSegment::Write(message.bytes);
        bus_.Report(NotPrepared(message.address, std::span(&segment, 1)));
        return;
    }
    TransferReport written;
    WriteAndPause(message, &written);
}

void PcfBusMaster::WriteAndPause(const I2cMessage& message, TransferReport* written) {
    // Position 1 holds the address, 2.. the bytes after it, as the driver reads them.
    MessageArray array{};
    array[1] = message.address;
    const std::size_t count = std::min<std::size_t>(message.bytes.size(), kMaxMessageCount);
    std::copy_n(message.bytes.begin(), count, array.begin() + 2);
    bus_.WriteMessage(message.address, static_cast<std::int8_t>(count), array, written);
    ResetIfHeld(*written);
    bus_.DelayMs(kPauseAfterMessageMs);
}

void PcfBusMaster::ResetIfHeld(const TransferReport& report) {
    if (report.busHeld) {
        Check();
    }
}

TransferReport PcfBusMaster::Transfer(const I2cTransfer& transfer, bool) {
    const auto& segments = transfer.segments;
    if (notPrepared_) {
        TransferReport report = NotPrepared(transfer.address, segments);
        bus_.Report(report);
        return report;
    }
    if (segments.size() == 1 && !segments[0].IsRead() && !segments[0].bytes.empty() &&
        segments[0].bytes.size() <= static_cast<std::size_t>(kMaxMessageCount)) {
        // Send's own message, with WriteMessage's port sequence.
        TransferReport written;
        WriteAndPause(I2cMessage{transfer.address, segments[0].bytes}, &written);
        return written;
    }
    TransferReport report = bus_.Transfer(transfer.address, segments);
    ResetIfHeld(report);
    if (report.started && transfer.EndsWithWrite()) {
        bus_.DelayMs(kPauseAfterMessageMs);
    }
    return report;
}

CheckResult PcfBusMaster::Check() {
    CheckResult result = CheckResult::Unchanged;
    const std::int32_t r1 = bus_.ResetController(resetPattern_);
    if (r1 != kDetectionByte) {
        bus_.SetUpPort();
        result = CheckResult::NotFound;
    }
    const std::int32_t r2 = bus_.ResetController(resetPattern_);
    if (r2 == kDetectionByte) {
        bus_.SetUpPort();
        result = CheckResult::Found;
    }
    // The last reset decides whether the controller is programmed: a failed one keeps what
    // follows off the bus, a clean one that found the controller lets it go again.
    if (const std::optional<std::string>& reset = bus_.ResetFailure()) {
        notPrepared_ = ResetFailedText(*reset);
    } else if (result == CheckResult::Found) {
        notPrepared_.reset();
    }
    bus_.Report(DetectionReport{bus_.Source(), r1, r2, result, std::nullopt, std::nullopt});
    return result;
}

}  // namespace pcmd
