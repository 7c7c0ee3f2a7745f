#include "commands/BusCommands.h"

#include <string>

#include "bus/TransferReport.h"

namespace pcmd {

namespace {

// Dev, Adr and the first data field must all hold a byte before anything is written.
constexpr int kRequiredFields = 3;

}  // namespace

std::optional<std::string> CheckCaption(CheckResult result, std::optional<int> adapter) {
    switch (result) {
        case CheckResult::Found:
            return adapter ? I2cAdapterName(*adapter) + " Ok" : std::string(kCaptionOk);
        case CheckResult::NotFound:
            return std::string(kCaptionNotFound);
        case CheckResult::CannotSend:
            return adapter ? I2cAdapterName(*adapter) + " cannot send"
                           : std::string(kCaptionNotFound);
        case CheckResult::Unchanged:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> CheckCaption(CheckResult result, const BusMaster& master) {
    return CheckCaption(result, master.AdapterNumber());
}

std::optional<std::string> CheckCaption(const DetectionReport& report) {
    return CheckCaption(report.result, report.adapter);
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

}  // namespace pcmd
