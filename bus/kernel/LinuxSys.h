#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcmd {

// The Linux system calls the real port back ends are built on. Failing calls return -1 and
// leave the reason in errno, as the system calls themselves do; tests replace the whole layer.
class LinuxSys {
  public:
    virtual ~LinuxSys() = default;

    virtual int Ioperm(unsigned long from, unsigned long count, int turnOn) = 0;
    virtual std::uint8_t Inb(std::uint16_t port) = 0;
    virtual void Outb(std::uint8_t value, std::uint16_t port) = 0;

    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual ssize_t Read(int fd, void* buffer, std::size_t size) = 0;
    virtual ssize_t Write(int fd, const void* buffer, std::size_t size) = 0;
    virtual int Close(int fd) = 0;

    // Whether the calling thread holds any capability (effective, permitted or inheritable).
    // Without knowing, assume it may.
    virtual bool HoldsCapabilities() { return true; }
    // Empties the effective, permitted and inheritable capability sets of the calling thread.
    virtual int ClearCapabilities() = 0;
    // No later execve may gain privileges (set-user-id bits, file capabilities).
    virtual int SetNoNewPrivileges() = 0;
    // Whether the real user is root, or the named group is the process's real or effective
    // group or one of its supplementary groups. A group the system does not know has no members.
    virtual bool RootOrInGroup(const std::string& group) = 0;

    // The whole contents of a small file, or nothing when it cannot be read.
    virtual std::optional<std::string> ReadFile(const std::string& path) = 0;
    // The entry names of a directory, without "." and "..", in no particular order.
    virtual std::vector<std::string> ListDirectory(const std::string& path) = 0;
};

// A /proc or /sys file's text, or a part of it, without its line end and surrounding blanks.
std::string_view TrimmedAttribute(std::string_view text);

}  // namespace pcmd
