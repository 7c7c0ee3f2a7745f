#pragma once

#include <cstdint>
#include <string>

#include "bus/TransferReport.h"

// What each kind of bus report says in the bus log's words: the address, the marked bytes and
// the outcome.
namespace pcmd {

// "A0 = 0x50 W": the byte on the bus and the 7-bit address with the direction bit.
std::string AddressText(std::uint8_t byte);
// The bytes after the address with their marks and each repeated START: "10+ Sr A1 R+ 55-".
std::string BytesText(const TransferReport& report);
// "no acknowledge at byte 2 (wait timed out), byte 3 not sent, STOP"
std::string TransferOutcome(const TransferReport& report);
// "read back as written (registers 10 to 11)", or what differs
std::string VerifyOutcome(const VerifyReport& report);
// "controller answered (read back 0x55)", or why it did not
std::string ResetOutcome(const ResetReport& report);
// "r1 0x55, r2 0x55: PCF 8584 Ok"
std::string DetectionOutcome(const DetectionReport& report);

}  // namespace pcmd
