#pragma once

#include <memory>
#include <string>

#include "bus/PortLibrary.h"
#include "bus/kernel/LinuxSys.h"
#include "core/Result.h"

namespace pcmd {

// Direct port I/O: ioperm for exactly the system's ports, then one inb/outb per access.
class RawPortLibrary final : public PortLibrary {
  public:
    // Asks for the system's ports of the parallel port at base. Needs CAP_SYS_RAWIO; on refusal
    // says why and leaves the reason in errno, with nothing left granted.
    static Result<std::unique_ptr<RawPortLibrary>> Acquire(LinuxSys& sys, std::int32_t base);
    ~RawPortLibrary() override;

    bool InitializeWinIo() override { return granted_; }
    bool IsOpen() const override { return granted_; }
    void ShutdownWinIo() override;
    bool GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) override;
    bool SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) override;
    std::string Description() const override;

  private:
    RawPortLibrary(LinuxSys& sys, std::int32_t base) : sys_(sys), base_(base) {}
    bool Allowed(std::uint32_t port, std::uint8_t size) const;

    LinuxSys& sys_;
    std::int32_t base_;
    bool granted_ = true;
};

}  // namespace pcmd
