#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "files/FileError.h"

// What saving and reading share inside the files library.
namespace pcmd {

// What a save or a read says failed.
inline constexpr std::string_view kCannotCreate = "Cannot create";
inline constexpr std::string_view kCannotWrite = "Cannot write";
inline constexpr std::string_view kCannotOpen = "Cannot open";
inline constexpr std::string_view kCannotReplace = "Cannot replace";

inline FileError FileFailure(std::string_view what, const std::string& path, int error) {
    return FileError{std::string(what), path, std::strerror(error)};
}

inline FileError FileFailure(std::string_view what, const std::string& path,
                             std::string_view reason) {
    return FileError{std::string(what), path, std::string(reason)};
}

// A file descriptor closed when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    ~Fd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now and says whether the close reported an error (some file systems only do so
    // here).
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

  private:
    int fd_ = -1;
};

}  // namespace pcmd
