#include "bus/TransferReport.h"

#include <algorithm>

#include "bus/Registers.h"

namespace pcmd {

namespace {

// What i2c-dev says of a missing acknowledge.
constexpr std::string_view kNoAcknowledge = "no acknowledge";

// The address byte of a segment to address, with the segment's direction in bit 0.
std::uint8_t SegmentAddress(std::uint8_t address, const I2cSegment& segment) {
    return static_cast<std::uint8_t>((address & ~kReadBit) | (segment.IsRead() ? kReadBit : 0));
}

void Fill(std::uint8_t address, const I2cSegment& segment, ByteOutcome initial, ByteReport& a,
          std::vector<ByteReport>& bytes) {
    a = {SegmentAddress(address, segment), initial, 0};
    for (std::size_t i = 0; i < segment.Length(); ++i) {
        bytes.push_back({segment.IsRead() ? std::uint8_t{0} : segment.bytes[i], initial, 0});
    }
}

// Calls visit(address, bytes, repeated) for every segment of a report, in order.
template <typename Visit>
void ForEachSegment(const TransferReport& report, Visit visit) {
    visit(report.address, report.bytes, false);
    for (const SegmentReport& s : report.repeated) {
        visit(s.address, s.bytes, true);
    }
}

// A byte that was received or went out as meant (or that the master cannot tell apart).
bool Whole(const ByteReport& byte) {
    return byte.outcome == ByteOutcome::Acknowledged || byte.outcome == ByteOutcome::Unknown;
}

// What befell a byte that did not go out whole ("EPP cycle timed out at byte 2", ...), where
// is its name; nothing for one that did.
std::optional<std::string> TroubleOf(const ByteReport& byte, bool readByte,
                                     const std::string& where) {
    switch (byte.outcome) {
        case ByteOutcome::CycleFailed:
            return "EPP cycle timed out at " + where;
        case ByteOutcome::NotAcknowledged:
            // The master itself does not acknowledge the last byte it reads.
            return readByte ? std::nullopt
                            : std::optional<std::string>("no acknowledge at " + where);
        case ByteOutcome::NotCompleted:
            return "no completion at " + where;
        case ByteOutcome::ArbitrationLost:
            return "arbitration lost at " + where;
        case ByteOutcome::BusError:
            return "bus error at " + where;
        case ByteOutcome::Skipped:
            return where + (readByte ? " not read" : " not sent");
        case ByteOutcome::Acknowledged:
        case ByteOutcome::Unknown:
            break;
    }
    return std::nullopt;
}

}  // namespace

TransferReport SkeletonReport(std::uint8_t address, std::span<const I2cSegment> segments,
                              ByteOutcome initial) {
    TransferReport report;
    report.address = {static_cast<std::uint8_t>(address & ~kReadBit), initial, 0};
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (k == 0) {
            Fill(address, segments[k], initial, report.address, report.bytes);
        } else {
            report.repeated.emplace_back();
            Fill(address, segments[k], initial, report.repeated.back().address,
                 report.repeated.back().bytes);
        }
    }
    return report;
}

std::vector<std::uint8_t> BytesRead(const TransferReport& report) {
    std::vector<std::uint8_t> bytes;
    if (!report.started || report.failure) {
        return bytes;
    }
    bool whole = true;
    ForEachSegment(report,
                   [&](const ByteReport& address, const std::vector<ByteReport>& segment, bool) {
                       // Nothing comes after an address nobody took.
                       whole = whole && Whole(address);
                       if (!IsReadAddress(address) || !whole) {
                           return;
                       }
                       for (const ByteReport& b : segment) {
                           whole = whole && (Whole(b) || b.outcome == ByteOutcome::NotAcknowledged);
                           if (!whole) {
                               return;
                           }
                           bytes.push_back(b.value);
                       }
                   });
    return bytes;
}

bool FullyAcknowledged(const TransferReport& report) {
    if (!report.started || report.busBusy || report.failure || !report.stopSent ||
        report.failedAccesses > 0) {
        return false;
    }
    bool whole = true;
    // A read ends with the master's own "no acknowledge" on its last byte, and only there.
    ForEachSegment(
        report, [&whole](const ByteReport& address, const std::vector<ByteReport>& bytes, bool) {
            whole = whole && Whole(address);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const bool lastRead = IsReadAddress(address) && i + 1 == bytes.size();
                whole = whole && (Whole(bytes[i]) ||
                                  (lastRead && bytes[i].outcome == ByteOutcome::NotAcknowledged));
            }
        });
    return whole;
}

bool RefusedUnsent(const TransferReport& report) {
    return !report.started && !report.attempted && !report.busBusy && report.failure.has_value();
}

bool AddressNotAcknowledged(const TransferReport& report) {
    if (!report.started) {
        return false;
    }
    if (report.address.outcome == ByteOutcome::NotAcknowledged) {
        return true;
    }
    // A master that only knows the whole transfer failed says so in words.
    return report.address.outcome == ByteOutcome::Unknown && report.failure &&
           report.failure->starts_with(kNoAcknowledge);
}

std::string FailureText(const TransferReport& report) {
    if (report.noAccess) {
        return "no port access";
    }
    if (report.busBusy) {
        return "bus busy";
    }
    // The bytes in trouble, named as the bus log names them: written bytes and bytes read each
    // counted on through the transfer. A failed cycle comes first: it is why the rest ended.
    std::optional<std::string> cycle;
    std::optional<std::string> first;
    std::size_t written = 1;
    std::size_t read = 1;
    const auto note = [&](const ByteReport& b, bool readByte, const std::string& where) {
        const std::optional<std::string> trouble = TroubleOf(b, readByte, where);
        if (b.outcome == ByteOutcome::CycleFailed && !cycle) {
            cycle = trouble;
        } else if (trouble && !first) {
            first = trouble;
        }
    };
    ForEachSegment(report, [&](const ByteReport& address, const std::vector<ByteReport>& bytes,
                               bool repeated) {
        const bool reading = IsReadAddress(address);
        note(address, false, repeated ? "the address after the repeated START" : "the address");
        std::size_t& n = reading ? read : written;
        for (const ByteReport& b : bytes) {
            note(b, reading, (reading ? "read byte " : "byte ") + std::to_string(n));
            ++n;
        }
    });
    if (cycle) {
        return *cycle;
    }
    if (report.busHeld) {
        return "EPP cycle timed out at the STOP, twice, and the bus stayed held";
    }
    if (report.stopRetried) {
        return "EPP cycle timed out at the STOP (written again)";
    }
    if (report.failedAccesses > 0) {
        return "an EPP cycle timed out";
    }
    if (AddressNotAcknowledged(report)) {
        return "no acknowledge at the address";
    }
    if (report.failure) {
        return *report.failure;
    }
    if (first) {
        return *first;
    }
    if (report.started && !report.stopSent) {
        return "no STOP";
    }
    return FullyAcknowledged(report) ? std::string() : std::string("not acknowledged");
}

MessageOutcome OutcomeOf(const TransferReport& report) {
    if (FullyAcknowledged(report)) {
        return MessageOutcome::Acknowledged;
    }
    if (report.failure) {
        switch (report.failureKind) {
            case FailureKind::NeedsForce:
                return MessageOutcome::NeedsForce;
            case FailureKind::NotAcknowledged:
                return MessageOutcome::NotAcknowledged;
            case FailureKind::Error:
            case FailureKind::CannotCarry:
                return MessageOutcome::Failed;
        }
    }
    if (report.busBusy || !report.started) {
        return MessageOutcome::Failed;
    }
    // The first byte in trouble decides: what follows a refused address is its consequence.
    std::vector<const ByteReport*> all{&report.address};
    for (const ByteReport& b : report.bytes) {
        all.push_back(&b);
    }
    for (const ByteReport* b : all) {
        switch (b->outcome) {
            case ByteOutcome::NotAcknowledged:
                return MessageOutcome::NotAcknowledged;
            case ByteOutcome::NotCompleted:
            case ByteOutcome::Skipped:
            case ByteOutcome::ArbitrationLost:
            case ByteOutcome::BusError:
            case ByteOutcome::CycleFailed:
                return MessageOutcome::Failed;
            case ByteOutcome::Acknowledged:
            case ByteOutcome::Unknown:
                break;
        }
    }
    return MessageOutcome::Failed;
}

}  // namespace pcmd
