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
        const std::size_t got = std::min(read.bytes.size(), static_cast<std::size_t>(chunk.count));
        std::copy_n(read.bytes.begin(), got,
                    snapshot.values.begin() + (chunk.first - snapshot.from));
        if (read.error || got != static_cast<std::size_t>(chunk.count)) {
            if (error != nullptr) {
                *error += (error->empty() ? "" : "; ") + read.error.value_or("a short read");
            }
            if (read.addressNotAcknowledged) {
                snapshot.addressNotAcknowledged = true;
                break;  // nobody there: the other chunks would fail the same way
            }
        }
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
