#include "bus/sim/Faults.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace pcmd::sim {

namespace {

// The last byte a message can have: the address and fifteen more.
constexpr int kLastByte = 15;
constexpr int kMostStatusReads = 5000;
constexpr int kOff = -1;
constexpr int kLongestPeriodMs = 10000;
constexpr int kLongestWriteCycleMs = 1000;
constexpr int kLastAccess = 5000;

int Clamp(const Knob& knob, int value) {
    if (knob.kind == KnobKind::ByteIndex && value < knob.minimum) {
        return kOff;
    }
    return std::clamp(value, knob.minimum, knob.maximum);
}

int FromOptional(const std::optional<int>& value) {
    return value ? *value : kOff;
}

std::optional<int> ToOptional(int value) {
    return value == kOff ? std::nullopt : std::optional<int>(value);
}

// Readers and setters of one field, as plain functions for the table.
template <bool Faults::*Field>
int GetSwitch(const Faults& f) {
    return f.*Field ? 1 : 0;
}
template <bool Faults::*Field>
void SetSwitch(Faults& f, int v) {
    f.*Field = v != 0;
}
template <int Faults::*Field>
int GetCount(const Faults& f) {
    return f.*Field;
}
template <int Faults::*Field>
void SetCount(Faults& f, int v) {
    f.*Field = v;
}
template <std::optional<int> Faults::*Field>
int GetByte(const Faults& f) {
    return FromOptional(f.*Field);
}
template <std::optional<int> Faults::*Field>
void SetByte(Faults& f, int v) {
    f.*Field = ToOptional(v);
}

const std::array kKnobs{
    Knob{"libraryUnavailable", "port library", "Port library unavailable",
         "InitializeWinIo fails and every port access fails", KnobKind::Switch, 0, 1,
         &GetSwitch<&Faults::libraryUnavailable>, &SetSwitch<&Faults::libraryUnavailable>},
    Knob{"noEppMode", "parallel port", "No EPP mode (BIOS)",
         "the port is in standard mode: no ECR, EPP registers float high", KnobKind::Switch, 0, 1,
         &GetSwitch<&Faults::noEppMode>, &SetSwitch<&Faults::noEppMode>},
    Knob{"busHold", "parallel port", "Bus hold",
         "an unanswered EPP read gives the last byte on the data lines instead of 0xFF",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::busHold>, &SetSwitch<&Faults::busHold>},
    Knob{"epp17", "parallel port", "EPP 1.7 handshake",
         "an unanswered EPP cycle completes: the EPP time-out bit stays clear", KnobKind::Switch, 0,
         1, &GetSwitch<&Faults::epp17>, &SetSwitch<&Faults::epp17>},
    Knob{"eppTimeoutClearedByWrite", "parallel port", "Time-out cleared by writing only",
         "reading the status register leaves the EPP time-out bit set; writing a 1 clears it",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::eppTimeoutClearedByWrite>,
         &SetSwitch<&Faults::eppTimeoutClearedByWrite>},
    Knob{"eppReadNeedsDirection", "parallel port", "Reads need direction (EPP 1.7)",
         "an EPP 1.7 port: without control bit 5 set, EPP reads give the port's own latch",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::eppReadNeedsDirection>,
         &SetSwitch<&Faults::eppReadNeedsDirection>},
    Knob{"eppTimeoutFailsCycle", "parallel port", "Cycle time-out fails (ppdev)",
         "as under ppdev: a cycle nobody answers fails with EAGAIN instead of reading 0xFF",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::eppTimeoutFailsCycle>,
         &SetSwitch<&Faults::eppTimeoutFailsCycle>},
    // A count rather than a byte number: access numbers run into the thousands; -1 is off.
    Knob{"failedAccess", "port library", "Failed port access",
         "this port access (counted from 0 since set; -1 none) fails as a timed-out ppdev cycle "
         "does",
         KnobKind::Count, kOff, kLastAccess, &GetByte<&Faults::failedAccess>,
         &SetByte<&Faults::failedAccess>},
    Knob{"failedAccessReaches", "port library", "Failed access took effect",
         "the failed port access was still carried out by the port and the controller",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::failedAccessReaches>,
         &SetSwitch<&Faults::failedAccessReaches>},
    Knob{"controllerAbsent", "PCF8584", "No PCF8584", "nothing answers the EPP cycles",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::controllerAbsent>,
         &SetSwitch<&Faults::controllerAbsent>},
    Knob{"silentUntilSecondReset", "PCF8584", "Silent until the second reset",
         "the controller answers only from its second reset after this is set", KnobKind::Switch, 0,
         1, &GetSwitch<&Faults::silentUntilSecondReset>,
         &SetSwitch<&Faults::silentUntilSecondReset>},
    Knob{"silentFromSecondReset", "PCF8584", "Silent from the second reset",
         "the controller answers after its first reset after this is set, not later",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::silentFromSecondReset>,
         &SetSwitch<&Faults::silentFromSecondReset>},
    Knob{"s0ReadBuffer", "PCF8584", "S0 reads the read buffer only",
         "a write to S0 is not read back; reads give the last byte on the bus", KnobKind::Switch, 0,
         1, &GetSwitch<&Faults::s0ReadBuffer>, &SetSwitch<&Faults::s0ReadBuffer>},
    Knob{"statusReadsPerTransfer", "PCF8584", "Status reads per byte",
         "S1 reads until a byte has gone out (PIN = 0)", KnobKind::Count, 1, kMostStatusReads,
         &GetCount<&Faults::statusReadsPerTransfer>, &SetCount<&Faults::statusReadsPerTransfer>},
    Knob{"slowByte", "PCF8584", "Slow byte", "this byte takes the slow byte's status reads",
         KnobKind::ByteIndex, 0, kLastByte, &GetByte<&Faults::slowByte>,
         &SetByte<&Faults::slowByte>},
    Knob{"slowByteStatusReads", "PCF8584", "Status reads of the slow byte",
         "1002 is one more than a bus wait makes", KnobKind::Count, 1, kMostStatusReads,
         &GetCount<&Faults::slowByteStatusReads>, &SetCount<&Faults::slowByteStatusReads>},
    Knob{"busHeldBusy", "I2C bus", "Bus held busy",
         "SDA or SCL held low by someone else: BB stays 0", KnobKind::Switch, 0, 1,
         &GetSwitch<&Faults::busHeldBusy>, &SetSwitch<&Faults::busHeldBusy>},
    Knob{"noAckFromByte", "I2C bus", "No acknowledge from byte",
         "this byte and every later one get no acknowledge", KnobKind::ByteIndex, 0, kLastByte,
         &GetByte<&Faults::noAckFromByte>, &SetByte<&Faults::noAckFromByte>},
    Knob{"lostArbitrationAtByte", "I2C bus", "Lost arbitration at byte",
         "another master wins during this byte: LAB = 1, PIN = 0", KnobKind::ByteIndex, 0,
         kLastByte, &GetByte<&Faults::lostArbitrationAtByte>,
         &SetByte<&Faults::lostArbitrationAtByte>},
    Knob{"busErrorAtByte", "I2C bus", "Bus error at byte",
         "a misplaced START or STOP during this byte: BER = 1, PIN = 0", KnobKind::ByteIndex, 0,
         kLastByte, &GetByte<&Faults::busErrorAtByte>, &SetByte<&Faults::busErrorAtByte>},
    Knob{"everyAddressAnswers", "I2C bus", "Every address answers",
         "SDA held low: every address and byte is acknowledged, every byte read is 00",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::everyAddressAnswers>,
         &SetSwitch<&Faults::everyAddressAnswers>},
    Knob{"changingPeriodMs", "I2C devices", "Changing registers' period (ms)",
         "the changing device's counter steps once per period; 0 stops it", KnobKind::Count, 0,
         kLongestPeriodMs, &GetCount<&Faults::changingPeriodMs>,
         &SetCount<&Faults::changingPeriodMs>},
    Knob{"eepromWriteCycleMs", "I2C devices", "EEPROM write cycle (ms)",
         "after a write the EEPROM acknowledges no address this long; 0 never busy",
         KnobKind::Count, 0, kLongestWriteCycleMs, &GetCount<&Faults::eepromWriteCycleMs>,
         &SetCount<&Faults::eepromWriteCycleMs>},
    Knob{"noAckReadAddress", "I2C bus", "Read address not acknowledged",
         "the slaves acknowledge their address for writes only, not with the read bit",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::noAckReadAddress>,
         &SetSwitch<&Faults::noAckReadAddress>},
    Knob{"stuckReadByte", "I2C bus", "Read byte stays slow",
         "this byte read from the slave (0: the first) never ends: PIN stays 1",
         KnobKind::ByteIndex, 0, kLastByte, &GetByte<&Faults::stuckReadByte>,
         &SetByte<&Faults::stuckReadByte>},
    Knob{"holdSdaAfterInterruptedRead", "I2C bus", "SDA held after a cut-off read",
         "a slave cut off while sending keeps SDA low: the bus stays busy until this is off",
         KnobKind::Switch, 0, 1, &GetSwitch<&Faults::holdSdaAfterInterruptedRead>,
         &SetSwitch<&Faults::holdSdaAfterInterruptedRead>},
};

}  // namespace

std::span<const Knob> FaultKnobs() {
    return kKnobs;
}

const Knob* FindKnob(std::string_view name) {
    const auto it = std::find_if(kKnobs.begin(), kKnobs.end(),
                                 [name](const Knob& knob) { return knob.name == name; });
    return it == kKnobs.end() ? nullptr : &*it;
}

bool SetKnob(Faults& faults, std::string_view name, int value) {
    const Knob* knob = FindKnob(name);
    if (knob == nullptr) {
        return false;
    }
    knob->set(faults, Clamp(*knob, value));
    return true;
}

}  // namespace pcmd::sim
