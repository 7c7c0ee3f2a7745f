#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pcmd::sim {

// Status reads a slow byte takes by default: one more than a bus wait makes (1001), so the
// wait for it times out and the message ends there.
inline constexpr int kSlowByteStatusReads = 1002;

// Ways the simulated hardware can misbehave, and the choices where the chip's behaviour is not
// settled by its public descriptions. Byte numbers count from 0, the address byte.
struct Faults {
    // The port library.
    bool libraryUnavailable = false;  // InitializeWinIo fails; port accesses fail

    // The parallel port.
    bool noEppMode = false;  // the BIOS set the port to standard mode: no ECR, no EPP cycles
    // When nothing answers an EPP read, the data lines keep the last byte on them (bus hold or
    // the port's own latch) instead of floating high to 0xFF.
    bool busHold = false;
    // EPP 1.7 handshake with nWait pulled up: a cycle nothing answers still completes, so the
    // EPP time-out bit stays clear. With EPP 1.9 (the default) such a cycle sets it.
    bool epp17 = false;
    // The time-out bit stays set when the status register is read; only writing a 1 to it
    // clears it, as some SMSC Super-I/O chips document. By default a read clears it too.
    bool eppTimeoutClearedByWrite = false;
    // An EPP 1.7 port that leaves the data direction to the host: an EPP read while control
    // bit 5 (direction) is clear still makes its cycle, but the port keeps driving the lines
    // and reads back its own latch, the byte last written.
    bool eppReadNeedsDirection = false;
    // The port library is ppdev: an EPP cycle nobody answers fails (read and write give
    // EAGAIN or 0) instead of completing with floating lines; the time-out bit is still set.
    bool eppTimeoutFailsCycle = false;
    // One port access that fails as ppdev fails a cycle that timed out: the access numbered
    // failedAccess, counting every port access from 0 since this was last set. With
    // failedAccessReaches the hardware still carried it out (the cycle reached the controller
    // before the handshake gave up); without, it never happened.
    std::optional<int> failedAccess;
    bool failedAccessReaches = false;

    // The PCF8584. A silent controller behaves like an absent one: nothing answers its EPP
    // cycles.
    bool controllerAbsent = false;  // no PCF8584 behind the port
    // Resets count from when the knob is switched on, so it acts from the next command on.
    bool silentUntilSecondReset = false;  // the controller ignores the bus until its second reset
    bool silentFromSecondReset = false;   // answers after its first reset, silent from the second
    // Parallel writes of S0 go to the shift register, reads come from the read buffer, which
    // the bus fills. Whether a write with no transfer also reaches the read buffer is not
    // settled by the data sheet: by default it does (the detection's 0x55 reads back); with
    // this set it does not, and S0 reads give the last byte that went over the bus (0x00 after
    // a reset).
    bool s0ReadBuffer = false;
    // Status reads of S1 it takes a byte to go out: the first m - 1 reads after the byte was
    // started still show PIN = 1, the m-th shows PIN = 0 (so with 1 the first read already
    // does). Values below 1 count as 1. A byte at 90 kHz lasts about 100 us, a hundred reads
    // on a real port; a few are enough for every wait to see PIN = 1 and keep runs quick.
    int statusReadsPerTransfer = 4;
    // One byte that takes slowByteStatusReads status reads instead.
    std::optional<int> slowByte;
    int slowByteStatusReads = kSlowByteStatusReads;

    // The I2C bus.
    bool busHeldBusy = false;          // another master holds the bus: BB stays 0, no START
    std::optional<int> noAckFromByte;  // no acknowledge from byte k on
    // Another master wins the arbitration during byte k: LAB = 1 and PIN = 0, this controller
    // is no longer master; the winner sends two more bytes (statusReadsPerTransfer status
    // reads each) and its STOP, which frees the bus. This controller's reset does not.
    std::optional<int> lostArbitrationAtByte;
    // A misplaced START or STOP during byte k: BER = 1 and PIN = 0, the transfer is over and
    // the bus free.
    std::optional<int> busErrorAtByte;
    // SDA held low (or a device that answers everything): every address and byte is
    // acknowledged, and every byte read is 0x00.
    bool everyAddressAnswers = false;

    // The simulated devices.
    int changingPeriodMs = 100;  // the changing device's counter steps once per period; 0 stops
    int eepromWriteCycleMs = 5;  // the EEPROM ignores its address this long after a write

    // Reads. The slave does not acknowledge its address with the read bit set (it takes writes).
    bool noAckReadAddress = false;
    // Byte k read from the slave (0: the first after the read address) never ends: the slave
    // stretches the clock, PIN stays 1 until the master lets go or sends STOP.
    std::optional<int> stuckReadByte;
    // A slave whose read is cut off while it still sends (STOP, a new START or the master
    // letting go after a byte the master acknowledged) keeps SDA low: the bus stays busy until
    // this is switched off.
    bool holdSdaAfterInterruptedRead = false;
};

// How a window shows and sets one knob.
enum class KnobKind : std::uint8_t {
    Switch,     // 0 off, 1 on
    Count,      // minimum..maximum
    ByteIndex,  // -1 off, else the byte number minimum..maximum
};

// One fault knob: a stable name, a label and a line of help for a window, its kind and range,
// and how to read and set it. Setting clamps to the range.
struct Knob {
    std::string_view name;   // e.g. "busHold"
    std::string_view part;   // "port library", "parallel port", "PCF8584", "I2C bus"
    std::string_view label;  // e.g. "Bus hold"
    std::string_view help;
    KnobKind kind;
    int minimum;
    int maximum;
    int (*get)(const Faults&);
    void (*set)(Faults&, int);
};

// Every knob of Faults, in the order a window would list them.
std::span<const Knob> FaultKnobs();
// The knob of that name, or nullptr.
const Knob* FindKnob(std::string_view name);
// Sets a knob by its name, clamped to its range; false when there is no such knob.
bool SetKnob(Faults& faults, std::string_view name, int value);

}  // namespace pcmd::sim
