#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "bus/BusAdapter.h"
#include "bus/BusMaster.h"
#include "packet/HexText.h"

// The main window's bus commands: the bus start, "Reset PCF" and Send, over the driver.
namespace pcmd {

// The byte the data lines hold during the controller's reset pulse; set by StartBus.
inline constexpr std::uint8_t kResetPattern = 0xFD;
extern std::uint8_t ResetPattern;

// The first part of the bus start: ResetPattern, base port 0x378, SetUpPort. The window then
// runs its "Reset PCF" command.
void StartBus(BusAdapter& bus);

// Status-box captions of the "Reset PCF" command.
inline constexpr std::string_view kCaptionOk = "PCF 8584 Ok";
inline constexpr std::string_view kCaptionNotFound = "Not Found";

// The bus part of the "Reset PCF" command: two resets, SetUpPort after each result that
// decides a caption. Returns the caption the status box ends with, or nothing when it stays
// unchanged (present at the first reset, silent at the second). The adapter's observer gets
// both read-backs and that caption as a DetectionReport.
std::optional<std::string_view> ResetAndDetect(BusAdapter& bus);

// Pause after every message that went to WriteMessage.
inline constexpr std::int32_t kPauseAfterMessageMs = 20;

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
// Send through the PCF8584 on bus.
void Send(const FieldTexts& fields, BusAdapter& bus);

}  // namespace pcmd
