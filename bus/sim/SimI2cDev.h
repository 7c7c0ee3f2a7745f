#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include "bus/kernel/LinuxSys.h"
#include "bus/sim/Emulator.h"

namespace pcmd::sim {

// Simulated Linux i2c-dev adapters on the emulator's I2C bus: the system calls the i2c-dev
// master makes (the sysfs listing, open, I2C_FUNCS, I2C_SLAVE, I2C_RDWR with write and read
// messages, I2C_SMBUS writes, reads and quick) answered
// as the kernel and a typical adapter driver would, with the emulator's slaves and fault
// knobs. Bus events land in the emulator's trace like the PCF8584's.
class SimI2cDev final : public LinuxSys {
  public:
    struct Adapter {
        int number;
        std::string name;
        unsigned long functions;
    };

    // Two adapters: i2c-0, a USB adapter with plain I2C, and i2c-1, an SMBus host that can do
    // SMBus transactions only (and whose 0x50..0x57 the safety rules guard).
    explicit SimI2cDev(Emulator& emulator);
    SimI2cDev(Emulator& emulator, std::vector<Adapter> adapters);

    const std::vector<Adapter>& Adapters() const { return adapters_; }
    // A kernel driver holds this 7-bit address on every adapter: I2C_SLAVE gives EBUSY.
    void HoldAddress(std::uint8_t address7) { held_.insert(address7); }

    int Ioperm(unsigned long from, unsigned long count, int turnOn) override;
    std::uint8_t Inb(std::uint16_t port) override;
    void Outb(std::uint8_t value, std::uint16_t port) override;
    int Open(const std::string& path, int flags) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    ssize_t Read(int fd, void* buffer, std::size_t size) override;
    ssize_t Write(int fd, const void* buffer, std::size_t size) override;
    int Close(int fd) override;
    int ClearCapabilities() override { return 0; }
    int SetNoNewPrivileges() override { return 0; }
    bool RootOrInGroup(const std::string&) override { return false; }
    std::optional<std::string> ReadFile(const std::string& path) override;
    std::vector<std::string> ListDirectory(const std::string& path) override;

  private:
    struct Open_ {
        const Adapter* adapter;
        std::uint16_t address7 = 0;
    };
    const Adapter* Find(int fd) const;
    // An SMBus read: the command written, a repeated START and the bytes the size gives.
    int SmbusRead(const Open_& device, const i2c_smbus_ioctl_data& call);
    // I2C_SMBUS_BLOCK_PROC_CALL: the command, the count and the block written, then after a
    // repeated START the count the slave sends and its bytes into the block.
    int BlockProcessCall(const Open_& device, const i2c_smbus_ioctl_data& call);
    // One segment of a transfer: written bytes, or a buffer the bytes read fill.
    struct Segment {
        bool read = false;
        std::uint8_t* data = nullptr;
        std::size_t length = 0;  // countFirst: the most, the count byte included
        // A block read: the first byte is the count of bytes that follow (1..32); another
        // count ends the read with EPROTO, as the kernel's drivers give it.
        bool countFirst = false;
    };
    // A transfer on the bus: START, each segment's address and bytes with a repeated START
    // between them, STOP; 0 or the errno of the failure, as an adapter driver reports it.
    int Transfer(std::uint8_t address7, std::span<const Segment> segments);
    // One write: START, the address, the bytes, STOP.
    int Transfer(std::uint8_t address7, std::vector<std::uint8_t> bytes);

    Emulator& emulator_;
    std::vector<Adapter> adapters_;
    std::set<std::uint8_t> held_;
    std::map<int, Open_> open_;
    int nextFd_ = 100;
};

}  // namespace pcmd::sim
