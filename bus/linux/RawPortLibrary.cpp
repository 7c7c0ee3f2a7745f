#include "bus/linux/RawPortLibrary.h"

#include <cerrno>
#include <cstring>

#include "bus/Hex.h"
#include "bus/linux/SystemPorts.h"

namespace pcmd {

namespace {
constexpr int kGrant = 1;
constexpr int kRevoke = 0;
}  // namespace

Result<std::unique_ptr<RawPortLibrary>> RawPortLibrary::Acquire(LinuxSys& sys, std::int32_t base) {
    const auto ranges = SystemPortRanges(base);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (sys.Ioperm(ranges[i].first, ranges[i].count, kGrant) != 0) {
            const int error = errno;
            for (std::size_t j = 0; j < i; ++j) {
                sys.Ioperm(ranges[j].first, ranges[j].count, kRevoke);
            }
            Failure why{"ioperm(" + HexNumber(ranges[i].first) + ", " +
                        std::to_string(ranges[i].count) + "): " + std::strerror(error)};
            errno = error;
            return why;
        }
    }
    return std::unique_ptr<RawPortLibrary>(new RawPortLibrary(sys, base));
}

RawPortLibrary::~RawPortLibrary() {
    ShutdownWinIo();
}

void RawPortLibrary::ShutdownWinIo() {
    if (!granted_) {
        return;
    }
    granted_ = false;
    // Giving ports back needs no privilege.
    for (const PortRange& range : SystemPortRanges(base_)) {
        sys_.Ioperm(range.first, range.count, kRevoke);
    }
}

bool RawPortLibrary::Allowed(std::uint32_t port, std::uint8_t size) const {
    return granted_ && size == 1 && IsSystemPort(port, base_);
}

bool RawPortLibrary::GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) {
    if (!Allowed(port, size)) {
        return false;
    }
    *value = sys_.Inb(static_cast<std::uint16_t>(port));
    return true;
}

bool RawPortLibrary::SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) {
    if (!Allowed(port, size)) {
        return false;
    }
    sys_.Outb(static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint16_t>(port));
    return true;
}

std::string RawPortLibrary::Description() const {
    return "Port: raw I/O at " + HexNumber(static_cast<std::uint32_t>(base_));
}

}  // namespace pcmd
