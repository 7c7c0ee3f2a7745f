/*
 * Carries register reads, register writes and address probes as I2C transfers and turns each
 * report into bytes, a status or a probe outcome. ReadRegisters and ReadAt go through ReadOnce,
 * which like WriteRegister sends by way of Run. Probe calls the master itself, because a declined
 * hazard has to end it before anything is sent. ReadRegisters keeps the piece length learnt so far
 * in most_ and shortens it on a refusal; Follow resets it when the master's name changes.
 */
#include "commands/MasterRegisterBus.h"

#include <algorithm>
#include <array>

#include "bus/Hex.h"
#include "bus/TransferReport.h"
#include "commands/AddressForms.h"

namespace pcmd {

namespace {

// Shorter reads to fall back to: an SMBus I2C block, a word, a byte.
constexpr std::array kShorterReads{32, 2, 1};
// What i2c-dev says of a kernel driver holding the address.
constexpr std::string_view kHeldByDriver = "in use by a kernel driver";

}  // namespace

// Runs before most_ is used, in MostPerRead and ReadRegisters, so a length learnt on one adapter
// is not applied to the next. It is const over mutable fields because MostPerRead is const.
void MasterRegisterBus::Follow() const {
    if (std::string name = master_.Name(); name != learntOn_) {
        learntOn_ = std::move(name);
        most_ = kLongestRead;
    }
}

int MasterRegisterBus::MostPerRead() const {
    Follow();
    return most_;
}

TransferReport MasterRegisterBus::Run(const I2cTransfer& transfer) {
    bool force = false;
    // Without a confirm_ callback, or when it says no, the transfer still goes to the master, but
    // with force false.
    if (const std::optional<Hazard> hazard = master_.TransferHazard(transfer)) {
        force = confirm_ && confirm_(transfer, *hazard);
    }
    return master_.Transfer(transfer, force);
}

ProbeResult MasterRegisterBus::Probe(std::uint8_t address7, ProbeMethod method) {
    I2cTransfer transfer{DevOf(address7), {}};
    transfer.segments.push_back(method == ProbeMethod::QuickWrite ? I2cSegment::Write({})
                                                                  : I2cSegment::Read(1));
    bool force = false;
    if (const std::optional<Hazard> hazard = master_.TransferHazard(transfer)) {
        // Unlike in Run, a hazard nobody confirms ends the matter here, with the hazard's text as
        // the reason.
        if (!confirm_ || !confirm_(transfer, *hazard)) {
            return {ProbeOutcome::Refused, hazard->text};
        }
        force = true;
    }
    const TransferReport report = master_.Transfer(transfer, force);
    if (report.busBusy) {
        return {ProbeOutcome::BusBusy, "bus busy"};
    }
    // A refusal before sending tells nothing about the device, so it is sorted out before the
    // acknowledge is looked at. The failure text is dereferenced here, which relies on it being
    // set whenever RefusedUnsent holds.
    if (RefusedUnsent(report)) {
        if (report.failure->find(kHeldByDriver) != std::string::npos) {
            return {ProbeOutcome::InUse, *report.failure};
        }
        return {ProbeOutcome::Unsupported, *report.failure};
    }
    // A port access that failed leaves the answer unknown, even where the address looked
    // refused or taken.
    if (report.failedAccesses > 0) {
        return {ProbeOutcome::Failed, FailureText(report)};
    }
    if (AddressNotAcknowledged(report)) {
        return {ProbeOutcome::NoAnswer, {}};
    }
    // An unknown address outcome counts as an answer as long as the report names no failure.
    if (report.address.outcome == ByteOutcome::Acknowledged ||
        (report.address.outcome == ByteOutcome::Unknown && !report.failure)) {
        return {ProbeOutcome::Answered, {}};
    }
    return {ProbeOutcome::Failed, FailureText(report)};
}

RegisterBytes MasterRegisterBus::ReadOnce(std::uint8_t dev,
                                          const std::vector<std::uint8_t>& pointer, int count,
                                          bool* refused) {
    const TransferReport report = Run(RegisterRead(dev, pointer, static_cast<std::size_t>(count)));
    RegisterBytes read;
    // Only a read the master turned down unsent as one it cannot carry is tried in shorter
    // pieces: reading again after a real failure could lose what a FIFO or a clear-on-read
    // register gave.
    *refused = RefusedUnsent(report) && report.failureKind == FailureKind::CannotCarry;
    // Bytes are taken over even from a failed read: ReadRegisters hands them on, ReadAt drops
    // them.
    read.bytes = BytesRead(report);
    if (!FullyAcknowledged(report) || read.bytes.size() != static_cast<std::size_t>(count)) {
        // A missing acknowledge is believed only where no port access failed, the same rule as in
        // Probe and WriteRegister.
        read.addressNotAcknowledged = AddressNotAcknowledged(report) && report.failedAccesses == 0;
        read.error =
            read.addressNotAcknowledged ? "no acknowledge at " + DevForm(dev) : FailureText(report);
        if (read.error->empty()) {
            read.error = "a short read";
        }
    }
    return read;
}

RegisterBytes MasterRegisterBus::ReadRegisters(std::uint8_t dev, int first, int count) {
    Follow();
    RegisterBytes whole;
    for (int at = first; at < first + count;) {
        const int piece = std::min(most_, first + count - at);
        bool refused = false;
        RegisterBytes read = ReadOnce(dev, {static_cast<std::uint8_t>(at)}, piece, &refused);
        if (refused && piece > 1) {
            const auto shorter = std::find_if(kShorterReads.begin(), kShorterReads.end(),
                                              [piece](int n) { return n < piece; });
            // The search always finds an entry, since piece is above 1 and the list ends in 1. A
            // refused 256 goes to 32, a refused 20 straight to 2. The loop then retries from the
            // same address, and later calls start at the shorter length.
            most_ = *shorter;
            continue;
        }
        if (read.error) {
            // What came before the failure stays; the failed piece is named.
            if (!read.addressNotAcknowledged) {
                read.error = "registers " + HexDigits(static_cast<std::uint32_t>(at), 2) + "-" +
                             HexDigits(static_cast<std::uint32_t>(at + piece - 1), 2) + ": " +
                             *read.error;
            }
            whole.bytes.insert(whole.bytes.end(), read.bytes.begin(), read.bytes.end());
            whole.error = read.error;
            whole.addressNotAcknowledged = read.addressNotAcknowledged;
            return whole;
        }
        whole.bytes.insert(whole.bytes.end(), read.bytes.begin(), read.bytes.end());
        at += piece;
    }
    return whole;
}

// Sends one transfer for the whole count, whatever most_ says; a refusal comes back as an error
// like any other, without bytes.
RegisterBytes MasterRegisterBus::ReadAt(std::uint8_t dev, const std::vector<std::uint8_t>& pointer,
                                        int count) {
    bool refused = false;
    RegisterBytes read = ReadOnce(dev, pointer, count, &refused);
    if (read.error) {
        read.bytes.clear();
    }
    return read;
}

Status MasterRegisterBus::WriteRegister(std::uint8_t dev, std::uint8_t reg, std::uint8_t value) {
    const TransferReport report = Run(I2cTransfer{dev, {I2cSegment::Write({reg, value})}});
    if (FullyAcknowledged(report)) {
        return Status::Done();
    }
    return Failure{AddressNotAcknowledged(report) && report.failedAccesses == 0
                       ? "no acknowledge at " + DevForm(dev)
                       : FailureText(report)};
}

}  // namespace pcmd
