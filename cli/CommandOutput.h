#pragma once

#include <array>
#include <ostream>
#include <streambuf>

namespace pcmd {

// Standard output of a command, written straight to its descriptor with WriteStoppable, so
// that a stop signal is honoured while the output is blocked and a failed write is known with
// its reason. After the first failure nothing more is written and the stream is bad.
class CommandOutput final : private std::streambuf {
  public:
    explicit CommandOutput(int fd);
    CommandOutput(const CommandOutput&) = delete;
    CommandOutput& operator=(const CommandOutput&) = delete;

    std::ostream& Stream() { return stream_; }
    // errno of the first write that failed, 0 while none has.
    int Error() const { return error_; }

  private:
    int overflow(int c) override;
    int sync() override;
    bool Drain();

    int fd_;
    int error_ = 0;
    std::array<char, 4096> buffer_{};
    std::ostream stream_;
};

}  // namespace pcmd
