#pragma once

#include <string>
#include <utility>

#include "bus/PortLibrary.h"

namespace pcmd {

// The port library when no port access could be had: it never initialises and every access
// fails, so the window reports "Error WinIo" and "Not Found".
class UnavailablePortLibrary final : public PortLibrary {
  public:
    // why: what failed, in a few words; fix: what the user can do about it; attempts: what was
    // tried and why it failed, as told on standard error.
    explicit UnavailablePortLibrary(std::string why, std::string fix = {},
                                    std::string attempts = {})
        : why_(std::move(why)), fix_(std::move(fix)), attempts_(std::move(attempts)) {}

    bool InitializeWinIo() override { return false; }
    bool IsOpen() const override { return false; }
    void ShutdownWinIo() override {}
    bool GetPortVal(std::uint32_t, std::uint32_t*, std::uint8_t) override { return false; }
    bool SetPortVal(std::uint32_t, std::uint32_t, std::uint8_t) override { return false; }
    std::string Description() const override { return "No port access: " + why_; }
    std::string WhyUnavailable() const override { return attempts_; }
    void SetAttempts(std::string attempts) { attempts_ = std::move(attempts); }
    const std::string& Fix() const { return fix_; }

  private:
    std::string why_;
    std::string fix_;
    std::string attempts_;
};

}  // namespace pcmd
