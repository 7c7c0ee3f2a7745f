#pragma once

#include <string>
#include <utility>

#include "bus/PortLibrary.h"

namespace pcmd {

// The port library when no port access could be had: it never initialises and every access
// fails, so the window reports "Error WinIo" and "Not Found".
class UnavailablePortLibrary final : public PortLibrary {
  public:
    explicit UnavailablePortLibrary(std::string why) : why_(std::move(why)) {}

    bool InitializeWinIo() override { return false; }
    void ShutdownWinIo() override {}
    bool GetPortVal(std::uint32_t, std::uint32_t*, std::uint8_t) override { return false; }
    bool SetPortVal(std::uint32_t, std::uint32_t, std::uint8_t) override { return false; }
    std::string Description() const override { return "No port access: " + why_; }

  private:
    std::string why_;
};

}  // namespace pcmd
