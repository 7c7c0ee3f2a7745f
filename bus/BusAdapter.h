#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "bus/I2cTransfer.h"
#include "bus/PerformanceCounter.h"
#include "bus/PortLibrary.h"
#include "bus/Registers.h"
#include "bus/TransferReport.h"

namespace pcmd {

// Writes the low 8 bits of value to an I/O port. Every hardware write of the system goes here.
void WritePort(PortLibrary& ports, std::int32_t port, std::int32_t value);
// Reads one byte from an I/O port, 0..255 with all higher bits zero (0xFF if the read fails,
// as undriven lines float high). Every hardware read of the system goes here.
std::int32_t ReadPort(PortLibrary& ports, std::int32_t port);
// As above; *ok says whether the port library carried the access out.
void WritePort(PortLibrary& ports, std::int32_t port, std::int32_t value, bool* ok);
std::int32_t ReadPort(PortLibrary& ports, std::int32_t port, bool* ok);

// Message array indexed by field number: [1] address, [2] Adr, [3..16] data; [0] unused.
inline constexpr int kMessageSize = 17;
using MessageArray = std::array<std::uint8_t, kMessageSize>;
// The most bytes that can follow the address in a message array: positions 2..16.
inline constexpr int kMaxMessageCount = kMessageSize - 2;

// Status-register reads a wait makes after its first one before giving up.
inline constexpr std::int32_t kPollLimit = 1000;
inline constexpr std::int32_t kWaitTimedOut = kPollLimit + 1;

// WriteMessage results.
// After a byte's time-out the message ends with STOP; the code says how far it got.
inline constexpr std::int32_t kBusNotFree = 1000;    // also: a time-out before any byte went out
inline constexpr std::int32_t kNoStop = 0;           // some bytes went out, then a time-out
inline constexpr std::int32_t kStopWritten = kStop;  // 195: every byte went out, then STOP

// The most bytes one read segment takes (a whole 256-register file and then some).
inline constexpr std::size_t kMaxReadCount = 65536;

// Shown once when the performance counter cannot be used: text, caption. The application
// decides how (an error box); the bus layer only reports.
using ErrorReporter = std::function<void(std::string_view text, std::string_view caption)>;
inline constexpr std::string_view kQpcErrorText = "Error: MB doesnot support QPC";
inline constexpr std::string_view kQpcErrorCaption = "Error";

// The driver of the PCF8584 adapter on the parallel port.
class BusAdapter {
  public:
    BusAdapter(PortLibrary& ports, PerformanceCounter& counter, const ErrorReporter& report = {});
    BusAdapter(const BusAdapter&) = delete;
    BusAdapter& operator=(const BusAdapter&) = delete;

    std::int32_t GetBasePort() const { return BasePort; }
    void SetBasePort(std::int32_t port) { BasePort = port; }
    std::int64_t GetTimerFrequency() const { return TimerFrequency; }

    // Busy-waits until the counter has advanced by TimerFrequency * ms / 1000 counts.
    void DelayMs(std::int32_t ms);

    // Configures the Super-I/O and switches the port to EPP; returns the data register read-back.
    std::int32_t SetUpPort();
    // The first access of the last SetUpPort (the Super-I/O pair aside, which is written blind)
    // or of the last ResetController that the port library could not carry out on an open port
    // (an EPP cycle that timed out), named as a step; nothing where every access went through,
    // or where there is no port access at all (every message then says so itself).
    const std::optional<std::string>& SetUpFailure() const { return setUpFailure_; }
    const std::optional<std::string>& ResetFailure() const { return resetFailure_; }
    // Pulses nInit for 1 ms with pattern on the data lines, programs S0', S2 and S1, writes the
    // detection byte to S0 and returns its read-back (0x55 when the controller is present).
    std::int32_t ResetController(std::uint8_t pattern);
    // The first steps of ResetController: standard mode, nInit low for 1 ms with pattern on
    // the data lines, nInit high, EPP mode. The controller is then in its reset state.
    void PulseReset(std::uint8_t pattern);

    // Reads the status register and clears an EPP time-out bit that is set, the two ways port
    // chips need: a second read for those a read clears, then writing a 1 (and a 0) for those
    // only a write clears. Returns whether it was set.
    bool TakeEppTimeout();

    // One read of S1 (status).
    std::int32_t ReadStatus();
    // 0 once BB shows the bus free, kWaitTimedOut after kPollLimit further reads.
    std::int32_t WaitBusFree();
    // 0 once PIN and LRB are both 0 (byte gone out and acknowledged), else kWaitTimedOut.
    std::int32_t WaitTransferDone();
    // START, address with the write bit, message[2 .. count+1], STOP. count is capped at
    // kMaxMessageCount so nothing outside the array is read. A byte whose wait times out, or
    // one of whose port accesses fails, ends the message: STOP at once, no later byte.
    std::int32_t WriteMessage(std::uint8_t address, std::int8_t count, const MessageArray& message);
    // The same, with the report the observer gets also copied to *written.
    std::int32_t WriteMessage(std::uint8_t address, std::int8_t count, const MessageArray& message,
                              TransferReport* written);

    // A transfer of segments to address as master transmitter and receiver: START with the
    // first segment's address (bit 0 its direction), a repeated START with the address before
    // each later segment, STOP after the last. Before every byte a bounded wait for PIN = 0.
    // A read starts with a dummy read of S0, clears ACK before the last byte so the master does
    // not acknowledge it, and gives STOP (or the next repeated START) before the last byte is
    // read out of S0. A missing acknowledge or a time-out ends the transfer with STOP; after
    // LAB or BER the controller is no longer master and no STOP is written. A port access that
    // fails (an EPP cycle that timed out) ends the transfer there with STOP, and no S0 read is
    // ever made again after one failed: each would start another byte. A STOP whose write
    // fails is written once more; where that fails too and the status does not show the bus
    // free, the report says the bus is held (busHeld). A write segment
    // may be empty (the address alone: a quick write); no segments, a read of no byte or of
    // more than kMaxReadCount bytes are refused before the bus is touched.
    TransferReport Transfer(std::uint8_t address, std::span<const I2cSegment> segments);

    // Every WriteMessage and ResetController is reported here once it has finished, built
    // from the accesses it made anyway: with or without an observer the port sees the same.
    void SetObserver(BusObserver observer) { observer_ = std::move(observer); }
    // Hands a report of a command above the adapter (such as the detection) to the observer.
    void Report(const BusReport& report) const;
    // Names this master in its reports, e.g. "PCF8584 at 0x378".
    std::string Source() const;

  private:
    friend class TransferSteps;

    struct Poll {
        std::int32_t result = 0;  // 0, or kWaitTimedOut
        std::int32_t reads = 0;   // status reads made
        std::uint8_t last = 0;    // the last status read
        bool failed = false;      // a status read failed: the wait ended there, deciding nothing
    };

    std::int32_t Reg(PortOffset offset) const { return BasePort + offset; }
    // The register accesses of a reset or a message, counting those the port library could
    // not carry out (an EPP cycle that timed out under ppdev, or no port access at all).
    // Each says whether the port library carried it out.
    // A reset's accesses name their step, so a failed one can be said.
    bool Write(PortOffset offset, std::int32_t value, const char* step = nullptr);
    std::int32_t Read(PortOffset offset, bool* ok = nullptr, const char* step = nullptr);
    void NoteFailedStep(bool ok, const char* step);
    // Reads S1 until status AND mask is wanted: 0, or kWaitTimedOut after kPollLimit more reads.
    // A status read that fails ends the wait at once (its 0xFF would read as "bus free").
    Poll PollStatus(std::uint8_t mask, std::uint8_t wanted);
    // The end of a message or transfer: its source, duration and failed accesses, the EPP
    // time-out bit cleared, then the observer.
    void Finish(TransferReport& report, std::optional<std::int64_t> start);
    // Counter readings for a report's duration: none without an observer, so an unobserved
    // run queries the counter no more than before.
    std::optional<std::int64_t> Now();
    std::optional<std::chrono::nanoseconds> Since(std::optional<std::int64_t> start);

    PortLibrary& ports_;
    PerformanceCounter& counter_;
    std::int32_t BasePort = 0;
    std::int64_t TimerFrequency = 1;
    bool frequencyKnown_ = false;
    int accesses_ = 0;
    int failedAccesses_ = 0;
    std::optional<std::string> failedStep_;
    std::optional<std::string> setUpFailure_;
    std::optional<std::string> resetFailure_;
    BusObserver observer_;
};

}  // namespace pcmd
