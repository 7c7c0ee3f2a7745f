#include "commands/BusCommands.h"

#include <string>

#include "bus/Registers.h"
#include "bus/TransferReport.h"
#include "commands/PcfBusMaster.h"

namespace pcmd {

std::uint8_t ResetPattern = 0;

namespace {

// Dev, Adr and the first data field must all hold a byte before anything is written.
constexpr int kRequiredFields = 3;

}  // namespace

void StartBus(BusAdapter& bus) {
    ResetPattern = kResetPattern;
    bus.SetBasePort(kLpt1Base);
    bus.SetUpPort();
}

std::optional<std::string_view> ResetAndDetect(BusAdapter& bus) {
    std::optional<std::string_view> caption;
    const std::int32_t r1 = bus.ResetController(ResetPattern);
    if (r1 != kDetectionByte) {
        bus.SetUpPort();
        caption = kCaptionNotFound;
    }
    const std::int32_t r2 = bus.ResetController(ResetPattern);
    if (r2 == kDetectionByte) {
        bus.SetUpPort();
        caption = kCaptionOk;
    }
    bus.Report(DetectionReport{bus.Source(), r1, r2,
                               caption ? std::optional<std::string>(*caption) : std::nullopt,
                               std::nullopt});
    return caption;
}

std::optional<I2cMessage> MessageFromFields(const FieldTexts& fields) {
    I2cMessage message;
    for (int k = 1; k <= kFieldCount; ++k) {
        const std::string& text = fields[FieldIndex(k)];
        if (!IsFilled(text)) {
            if (k <= kRequiredFields) {
                return std::nullopt;
            }
            break;
        }
        if (k == 1) {
            message.address = ParseHexByte(text);
        } else {
            message.bytes.push_back(ParseHexByte(text));
        }
    }
    return message;
}

void Send(const FieldTexts& fields, BusMaster& master, const ConfirmHazard& confirm) {
    master.Prepare();
    const std::optional<I2cMessage> message = MessageFromFields(fields);
    if (!message) {
        return;
    }
    bool force = false;
    if (const std::optional<Hazard> hazard = master.HazardOf(*message)) {
        force = confirm && confirm(*message, *hazard);
    }
    master.Write(*message, force);
}

void Send(const FieldTexts& fields, BusAdapter& bus) {
    PcfBusMaster master(bus);
    Send(fields, master);
}

}  // namespace pcmd
