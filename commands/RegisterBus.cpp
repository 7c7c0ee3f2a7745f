#include "commands/RegisterBus.h"

#include <algorithm>

namespace pcmd {

RegisterSnapshot ReadSnapshot(RegisterBus& bus, std::uint8_t dev, int from, int to,
                              std::string* error, const std::function<bool()>& stop) {
    RegisterSnapshot snapshot;
    snapshot.dev = dev;
    snapshot.from = std::clamp(from, 0, kRegisterCount - 1);
    const int last = std::clamp(to, 0, kRegisterCount - 1);
    if (last < snapshot.from) {
        return snapshot;
    }
    snapshot.values.resize(static_cast<std::size_t>(last - snapshot.from + 1));
    for (const RegisterChunk& chunk : PlanChunks(snapshot.from, last, bus.MostPerRead())) {
        if (stop && stop()) {
            break;
        }
        const RegisterBytes read = bus.ReadRegisters(dev, chunk.first, chunk.count);
        if (read.error || read.bytes.size() != static_cast<std::size_t>(chunk.count)) {
            if (error != nullptr && error->empty()) {
                *error = read.error.value_or("a short read");
            }
            if (read.addressNotAcknowledged) {
                break;  // nobody there: the other chunks would fail the same way
            }
            continue;
        }
        std::copy(read.bytes.begin(), read.bytes.end(),
                  snapshot.values.begin() + (chunk.first - snapshot.from));
    }
    return snapshot;
}

RegisterBytes RegisterBus::ReadAt(std::uint8_t dev, const std::vector<std::uint8_t>& pointer,
                                  int count) {
    if (pointer.size() == 1) {
        return ReadRegisters(dev, pointer[0], count);
    }
    RegisterBytes none;
    none.error = "this bus reads registers only after a one-byte register address";
    return none;
}

}  // namespace pcmd
