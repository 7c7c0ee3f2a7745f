/*
 * Puts the reports of bus operations into words: a transfer, a register verify, a controller reset
 * and a detection. The functions only read their report and return text. For a transfer, BytesText
 * lists the bytes with a mark for what became of each, while TransferOutcome names what went
 * wrong, where it happened and how the STOP went. Both go through the first segment and then the
 * repeated ones in order, and take a segment's direction from its address.
 */
#include "commands/ReportWords.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "bus/BusAdapter.h"
#include "bus/Hex.h"
#include "bus/Registers.h"
#include "commands/BusCommands.h"

namespace pcmd {

namespace {

// Keeps the low eight bits, so a value outside a byte still gives two digits: -1 becomes FF.
std::string Hex2(std::int32_t value) {
    return HexDigits(static_cast<std::uint32_t>(value) & 0xFFU, 2);
}

// Except for the bracketed skipped form, the text is two hex digits followed by at most one mark.
// BytesText relies on this when it cuts off the first two characters to get the mark alone.
std::string MarkedByte(const ByteReport& b) {
    const std::string hex = Hex2(b.value);
    switch (b.outcome) {
        case ByteOutcome::Acknowledged:
            return hex + "+";
        case ByteOutcome::NotAcknowledged:
            return hex + "-";
        case ByteOutcome::NotCompleted:
            return hex + "?";
        case ByteOutcome::Skipped:
            return "(" + hex + ")";
        case ByteOutcome::ArbitrationLost:
            return hex + "~";
        case ByteOutcome::BusError:
            return hex + "!";
        case ByteOutcome::CycleFailed:
            return hex + "#";
        case ByteOutcome::Unknown:
            break;
    }
    return hex;
}

// One segment's bytes as the outcome names them: its address, then its bytes counted from
// first (written bytes and bytes read each counted on through the transfer).
struct SegmentView {
    // Both pointers refer into the TransferReport, so a view must not outlive the report it was
    // made from.
    const ByteReport* address;
    const std::vector<ByteReport>* bytes;
    bool read;
    bool repeated;
    // The number of this segment's first byte, counted from 1 over all segments of the same
    // direction.
    std::size_t first;
};

// Index 0 is the address and 1 the segment's first byte, hence the - 1: with first 3, index 2 is
// byte 4.
std::string Where(const SegmentView& s, std::size_t index) {
    if (index == 0) {
        return s.repeated ? "the address after the repeated START" : "the address";
    }
    return std::string(s.read ? "read byte " : "byte ") + std::to_string(s.first + index - 1);
}

// Items first..last of a segment: "byte 2", "bytes 2 to 3", "the address and byte 1", ...
std::string WhereRange(const SegmentView& s, std::size_t first, std::size_t last) {
    if (first == last) {
        return Where(s, first);
    }
    // The address has no number, so it is named apart and the rest follows from a second call that
    // starts at 1. Items 0 to 2 of the first written segment give "the address and bytes 1 to 2".
    if (first == 0) {
        return Where(s, 0) + " and " + WhereRange(s, 1, last);
    }
    return std::string(s.read ? "read bytes " : "bytes ") + std::to_string(s.first + first - 1) +
           " to " + std::to_string(s.first + last - 1);
}

std::string JoinWords(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& p : parts) {
        if (!text.empty()) {
            text += ", ";
        }
        text += p;
    }
    return text;
}

// Written and read bytes are counted separately. After two written bytes, a repeated segment that
// reads three starts at read byte 1, and a later written byte is byte 3.
std::vector<SegmentView> Segments(const TransferReport& r) {
    std::vector<SegmentView> views;
    std::size_t written = 1;
    std::size_t read = 1;
    const auto add = [&](const ByteReport& a, const std::vector<ByteReport>& bytes, bool repeated) {
        const bool reading = IsReadAddress(a);
        // Takes the counter before the segment's bytes are added to it, so it is the number of the
        // first byte and not of the one after the last.
        views.push_back({&a, &bytes, reading, repeated, reading ? read : written});
        (reading ? read : written) += bytes.size();
    };
    add(r.address, r.bytes, false);
    for (const SegmentReport& s : r.repeated) {
        add(s.address, s.bytes, true);
    }
    return views;
}

// "no port access: why", from a port library's description of itself.
std::string NoAccessText(const std::string& description) {
    // A description that already starts with these words loses them, so they are not said twice;
    // another description is quoted whole in brackets.
    constexpr std::string_view kNoAccess = "No port access: ";
    return "no port access: " + (description.starts_with(kNoAccess)
                                     ? description.substr(kNoAccess.size())
                                     : "the port library is not open (" + description + ")");
}

}  // namespace

// The shift drops the direction bit: the address byte 78 stands for the 7-bit address 3C, and with
// the read bit clear the text ends in W.
std::string AddressText(std::uint8_t byte) {
    return HexDigits(byte, 2) + " = " + HexNumber(byte >> 1, 2) +
           ((byte & kReadBit) != 0 ? " R" : " W");
}

std::string BytesText(const TransferReport& r) {
    std::string text;
    const auto add = [&text](const std::string& word) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    };
    // A byte to be read that never was has no value to show: its place says "--".
    const bool whole = r.started && !r.failure;
    // An Unknown outcome says nothing about the byte itself, so a byte to be read counts as read
    // only if the whole transfer started and reported no failure.
    const auto segment = [&](const ByteReport& address, const std::vector<ByteReport>& bytes) {
        const bool reading = IsReadAddress(address);
        std::size_t unread = 0;
        for (const ByteReport& b : bytes) {
            const bool read = b.outcome == ByteOutcome::Acknowledged ||
                              b.outcome == ByteOutcome::NotAcknowledged ||
                              (b.outcome == ByteOutcome::Unknown && whole);
            unread += reading && !read ? 1 : 0;
        }
        // A read segment that delivered nothing becomes one phrase, such as "(3 bytes not read)".
        // If at least one byte came, each byte keeps its own place in the list; a segment without
        // bytes adds nothing.
        if (reading && unread == bytes.size() && !bytes.empty()) {
            add("(" + std::to_string(bytes.size()) +
                (bytes.size() == 1 ? " byte not read)" : " bytes not read)"));
            return;
        }
        for (const ByteReport& b : bytes) {
            const bool read = b.outcome == ByteOutcome::Acknowledged ||
                              b.outcome == ByteOutcome::NotAcknowledged ||
                              (b.outcome == ByteOutcome::Unknown && whole);
            if (reading && !read) {
                // The dashes replace the two hex digits and the mark stays: a byte that was not
                // completed gives "--?". A skipped byte is bracketed, so cutting two characters
                // would damage it and its text is written out.
                add(b.outcome == ByteOutcome::Skipped ? "(--)" : "--" + MarkedByte(b).substr(2));
            } else {
                add(MarkedByte(b));
            }
        }
    };
    // The first address only settles the direction here and is not printed, unlike the addresses
    // after a repeated START.
    segment(r.address, r.bytes);
    for (const SegmentReport& s : r.repeated) {
        // A repeated START, then the address byte with its direction and the slave's mark.
        add("Sr");
        const std::string direction = IsReadAddress(s.address) ? " R" : " W";
        const std::string marked = MarkedByte(s.address);
        // The direction goes between the digits and the mark, as in "79 R+". A skipped address
        // becomes "(79 R)" and is built from its value, because its marked form begins with a
        // bracket.
        add(s.address.outcome == ByteOutcome::Skipped
                ? "(" + Hex2(s.address.value) + direction + ")"
                : Hex2(s.address.value) + direction + marked.substr(2));
        segment(s.address, s.bytes);
    }
    return text;
}

namespace {

// How the transfer's own STOP went.
std::string StopWords(const TransferReport& r) {
    if (r.stopSent) {
        return r.stopRetried ? "STOP (written again: the EPP cycle timed out at the first)"
                             : "STOP";
    }
    // Tested before stopRetried, whose wording would leave out that the bus stayed held and the
    // controller was reset.
    if (r.busHeld) {
        return "no STOP: its EPP cycles timed out and the bus stayed held, so the controller "
               "was reset";
    }
    return r.stopRetried ? "no STOP: its EPP cycles timed out" : "no STOP";
}

}  // namespace

std::string TransferOutcome(const TransferReport& r) {
    // With no port access or a busy bus nothing was sent, so these cases return before any byte is
    // looked at.
    if (r.noAccess) {
        return NoAccessText(*r.noAccess) + "; nothing sent";
    }
    if (r.busBusy) {
        return "bus busy: nothing sent after " + std::to_string(r.busWaitReads) + " status reads";
    }
    // Phrases are collected in the order of the transfer and joined with commas at the end. Each
    // problem also sets trouble, which keeps "all acknowledged" from being put in front.
    std::vector<std::string> parts;
    if (r.failure) {
        // A safety rule or a slave refused the message; any other failure is said as it was.
        parts.push_back(r.failureKind == FailureKind::Error ||
                                r.failureKind == FailureKind::CannotCarry
                            ? *r.failure
                            : "refused: " + *r.failure);
    }
    // A port access that failed is trouble even where every byte went out (its STOP's).
    bool trouble = r.failure.has_value() || !r.started || r.failedAccesses > 0;
    // timedOutByte counts as the item index does, with 0 for the address, and applies to the first
    // segment; without the test for repeated, the same index in a later segment would match too.
    const auto timedOut = [&r](const SegmentView& s, std::size_t i) {
        return !s.repeated && r.timedOutByte && static_cast<std::size_t>(*r.timedOutByte) == i;
    };
    // STO does nothing once the controller is no longer master: no STOP of ours is on the bus.
    std::optional<std::string> noStopOfOurs;
    std::size_t bytesRead = 0;
    bool anyRead = false;
    const std::vector<SegmentView> segments = Segments(r);
    // Whether every byte of the segments after index k is skipped: "the rest" then says it.
    const auto restSkipped = [&segments](std::size_t k) {
        // Also true when no segment follows k, so the caller checks for a following segment itself
        // before it says "the rest".
        for (std::size_t j = k + 1; j < segments.size(); ++j) {
            if (segments[j].address->outcome != ByteOutcome::Skipped) {
                return false;
            }
            for (const ByteReport& b : *segments[j].bytes) {
                if (b.outcome != ByteOutcome::Skipped) {
                    return false;
                }
            }
        }
        return true;
    };
    // Once set, it ends the loop over the segments, since the phrase just added already covers
    // those that follow.
    bool skippedToTheEnd = false;
    for (std::size_t k = 0; k < segments.size() && !skippedToTheEnd; ++k) {
        const SegmentView& s = segments[k];
        // Index 0 is the segment's address, 1.. its bytes.
        std::vector<const ByteReport*> all{s.address};
        for (const ByteReport& b : *s.bytes) {
            all.push_back(&b);
        }
        anyRead = anyRead || s.read;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const ByteReport& b = *all[i];
            // The address of a read segment is sent by the master, so a missing acknowledge there
            // is a failure and not the normal end of a read.
            const bool readByte = s.read && i > 0;
            if (readByte && (b.outcome == ByteOutcome::Acknowledged ||
                             b.outcome == ByteOutcome::NotAcknowledged)) {
                // The master acknowledges every byte it reads but the last: both are a byte read.
                ++bytesRead;
                continue;
            }
            switch (b.outcome) {
                case ByteOutcome::CycleFailed:
                    // The port library could not carry the cycle out; the transfer ended there.
                    parts.push_back("EPP cycle timed out at " + Where(s, i) +
                                    ": the adapter does not answer");
                    trouble = true;
                    break;
                case ByteOutcome::NotAcknowledged:
                    parts.push_back("no acknowledge at " + Where(s, i) +
                                    (timedOut(s, i) ? " (wait timed out)" : ""));
                    trouble = true;
                    break;
                case ByteOutcome::NotCompleted:
                    parts.push_back(
                        "no completion at " + Where(s, i) +
                        (timedOut(s, i) ? " (PIN stayed 1, wait timed out)" : " (PIN stayed 1)"));
                    trouble = true;
                    break;
                case ByteOutcome::Skipped:
                case ByteOutcome::ArbitrationLost:
                case ByteOutcome::BusError: {
                    // A run of bytes with the same fate reads as one phrase.
                    std::size_t last = i;
                    // Extends the run within this segment: if items 2 to 4 were skipped, last
                    // becomes 4, and setting i to it below lets the outer loop continue at 5.
                    while (last + 1 < all.size() && all[last + 1]->outcome == b.outcome) {
                        ++last;
                    }
                    const std::string where = WhereRange(s, i, last);
                    if (b.outcome == ByteOutcome::Skipped) {
                        // Holds when the run reaches the end of its segment, at least one more
                        // segment follows and everything in those was skipped too.
                        skippedToTheEnd =
                            last + 1 == all.size() && k + 1 < segments.size() && restSkipped(k);
                        // A run that begins with the address says "not sent" even in a read
                        // segment, because the address is something the master sends.
                        parts.push_back(where +
                                        (skippedToTheEnd ? " and the rest of the transfer" : "") +
                                        (s.read && i > 0 ? " not read" : " not sent"));
                    } else if (b.outcome == ByteOutcome::ArbitrationLost) {
                        parts.push_back("arbitration lost at " + where);
                        // Overwrites an earlier bus error's wording, while a bus error fills the
                        // text in only if it is empty. Lost arbitration therefore wins in either
                        // order.
                        noStopOfOurs = "no STOP from us: another master has the bus";
                    } else {
                        parts.push_back("bus error at " + where);
                        noStopOfOurs = noStopOfOurs.value_or(
                            "no STOP from us: the bus error ended the transfer");
                    }
                    trouble = true;
                    i = last;
                    break;
                }
                case ByteOutcome::Acknowledged:
                case ByteOutcome::Unknown:
                    break;
            }
        }
    }
    // A clean read of four bytes gives "all acknowledged, 4 bytes read, STOP".
    if (!trouble) {
        parts.insert(parts.begin(), "all acknowledged");
    }
    // After trouble the count is given only if some bytes arrived; a clean read states it even
    // when it is 0.
    if (anyRead && r.started && !r.failure && (bytesRead > 0 || !trouble)) {
        parts.push_back(std::to_string(bytesRead) +
                        (bytesRead == 1 ? " byte read" : " bytes read"));
    }
    // A transfer that failed or did not start gets no STOP phrase. Otherwise the reason found in
    // the loop comes before the report's own STOP fields.
    if (r.started && !r.failure) {
        parts.push_back(noStopOfOurs ? *noStopOfOurs : StopWords(r));
    }
    return JoinWords(parts);
}

std::string VerifyOutcome(const VerifyReport& v) {
    if (v.failure) {
        return "not verified: " + *v.failure;
    }
    std::vector<std::string> parts;
    // Runs over the written bytes, so extra bytes read are ignored and missing ones are named.
    // Writing 05 to register 10 and reading 07 gives "MISMATCH: register 10 holds 07, 05 was
    // written".
    for (std::size_t i = 0; i < v.written.size(); ++i) {
        if (i >= v.read.size()) {
            parts.push_back("register " + Hex2(v.RegisterAt(i)) + " not read");
        } else if (v.read[i] != v.written[i]) {
            parts.push_back("register " + Hex2(v.RegisterAt(i)) + " holds " + Hex2(v.read[i]) +
                            ", " + Hex2(v.written[i]) + " was written");
        }
    }
    if (parts.empty()) {
        // The test for an empty list keeps size() - 1 from wrapping around.
        return "read back as written (registers " + Hex2(v.RegisterAt(0)) + " to " +
               Hex2(v.RegisterAt(v.written.empty() ? 0 : v.written.size() - 1)) + ")";
    }
    return "MISMATCH: " + JoinWords(parts);
}

std::string ResetOutcome(const ResetReport& r) {
    const std::string value = "read back 0x" + Hex2(r.readBack);
    if (r.noAccess) {
        return NoAccessText(*r.noAccess) + "; nothing reached the controller";
    }
    // Tested before the value is judged, because a byte obtained through failed cycles proves
    // nothing, even if it happens to match.
    if (r.failedAccesses > 0) {
        return "no answer from the controller: its EPP cycles timed out (" + value + ")";
    }
    if (r.readBack == kDetectionByte) {
        return "controller answered (" + value + ")";
    }
    if (r.readBack == kS0ReadBufferAfterReset) {
        // Nothing absent drives 0x00: floating lines read 0xFF, a port's own latch the 0x55.
        return "S0 did not return the 0x55 written (" + value +
               ", its read buffer after a reset): a controller that does not read back "
               "written S0 bytes, so Reset PCF says Not Found though messages may go through";
    }
    return "no answer from the controller (" + value + ")";
}

// The check's own text leads when the report has one; otherwise r1 and r2 are shown, so the
// caption is still backed by values.
std::string DetectionOutcome(const DetectionReport& r) {
    const std::string caption = CheckCaption(r).value_or("caption unchanged");
    if (r.check) {
        return *r.check + ": " + caption;
    }
    return "r1 0x" + Hex2(r.r1) + ", r2 0x" + Hex2(r.r2) + ": " + caption;
}

}  // namespace pcmd
