#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bus/I2cTransfer.h"

// What a bus master did, reported after the fact. A master fills these from what it already
// knows; building a report never costs a hardware access.
namespace pcmd {

// What became of one byte of a message (the address byte included). A byte read from the slave
// is acknowledged or not by the master: every byte but the last of a read is, the last is not.
enum class ByteOutcome : std::uint8_t {
    Acknowledged,     // the transfer finished and the receiver acknowledged it
    NotAcknowledged,  // the transfer finished, nobody acknowledged (PIN = 0, LRB = 1)
    NotCompleted,     // the transfer never finished within the wait (PIN stayed 1)
    Skipped,          // never put on the bus: the message stopped at a time-out before it
    ArbitrationLost,  // the status after it showed LAB: another master had the bus
    BusError,         // the status after it showed BER: a misplaced START or STOP
    Unknown,          // the master cannot say for this byte (see TransferReport::failure)
    // One of this byte's port accesses failed (under ppdev, an EPP cycle that timed out): what
    // the controller made of it is not known, so the transfer ended there.
    CycleFailed,
};

struct ByteReport {
    std::uint8_t value = 0;
    ByteOutcome outcome = ByteOutcome::Unknown;
    // Status reads spent waiting for this byte's transfer to end (0 where not counted).
    std::int32_t statusReads = 0;
    bool operator==(const ByteReport&) const = default;
};

// What kind of whole-message failure a report's failure text describes.
enum class FailureKind : std::uint8_t {
    Error,            // the adapter, its driver or the bus failed; no slave refused anything
    NotAcknowledged,  // the address or a byte was not acknowledged
    NeedsForce,       // kept off the bus by a safety rule: sent only when forced
    // The master cannot put a transfer of this kind or length on its bus: nothing was sent, and
    // shorter pieces may go.
    CannotCarry,
};

// A segment of a transfer after a repeated START: its address byte as put on the bus (bit 0 the
// direction, with the slave's acknowledge) and its bytes (written: the slave's acknowledge; read:
// the byte read and the master's acknowledge).
struct SegmentReport {
    ByteReport address;
    std::vector<ByteReport> bytes;
    bool operator==(const SegmentReport&) const = default;
};

// One write message, or a transfer of segments. The first segment is address and bytes (a read
// when bit 0 of the address byte is set), each later one is in repeated. A PCF8584 master fills
// every byte's outcome (and, for a write message, the code); a master that only learns whether
// the whole transfer went through (such as Linux i2c-dev) marks the bytes Unknown and says why in
// failure.
struct TransferReport {
    std::string source;             // which master sent it, e.g. "PCF8584 at 0x378"
    bool busBusy = false;           // the bus never became free: no START, nothing sent
    std::int32_t busWaitReads = 0;  // status reads spent waiting for the bus to be free
    bool started = false;           // START and the address byte went out
    // The master put the transfer to its hardware (a port access, a system call that was not
    // turned down before the bus): without it nothing was sent.
    bool attempted = false;
    ByteReport address;             // the address byte as put on the bus (bit 0: read)
    std::vector<ByteReport> bytes;  // the bytes after the address, in order
    // The segments after the first, each after a repeated START.
    std::vector<SegmentReport> repeated;
    bool stopSent = false;  // STOP was written (it reaches the bus only while master)
    // The byte whose wait timed out, which ended the message with STOP: 0 the address, k the
    // k-th byte after it.
    std::optional<int> timedOutByte;
    // The first byte (numbered the same way, in the first segment) one of whose EPP cycles the
    // port library could not carry out: under ppdev, a cycle the adapter did not answer in time.
    // That byte is marked CycleFailed, wherever it is.
    std::optional<int> eppTimedOutAt;
    // Port accesses of the message the port library could not carry out; any is a failure.
    int failedAccesses = 0;
    // The STOP's own write failed and was made once more.
    bool stopRetried = false;
    // Neither STOP write went through and the status did not show the bus free: the master
    // reset the controller before anything else.
    bool busHeld = false;
    // Every access failed: the port library's own line on why there is no port access.
    std::optional<std::string> noAccess;
    std::optional<std::int32_t> code;              // WriteMessage's result: 1000, 0 or 195
    std::optional<std::string> failure;            // whole-message failure, e.g. "arbitration lost"
    FailureKind failureKind = FailureKind::Error;  // what failure is, where it is set
    // The errno of the system call that failed, where a failure came from one (i2c-dev).
    std::optional<int> systemError;
    std::optional<std::chrono::nanoseconds> elapsed;
    bool operator==(const TransferReport&) const = default;
};

// One controller reset: the detection byte's read-back (0x55 when the controller answers).
struct ResetReport {
    std::string source;
    std::int32_t readBack = 0;
    std::optional<std::chrono::nanoseconds> elapsed;
    // Accesses of the reset the port library could not carry out (EPP cycles that timed out).
    int failedAccesses = 0;
    // Every access failed: the port library's own line on why there is no port access.
    std::optional<std::string> noAccess;
    bool operator==(const ResetReport&) const = default;
};

// What a master's check found; the window's status box follows it.
enum class CheckResult : std::uint8_t {
    Unchanged,   // nothing decided: the status box keeps what it shows
    Found,       // the master answers
    NotFound,    // nothing answers
    CannotSend,  // the master answers but can send none of the window's messages
};

// The "Reset PCF" decision: both read-backs and what the check found. A master without
// read-backs (i2c-dev) says what it checked instead, and which adapter.
struct DetectionReport {
    std::string source;
    std::int32_t r1 = 0;
    std::int32_t r2 = 0;
    CheckResult result = CheckResult::Unchanged;
    std::optional<std::string> check;
    std::optional<int> adapter;  // N of /dev/i2c-N; nothing for the PCF8584
    bool operator==(const DetectionReport&) const = default;
};

// Whether the address byte is a read address.
inline bool IsReadAddress(const ByteReport& address) {
    return (address.value & 0x01) != 0;
}

// A write read back and compared: the registers written from firstRegister on, and what the
// read-back gave (fewer bytes than written when it failed; failure then says why).
struct VerifyReport {
    std::string source;
    std::uint8_t address = 0;  // Dev, as typed
    std::uint8_t firstRegister = 0;
    std::vector<std::uint8_t> written;
    std::vector<std::uint8_t> read;
    std::optional<std::string> failure;
    bool operator==(const VerifyReport&) const = default;

    // Register numbers wrap at 256, as a register file's pointer does.
    std::uint8_t RegisterAt(std::size_t i) const {
        return static_cast<std::uint8_t>(firstRegister + i);
    }
    bool Matches() const { return !failure && read == written; }
};

using BusReport = std::variant<TransferReport, ResetReport, DetectionReport, VerifyReport>;

// Receives every report as the master makes it, on the caller's thread.
using BusObserver = std::function<void(const BusReport&)>;

// What a report says, the same for every master.

// A report of segments to address before anything was sent: each address byte with its
// direction, each byte to write with its value, each byte to read as 00, all of them initial
// (Skipped, or Unknown from a master that learns only the whole transfer's fate).
TransferReport SkeletonReport(std::uint8_t address, std::span<const I2cSegment> segments,
                              ByteOutcome initial = ByteOutcome::Skipped);

// The bytes read in a transfer, over all its read segments, in order, as far as they were read:
// a byte whose outcome is Skipped, NotCompleted or CycleFailed is left out, and so is every
// byte after it.
std::vector<std::uint8_t> BytesRead(const TransferReport& report);

// True when the message or transfer went out whole with STOP: every address and byte written
// acknowledged, every byte read received (the last of each read not acknowledged, as the master
// ends a read), no port access failed, or, from a master that cannot tell byte by byte, no
// failure.
bool FullyAcknowledged(const TransferReport& report);
// Whether the master turned the transfer down before touching the bus (or its adapter's driver
// turned the call down before the bus).
bool RefusedUnsent(const TransferReport& report);
// Whether the report shows the address not acknowledged.
bool AddressNotAcknowledged(const TransferReport& report);
// The report's failure in a few words: "bus busy", "no acknowledge at the address", "EPP cycle
// timed out at read byte 2", ...; empty for a report that went through whole.
std::string FailureText(const TransferReport& report);

// How a message ended, as play says and counts it.
enum class MessageOutcome : std::uint8_t {
    Acknowledged,     // went out whole with STOP
    NotAcknowledged,  // the address or a byte was not acknowledged
    NeedsForce,       // refused by a safety rule: sent only with --force
    Failed,           // a time-out, lost arbitration, a bus error, a busy bus, an adapter error
};
MessageOutcome OutcomeOf(const TransferReport& report);

}  // namespace pcmd
