#pragma once

#include <array>
#include <cstddef>

#include "core/TextOut.h"

namespace pcmd {

// Standard output of a command, written straight to its descriptor with WriteStoppable, so
// that a stop signal is honoured while the output is blocked and a failed write is known with
// its reason. After the first failure nothing more is written and good() is false.
class CommandOutput final : public TextOut {
  public:
    explicit CommandOutput(int fd) : fd_(fd) {}

    // errno of the first write that failed, 0 while none has.
    int Error() const { return error_; }

  private:
    void Put(std::string_view text) override;
    void WriteHeld() override { Drain(); }
    bool AllWritten() const override { return error_ == 0; }
    bool Drain();

    int fd_;
    int error_ = 0;
    std::size_t used_ = 0;
    std::array<char, 4096> buffer_{};
};

}  // namespace pcmd
