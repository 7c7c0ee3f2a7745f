#include "bus/PortChoice.h"

#include <limits>

#include "core/ByteText.h"

namespace pcmd {

namespace {

constexpr std::string_view kDeviceDirectory = "/dev/";
constexpr std::string_view kI2cPrefix = "i2c:";
constexpr std::string_view kPpdevPrefix = "ppdev:";
constexpr std::string_view kI2cDevicePath = "/dev/i2c-";
constexpr std::string_view kI2cDeviceName = "i2c-";

// The kernel numbers its adapters with an int, and so do the adapter catalogs: a larger number
// would name some other adapter.
constexpr unsigned kMostAdapterNumber = std::numeric_limits<int>::max();

}  // namespace

std::optional<unsigned> ParportNumber(std::string_view name) {
    return ParsePrefixedNumber(name, kParportPrefix, std::numeric_limits<unsigned>::max());
}

Result<PortChoice> ParsePortChoice(std::string_view text) {
    using Way = PortChoice::Way;
    if (text == "auto") {
        return PortChoice{};
    }
    if (text == "raw") {
        return PortChoice{.way = Way::Raw};
    }
    if (text == "ppdev") {
        return PortChoice{.way = Way::Ppdev};
    }
    if (text.starts_with(kPpdevPrefix)) {
        const std::string_view device = text.substr(kPpdevPrefix.size());
        if (device.starts_with(kDeviceDirectory) &&
            ParportNumber(device.substr(kDeviceDirectory.size()))) {
            return PortChoice{.way = Way::Ppdev, .device = std::string(device)};
        }
        return Failure{"ppdev: takes a device /dev/parportN, such as ppdev:/dev/parport0"};
    }
    if (text.starts_with(kI2cPrefix)) {
        if (const auto bus = ParsePrefixedNumber(text, kI2cPrefix, kMostAdapterNumber)) {
            return PortChoice{.way = Way::I2c, .i2cBus = *bus};
        }
        return Failure{"i2c: takes the number N of /dev/i2c-N, such as i2c:1"};
    }
    // The spellings i2c-tools' users give: the device, or its name in /dev.
    for (const std::string_view device : {kI2cDevicePath, kI2cDeviceName}) {
        if (const auto bus = ParsePrefixedNumber(text, device, kMostAdapterNumber)) {
            return PortChoice{.way = Way::I2c, .i2cBus = *bus};
        }
    }
    if (const auto bus = ParsePrefixedNumber(text, "", kMostAdapterNumber)) {
        return Failure{"a bare number is no way: i2c:" + std::to_string(*bus) + " names /dev/i2c-" +
                       std::to_string(*bus)};
    }
    return Failure{
        "expected auto, raw, ppdev, ppdev:/dev/parportN or i2c:N (also i2c-N, /dev/i2c-N)"};
}

std::string PortChoiceText(const PortChoice& choice) {
    switch (choice.way) {
        case PortChoice::Way::Auto:
            return "auto";
        case PortChoice::Way::Raw:
            return "raw";
        case PortChoice::Way::Ppdev:
            return choice.device.empty() ? "ppdev" : std::string(kPpdevPrefix) + choice.device;
        case PortChoice::Way::I2c:
            return std::string(kI2cPrefix) + std::to_string(choice.i2cBus);
    }
    return {};
}

}  // namespace pcmd
