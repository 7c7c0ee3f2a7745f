#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bus/BusMaster.h"
#include "bus/Hex.h"
#include "bus/kernel/LinuxSys.h"
#include "core/Printable.h"

// The words the i2c-dev master and its rules share.
namespace pcmd::i2cdev {

inline std::string Address7Text(std::uint8_t address7) {
    return HexNumber(address7, 2);
}

inline std::string AdapterText(int number, std::string_view name) {
    std::string text = I2cAdapterName(number);
    if (!name.empty()) {
        // The name is the driver's: shown with its control bytes escaped.
        text += " (" + Printable(name) + ")";
    }
    return text;
}

// The SMBus writes that put Adr and dataBytes data bytes on the wire, by name.
std::string SmbusNames(std::size_t dataBytes);
// Why opening the device failed, and what the user can do.
std::string OpenFailure(LinuxSys& sys, int error, int number, const std::string& classDirectory);

}  // namespace pcmd::i2cdev
