#include "commands/PcfBusMaster.h"

#include <algorithm>

#include "commands/BusCommands.h"

namespace pcmd {

void PcfBusMaster::Start() {
    StartBus(bus_);
}

void PcfBusMaster::Prepare() {
    bus_.SetUpPort();
    bus_.ResetController(ResetPattern);
}

void PcfBusMaster::Write(const I2cMessage& message, bool) {
    // Position 1 holds the address, 2.. the bytes after it, as the driver reads them.
    MessageArray array{};
    array[1] = message.address;
    const std::size_t count = std::min<std::size_t>(message.bytes.size(), kMaxMessageCount);
    std::copy_n(message.bytes.begin(), count, array.begin() + 2);
    bus_.WriteMessage(message.address, static_cast<std::int8_t>(count), array);
    bus_.DelayMs(kPauseAfterMessageMs);
}

std::optional<std::string> PcfBusMaster::Check() {
    if (const auto caption = ResetAndDetect(bus_)) {
        return std::string(*caption);
    }
    return std::nullopt;
}

}  // namespace pcmd
