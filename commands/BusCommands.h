#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bus/BusMaster.h"
#include "packet/HexText.h"

// The main window's bus commands: the bus start, "Reset PCF" and Send, over the driver.
namespace pcmd {

// Status-box captions of the "Reset PCF" command.
inline constexpr std::string_view kCaptionOk = "PCF 8584 Ok";
inline constexpr std::string_view kCaptionNotFound = "Not Found";

// The status box's caption for what a check found: "PCF 8584 Ok" on the parallel port (no
// adapter), "i2c-N Ok" on I2C adapter N, "Not Found"; nothing when the caption stays.
std::optional<std::string> CheckCaption(CheckResult result, std::optional<int> adapter);
// The caption for what master's check found.
std::optional<std::string> CheckCaption(CheckResult result, const BusMaster& master);
// The caption a check's report ends with.
std::optional<std::string> CheckCaption(const DetectionReport& report);

// The message the fields hold: Dev as the address, then Adr and the data fields up to the
// first one not filled. Nothing unless Dev, Adr and field 3 hold a byte.
std::optional<I2cMessage> MessageFromFields(const FieldTexts& fields);

// Asked before a message with a hazard is written: true to write it all the same.
using ConfirmHazard = std::function<bool(const I2cMessage& message, const Hazard& hazard)>;

// The Send command: the master's preparation (on the parallel port: set up the port, reset the
// controller), then the fields' message and the pause after it. Writes nothing unless Dev, Adr
// and field 3 hold a byte. A message with a hazard is forced only when confirm says so;
// otherwise the master refuses and reports it.
void Send(const FieldTexts& fields, BusMaster& master, const ConfirmHazard& confirm = {});

}  // namespace pcmd
