/*
 * Stands in for the operating system behind LinuxSys, so code that drives a parallel port can run
 * in a test without hardware or privileges. Port, device and privilege calls append a line to one
 * log, then answer from fields the test fills in beforehand; lookups of files, directories and
 * held capabilities answer without a line there. The log entry comes before the scripted error is
 * looked up, so a failing call still shows. Data and control bytes written through ppdev ioctls
 * are kept and read back by later ones, while port reads come from a separate map that port writes
 * leave alone.
 */
#pragma once

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bus/kernel/LinuxSys.h"

namespace pcmd::test {

// Two-digit upper-case hex, as the call log writes bytes and ports.
inline std::string Hex(unsigned value) {
    // The width is a minimum: 5 becomes 0x05 and 0x378 stays 0x378, so bytes and port numbers
    // share one format.
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Records every system call as one line of text and answers from a script, so a test states
// the exact calls a register access must produce.
class FakeLinuxSys final : public LinuxSys {
  public:
    // The one descriptor Open gives out. Later calls compare against it and log a bad descriptor
    // instead of failing, so a mix-up shows as a difference from the expected log.
    static constexpr int kFd = 7;

    std::vector<std::string> calls;

    // errno to fail with, by the first port of an ioperm grant, by path, by ioctl name.
    std::map<unsigned long, int> iopermErrors;
    std::map<std::string, int> openErrors;
    // Keyed by the text Name() gives. An entry stays in place, so that request fails each time
    // until the test removes it.
    std::map<std::string, int> ioctlErrors;
    int capsetError = 0;
    // Whether the user may keep the raw-I/O capability, and the groups asked about.
    bool inRawIoGroup = true;
    // Whether the process holds any capability that could be dropped.
    bool holdsCapabilities = true;
    std::vector<std::string> groupsAsked;

    // What the registers read as through inb and the ppdev register ioctls.
    std::map<std::uint16_t, std::uint8_t> inbValues;
    std::uint8_t dataRegister = 0x00;
    std::uint8_t statusRegister = 0x78;
    std::uint8_t controlRegister = 0x0C;
    // One entry per read(): a byte, or a negative errno; when empty a read gives readValue.
    std::deque<int> readScript;
    std::uint8_t readValue = 0x55;
    // One entry per write(): bytes written, or a negative errno; when empty a write succeeds.
    std::deque<int> writeScript;

    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<std::string>> directories;

    int Ioperm(unsigned long from, unsigned long count, int turnOn) override {
        calls.push_back("ioperm " + Hex(static_cast<unsigned>(from)) + " " + std::to_string(count) +
                        (turnOn ? " on" : " off"));
        // Scripted errors apply to grants alone, matched on the exact first port: an entry for
        // 0x378 does not fail a grant starting at 0x37A, and giving ports back succeeds.
        if (turnOn) {
            if (const auto it = iopermErrors.find(from); it != iopermErrors.end()) {
                return Fail(it->second);
            }
        }
        return 0;
    }
    std::uint8_t Inb(std::uint16_t port) override {
        calls.push_back("inb " + Hex(port));
        const auto it = inbValues.find(port);
        return it == inbValues.end() ? 0xFF : it->second;
    }
    void Outb(std::uint8_t value, std::uint16_t port) override {
        calls.push_back("outb " + Hex(port) + " " + Hex(value));
    }

    int Open(const std::string& path, int flags) override {
        // The access mode is a field, not a set of single bits, so it is masked before comparing.
        std::string mode = (flags & O_ACCMODE) == O_RDWR ? "O_RDWR" : "not-O_RDWR";
        if (flags & O_NONBLOCK) {
            mode += "|O_NONBLOCK";
        }
        calls.push_back("open " + path + " " + mode);
        if (const auto it = openErrors.find(path); it != openErrors.end()) {
            return Fail(it->second);
        }
        return kFd;
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        std::string line = "ioctl " + Name(request);
        // Formed for any request but read only where the request carries a byte; PPSETMODE and
        // PPDATADIR carry an int, and for requests without an argument it is not touched.
        auto* byte = static_cast<unsigned char*>(argument);
        if (fd != kFd) {
            line += " bad-fd";
        }
        // Adds what the caller passes in, before the result is decided; values read out are not
        // logged.
        switch (request) {
            case PPSETMODE:
                line += " " + ModeName(*static_cast<int*>(argument));
                break;
            case PPWDATA:
            case PPWCONTROL:
                line += " " + Hex(*byte);
                break;
            case PPDATADIR:
                line += *static_cast<int*>(argument) ? " reverse" : " forward";
                break;
            default:
                break;
        }
        calls.push_back(line);
        // Comes before the registers change, so a failed PPWDATA or PPWCONTROL leaves the old
        // value to be read back.
        if (const auto it = ioctlErrors.find(Name(request)); it != ioctlErrors.end()) {
            return Fail(it->second);
        }
        switch (request) {
            case PPWDATA:
                dataRegister = *byte;
                break;
            case PPWCONTROL:
                controlRegister = *byte;
                break;
            case PPRDATA:
                *byte = dataRegister;
                break;
            case PPRSTATUS:
                *byte = statusRegister;
                break;
            case PPRCONTROL:
                *byte = controlRegister;
                break;
            default:
                break;
        }
        return 0;
    }

    ssize_t Read(int fd, void* buffer, std::size_t size) override {
        // A wrong size or descriptor is marked in the log, yet the call is still answered like a
        // good one.
        calls.push_back(fd == kFd && size == 1 ? "read" : "read bad");
        int result = readValue;
        if (!readScript.empty()) {
            result = readScript.front();
            readScript.pop_front();
        }
        // Script entries carry errno negated: -EAGAIN sets errno to EAGAIN and returns -1, while
        // 0x41 is delivered as a byte.
        if (result < 0) {
            return Fail(-result);
        }
        *static_cast<std::uint8_t*>(buffer) = static_cast<std::uint8_t>(result);
        return 1;
    }

    ssize_t Write(int fd, const void* buffer, std::size_t size) override {
        calls.push_back(fd == kFd && size == 1
                            ? "write " + Hex(*static_cast<const std::uint8_t*>(buffer))
                            : "write bad");
        if (writeScript.empty()) {
            return 1;
        }
        const int result = writeScript.front();
        writeScript.pop_front();
        return result < 0 ? Fail(-result) : result;
    }

    int Close(int fd) override {
        calls.push_back(fd == kFd ? "close" : "close bad-fd");
        return 0;
    }

    bool HoldsCapabilities() override { return holdsCapabilities; }
    int ClearCapabilities() override {
        calls.push_back("capset none");
        return capsetError ? Fail(capsetError) : 0;
    }
    int SetNoNewPrivileges() override {
        calls.push_back("no_new_privs");
        return 0;
    }
    bool RootOrInGroup(const std::string& group) override {
        groupsAsked.push_back(group);
        return inRawIoGroup;
    }

    std::optional<std::string> ReadFile(const std::string& path) override {
        const auto it = files.find(path);
        if (it == files.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    std::vector<std::string> ListDirectory(const std::string& path) override {
        const auto it = directories.find(path);
        return it == directories.end() ? std::vector<std::string>{} : it->second;
    }

    // Registers /proc/sys/dev/parport/<name>/base-addr with the given contents.
    void AddParport(const std::string& name, const std::string& baseAddr) {
        // The name is appended and the contents are replaced, so adding one name twice lists it
        // twice with the last contents.
        directories["/proc/sys/dev/parport"].push_back(name);
        files["/proc/sys/dev/parport/" + name + "/base-addr"] = baseAddr;
    }

    static std::string ModeName(int mode) {
        switch (mode) {
            case IEEE1284_MODE_COMPAT:
                return "COMPAT";
            case IEEE1284_MODE_BYTE:
                return "BYTE";
            case IEEE1284_MODE_EPP:
                return "EPP";
            // IEEE1284_ADDR is a flag on top of the mode, so the combination needs its own label
            // to be told from plain EPP.
            case IEEE1284_MODE_EPP | IEEE1284_ADDR:
                return "EPP|ADDR";
            default:
                return "mode-" + std::to_string(mode);
        }
    }

  private:
    static int Fail(int error) {
        // Callers log first and call this last, so building the log line cannot overwrite errno
        // before the tested code reads it.
        errno = error;
        return -1;
    }

    // Gives the name used both in the log and as the key of ioctlErrors, so the two cannot drift
    // apart.
    static std::string Name(unsigned long request) {
        switch (request) {
            case PPSETMODE:
                return "PPSETMODE";
            case PPRSTATUS:
                return "PPRSTATUS";
            case PPRCONTROL:
                return "PPRCONTROL";
            case PPWCONTROL:
                return "PPWCONTROL";
            case PPRDATA:
                return "PPRDATA";
            case PPWDATA:
                return "PPWDATA";
            case PPCLAIM:
                return "PPCLAIM";
            case PPRELEASE:
                return "PPRELEASE";
            case PPEXCL:
                return "PPEXCL";
            case PPDATADIR:
                return "PPDATADIR";
            default:
                return "request-" + std::to_string(request);
        }
    }
};

}  // namespace pcmd::test
