#include "bus/linux/PpdevPortLibrary.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "bus/Registers.h"
#include "bus/linux/SystemPorts.h"

namespace pcmd {

namespace {

constexpr int kEppDataMode = IEEE1284_MODE_EPP;
constexpr int kEppAddressMode = IEEE1284_MODE_EPP | IEEE1284_ADDR;
// A read the peripheral does not answer returns EAGAIN at once (O_NONBLOCK). A status read
// (address cycle) is tried a few times; a data read never is, as the cycle may have reached
// the controller, and in master-receiver mode each S0 read starts the next byte.
constexpr int kEppReadAttempts = 3;
// Interrupted writes are repeated, but only this often.
constexpr int kEppWriteAttempts = 3;

// The ECR mode field of each ECR value the system writes.
constexpr int kStandardField = kEcrStandard & kEcrModeMask;
constexpr int kByteField = kEcrByte & kEcrModeMask;
constexpr int kEppField = kEcrEpp & kEcrModeMask;

std::optional<int> ModeForEcr(std::uint8_t ecr) {
    switch (ecr & kEcrModeMask) {
        case kStandardField:
            return IEEE1284_MODE_COMPAT;
        case kByteField:
            return IEEE1284_MODE_BYTE;
        case kEppField:
            return IEEE1284_MODE_EPP;
        default:
            return std::nullopt;
    }
}

// The Super-I/O pair: ppdev has no way to it, and the BIOS sets the chip up instead.
bool IsConfigPort(std::uint32_t port) {
    return port == static_cast<std::uint32_t>(kConfigIndexPort) ||
           port == static_cast<std::uint32_t>(kConfigDataPort);
}

}  // namespace

Result<std::unique_ptr<PpdevPortLibrary>> PpdevPortLibrary::Open(LinuxSys& sys,
                                                                 const std::string& device,
                                                                 std::int32_t base, Step* failed) {
    const auto note = [failed](Step step) {
        if (failed != nullptr) {
            *failed = step;
        }
    };
    // Non-blocking, so a cycle the adapter does not answer times out instead of hanging.
    const int fd = sys.Open(device, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        Failure why{"open " + device + ": " + std::strerror(error)};
        note(Step::Open);
        errno = error;
        return why;
    }
    const auto fail = [&](Step step, const char* name) {
        const int error = errno;
        Failure why{std::string(name) + " on " + device + ": " + std::strerror(error)};
        note(step);
        sys.Close(fd);
        errno = error;
        return why;
    };
    if (sys.Ioctl(fd, PPEXCL, nullptr) != 0) {
        return fail(Step::Exclusive, "PPEXCL");
    }
    if (sys.Ioctl(fd, PPCLAIM, nullptr) != 0) {
        return fail(Step::Claim, "PPCLAIM");
    }
    return std::unique_ptr<PpdevPortLibrary>(new PpdevPortLibrary(sys, device, base, fd));
}

PpdevPortLibrary::~PpdevPortLibrary() {
    ShutdownWinIo();
}

void PpdevPortLibrary::ShutdownWinIo() {
    if (fd_ < 0) {
        return;
    }
    // Released in any other mode, the kernel ends it by pulsing nInit, which resets the PCF8584.
    int compat = IEEE1284_MODE_COMPAT;
    sys_.Ioctl(fd_, PPSETMODE, &compat);
    sys_.Ioctl(fd_, PPRELEASE, nullptr);
    sys_.Close(fd_);
    fd_ = -1;
    mode_.reset();
    reverse_.reset();
}

bool PpdevPortLibrary::Register(unsigned long request, std::uint8_t* value) {
    unsigned char byte = *value;
    if (sys_.Ioctl(fd_, request, &byte) != 0) {
        return false;
    }
    *value = byte;
    return true;
}

bool PpdevPortLibrary::SetMode(int mode) {
    if (mode_ == mode) {
        return true;
    }
    if (sys_.Ioctl(fd_, PPSETMODE, &mode) != 0) {
        mode_.reset();
        return false;
    }
    mode_ = mode;
    return true;
}

bool PpdevPortLibrary::SetDataLines(bool reverse) {
    if (reverse_ == reverse) {
        return true;
    }
    int direction = reverse ? 1 : 0;
    if (sys_.Ioctl(fd_, PPDATADIR, &direction) != 0) {
        reverse_.reset();
        return false;
    }
    reverse_ = reverse;
    return true;
}

bool PpdevPortLibrary::EppWrite(int mode, std::uint8_t value) {
    if (!SetMode(mode) || !SetDataLines(false)) {
        return false;
    }
    for (int attempt = 0; attempt < kEppWriteAttempts; ++attempt) {
        const ssize_t written = sys_.Write(fd_, &value, 1);
        if (written == 1) {
            return true;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
    return false;
}

bool PpdevPortLibrary::EppRead(int mode, std::uint8_t* value) {
    if (!SetMode(mode) || !SetDataLines(true)) {
        return false;
    }
    for (int attempt = 0; attempt < kEppReadAttempts; ++attempt) {
        std::uint8_t byte = 0;
        const ssize_t got = sys_.Read(fd_, &byte, 1);
        if (got == 1) {
            *value = byte;
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0 || (got < 0 && errno != EAGAIN) || mode == kEppDataMode) {
            return false;
        }
    }
    return false;
}

bool PpdevPortLibrary::GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) {
    if (fd_ < 0 || size != 1 || !IsSystemPort(port, base_) || IsConfigPort(port)) {
        return false;
    }
    const auto offset = static_cast<PortOffset>(port - static_cast<std::uint32_t>(base_));
    std::uint8_t byte = 0;
    bool ok = false;
    switch (offset) {
        case kDataOffset:
            ok = Register(PPRDATA, &byte);
            break;
        case kStatusOffset:
            ok = Register(PPRSTATUS, &byte);
            break;
        case kControlOffset:
            ok = Register(PPRCONTROL, &byte);
            break;
        case kEppAddressOffset:
            ok = EppRead(kEppAddressMode, &byte);
            break;
        case kEppDataOffset:
            ok = EppRead(kEppDataMode, &byte);
            break;
        default:
            // The ECR and the other extended registers are the kernel's.
            return false;
    }
    if (ok) {
        *value = byte;
    }
    return ok;
}

bool PpdevPortLibrary::SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) {
    if (fd_ < 0 || size != 1 || !IsSystemPort(port, base_) || IsConfigPort(port)) {
        return false;
    }
    const auto offset = static_cast<PortOffset>(port - static_cast<std::uint32_t>(base_));
    std::uint8_t byte = static_cast<std::uint8_t>(value & 0xFF);
    switch (offset) {
        case kDataOffset:
            return Register(PPWDATA, &byte);
        case kControlOffset:
            return Register(PPWCONTROL, &byte);
        case kEppAddressOffset:
            return EppWrite(kEppAddressMode, byte);
        case kEppDataOffset:
            return EppWrite(kEppDataMode, byte);
        case kEcrOffset: {
            // The kernel drives the ECR itself around each transfer; what it needs is the mode.
            const auto mode = ModeForEcr(byte);
            if (!mode || !SetMode(*mode)) {
                return false;
            }
            // Standard mode always drives the data lines, so the reset pattern reaches them.
            return *mode != IEEE1284_MODE_COMPAT || SetDataLines(false);
        }
        default:
            // Status is read-only; the other extended registers are the kernel's.
            return false;
    }
}

}  // namespace pcmd
