#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bus/PortLibrary.h"
#include "bus/kernel/LinuxSys.h"
#include "bus/linux/ParportListing.h"
#include "core/Result.h"

namespace pcmd {

// Port access through the kernel's ppdev driver, for a user in group lp. The port is claimed
// exclusively for the whole run. Register accesses become ppdev calls: data, status and
// control registers their ioctls, base+3 and base+4 one-byte EPP address and data cycles, ECR
// mode writes the matching transfer mode (standard mode also turns the data lines to output,
// as the port does in that mode). The Super-I/O pair and the other extended registers
// cannot be reached: accesses to them fail without effect.
// The data lines are turned around for EPP cycles as the kernel's ECP+EPP helpers do: in
// (PPDATADIR reverse) before a read, out before a write, each only when the direction
// changes. Its plain EPP helpers leave that to the caller, and an EPP 1.7 port whose lines
// stay driven reads back its own latch instead of the adapter.
class PpdevPortLibrary final : public PortLibrary {
  public:
    // The steps of Open, to tell a failed open from a failed claim.
    enum class Step : std::uint8_t { Open, Exclusive, Claim };

    // Opens and claims device; on failure says why, which step failed in *failed (when given),
    // leaves nothing open and leaves the failed call's reason in errno.
    static Result<std::unique_ptr<PpdevPortLibrary>> Open(LinuxSys& sys, const std::string& device,
                                                          std::int32_t base,
                                                          Step* failed = nullptr);
    ~PpdevPortLibrary() override;

    bool InitializeWinIo() override { return fd_ >= 0; }
    bool IsOpen() const override { return fd_ >= 0; }
    void ShutdownWinIo() override;
    bool GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) override;
    bool SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) override;
    std::string Description() const override { return "Port: ppdev " + device_; }
    const std::string& Device() const { return device_; }

  private:
    PpdevPortLibrary(LinuxSys& sys, std::string device, std::int32_t base, int fd)
        : sys_(sys), device_(std::move(device)), base_(base), fd_(fd) {}

    bool Register(unsigned long request, std::uint8_t* value);
    bool SetMode(int mode);
    // Turns the data lines in (reverse) or out, unless they are known to be that way already.
    bool SetDataLines(bool reverse);
    bool EppWrite(int mode, std::uint8_t value);
    bool EppRead(int mode, std::uint8_t* value);

    LinuxSys& sys_;
    std::string device_;
    std::int32_t base_;
    int fd_;
    // The transfer mode last set, so a run of cycles of one kind costs one PPSETMODE.
    std::optional<int> mode_;
    // The direction last set: true in (reverse), false out; nothing while it is not known.
    // The claim leaves the lines out, as the kernel restores a new device's control register.
    std::optional<bool> reverse_ = false;
};

}  // namespace pcmd
