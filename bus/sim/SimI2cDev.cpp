/*
 * Answers the i2c-dev system calls in memory. Open ties a path to an adapter and a new descriptor,
 * and ioctl requests on that descriptor become segments that one routine, Transfer, plays on the
 * emulator's bus. Transfer gives 0 or a positive errno, which the ioctl layer turns into the
 * system call form of -1 with errno set. The slave address is kept per descriptor: SMBus calls use
 * what I2C_SLAVE or I2C_SLAVE_FORCE stored before them, or 0 if neither came, while I2C_RDWR
 * carries the address in its messages.
 */
#include "bus/sim/SimI2cDev.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace pcmd::sim {

namespace {

constexpr std::string_view kClassDirectory = "/sys/class/i2c-dev";
constexpr std::string_view kDevicePrefix = "/dev/i2c-";
// The most bytes i2c-dev takes in one message.
constexpr std::uint16_t kMaxMessage = 8192;

// Sets errno and yields -1 in one expression, so a failing call can be returned directly.
int Fail(int error) {
    errno = error;
    return -1;
}

// The function masks decide which ioctls are accepted. I2C_FUNC_SMBUS_EMUL does not cover block
// reads, so that bit is added by hand; i2c-1 lacks I2C_FUNC_I2C, so I2C_RDWR on it fails with
// EOPNOTSUPP.
std::vector<SimI2cDev::Adapter> DefaultAdapters() {
    return {
        {0, "Simulated USB-I2C adapter (i2c-tiny-usb style)",
         I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA |
             I2C_FUNC_SMBUS_BLOCK_PROC_CALL},
        {1, "SMBus simulated host adapter at 0400",
         I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA},
    };
}

}  // namespace

SimI2cDev::SimI2cDev(Emulator& emulator) : SimI2cDev(emulator, DefaultAdapters()) {}

// Open descriptors keep pointers into adapters_, so the vector must not grow or be replaced once a
// path has been opened.
SimI2cDev::SimI2cDev(Emulator& emulator, std::vector<Adapter> adapters)
    : emulator_(emulator), adapters_(std::move(adapters)) {}

int SimI2cDev::Ioperm(unsigned long, unsigned long, int) {
    return Fail(ENOSYS);
}

// All ones is what a PC reads from a port that nothing drives.
std::uint8_t SimI2cDev::Inb(std::uint16_t) {
    return 0xFF;
}

void SimI2cDev::Outb(std::uint8_t, std::uint16_t) {}

// The access mode must be exactly O_RDWR; other flags are ignored. The mode is tested before the
// path, so a read-only open of an unknown path gives EINVAL, not ENOENT. The path must match in
// full: /dev/i2c-1 opens adapter 1, /dev/i2c-01 does not.
int SimI2cDev::Open(const std::string& path, int flags) {
    if ((flags & O_ACCMODE) != O_RDWR) {
        return Fail(EINVAL);
    }
    for (const Adapter& a : adapters_) {
        if (path == std::string(kDevicePrefix) + std::to_string(a.number)) {
            // Numbers count up and are not reused after Close, so a stale descriptor gives EBADF
            // instead of reaching a device opened later.
            const int fd = nextFd_++;
            open_[fd] = {&a, 0};
            return fd;
        }
    }
    return Fail(ENOENT);
}

const SimI2cDev::Adapter* SimI2cDev::Find(int fd) const {
    const auto it = open_.find(fd);
    return it == open_.end() ? nullptr : it->second.adapter;
}

// erase returns how many entries went, so closing a descriptor twice gives EBADF the second time.
int SimI2cDev::Close(int fd) {
    return open_.erase(fd) == 1 ? 0 : Fail(EBADF);
}

ssize_t SimI2cDev::Read(int, void*, std::size_t) {
    return Fail(EOPNOTSUPP);
}

ssize_t SimI2cDev::Write(int, const void*, std::size_t) {
    return Fail(EOPNOTSUPP);
}

// The bytes are taken by value because a segment needs a non-const pointer; the copy lives until
// the nested call returns.
int SimI2cDev::Transfer(std::uint8_t address7, std::vector<std::uint8_t> bytes) {
    const Segment segment{false, bytes.data(), bytes.size()};
    return Transfer(address7, std::span(&segment, 1));
}

// Plays the segments as one transaction. Errors come back as positive values and errno is left
// alone. Bytes read before a failure stay in the caller's buffers.
int SimI2cDev::Transfer(std::uint8_t address7, std::span<const Segment> segments) {
    I2cBus& bus = emulator_.Bus();
    const Faults& faults = emulator_.GetFaults();
    if (bus.HeldByOther()) {
        // The adapter waits for a free bus and gives up.
        return ETIMEDOUT;
    }
    // Turns a bus fault into an errno, with 0 for none, so the callers can test and return it in
    // one if. After either fault the transfer ends without a Stop from this side: a master that
    // lost arbitration no longer owns the bus.
    const auto failed = [&bus](I2cBus::ByteFault fault) -> int {
        switch (fault) {
            case I2cBus::ByteFault::ArbitrationLost:
                // The other master's message is over by the time the driver reports.
                bus.EndOtherMaster();
                return EAGAIN;
            case I2cBus::ByteFault::BusError:
                return EIO;
            case I2cBus::ByteFault::None:
                break;
        }
        return 0;
    };
    for (const Segment& segment : segments) {
        // No Stop comes between rounds, so from the second segment on this is a repeated START.
        bus.Start();
        // Byte k after the last (repeated) START: 0 the address, then the bytes after it.
        const auto address = static_cast<std::uint8_t>((address7 << 1) | (segment.read ? 1 : 0));
        // The direction bit sits below the 7-bit address: 0x50 goes out as 0xA0 for a write and
        // 0xA1 for a read. The fault is tested before the acknowledge, so a lost arbitration is
        // reported as EAGAIN and not as an absent slave.
        const I2cBus::SentByte sent = bus.Send(0, address, true);
        if (const int error = failed(sent.fault)) {
            return error;
        }
        if (!sent.ack) {
            bus.Stop();
            return ENXIO;
        }
        // A copy, because a count byte changes the length while the loop runs. With length 0, as
        // in an SMBus quick, the address goes out alone.
        std::size_t length = segment.length;
        for (std::size_t i = 0; i < length; ++i) {
            const int k = static_cast<int>(i) + 1;
            if (segment.read) {
                if (const int error = failed(bus.ReadFault(k))) {
                    return error;
                }
                // stuckReadByte counts data bytes from 0, so it is compared with i, whereas
                // ReadFault takes k, which counts the address as byte 0.
                if (faults.stuckReadByte == static_cast<int>(i)) {
                    // The slave stretches the clock for good: the adapter gives up with STOP.
                    bus.Stop();
                    return ETIMEDOUT;
                }
                if (segment.countFirst && i == 0) {
                    // The count byte: acknowledged when it is one the master can take, as a
                    // master that clocks the bits itself decides; any other ends the read.
                    const auto valid = [](std::uint8_t c) {
                        return c >= 1 && c <= I2C_SMBUS_BLOCK_MAX;
                    };
                    segment.data[0] = bus.ReadAcking(valid);
                    if (!valid(segment.data[0])) {
                        bus.Stop();
                        return EPROTO;
                    }
                    // A count of 3 makes the length 4, so the loop goes on to read indexes 1 to 3.
                    // The check above caps the count at I2C_SMBUS_BLOCK_MAX, which keeps the total
                    // within the buffer size the block callers pass.
                    length = 1 + segment.data[0];
                    continue;
                }
                // Each byte but the last is acknowledged; the missing acknowledge tells the slave
                // to let go of the data line so that a STOP or repeated START can follow.
                segment.data[i] = bus.Read(i + 1 < length);
                continue;
            }
            const I2cBus::SentByte byte = bus.Send(k, segment.data[i], false);
            if (const int error = failed(byte.fault)) {
                return error;
            }
            if (!byte.ack) {
                bus.Stop();
                return EREMOTEIO;
            }
        }
    }
    bus.Stop();
    return 0;
}

// The argument's meaning depends on the request: for most it points to a structure, for the two
// slave requests it is the address itself. Success is 0, except for I2C_RDWR, which gives the
// number of messages.
int SimI2cDev::Ioctl(int fd, unsigned long request, void* argument) {
    const auto it = open_.find(fd);
    if (it == open_.end()) {
        return Fail(EBADF);
    }
    Open_& device = it->second;
    switch (request) {
        case I2C_FUNCS:
            *static_cast<unsigned long*>(argument) = device.adapter->functions;
            return 0;
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE: {
            const auto address =
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(argument));
            // As the kernel: any 7-bit address, the general call too; 10-bit is not modelled.
            if (address > 0x7F) {
                return Fail(EINVAL);
            }
            // Held addresses block I2C_SLAVE alone; I2C_SLAVE_FORCE and I2C_RDWR do not look at
            // them. A refused address leaves the one set earlier in force.
            if (request == I2C_SLAVE && held_.contains(static_cast<std::uint8_t>(address))) {
                return Fail(EBUSY);
            }
            device.address7 = static_cast<std::uint16_t>(address);
            return 0;
        }
        case I2C_RDWR: {
            if ((device.adapter->functions & I2C_FUNC_I2C) == 0) {
                return Fail(EOPNOTSUPP);
            }
            const auto* data = static_cast<const i2c_rdwr_ioctl_data*>(argument);
            // Zero must be refused because msgs[0] is read below, and the upper limit keeps the
            // loop inside the fixed array.
            if (data->nmsgs == 0 || data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
                return Fail(EINVAL);
            }
            // The messages' segments on the stack: a call allocates nothing.
            std::array<Segment, I2C_RDWR_IOCTL_MAX_MSGS> segments;
            // The messages are all checked before the bus is touched, so a bad last message does
            // not leave a half-done transfer.
            for (std::uint32_t i = 0; i < data->nmsgs; ++i) {
                const i2c_msg& m = data->msgs[i];
                // One slave per transfer, 7-bit addresses, plain reads and writes are modelled.
                if (m.len > kMaxMessage || (m.flags & ~I2C_M_RD) != 0 || m.addr > 0x7F ||
                    m.addr != data->msgs[0].addr) {
                    return Fail(EINVAL);
                }
                segments[i] = {(m.flags & I2C_M_RD) != 0, m.buf, m.len};
            }
            const int error = Transfer(static_cast<std::uint8_t>(data->msgs[0].addr),
                                       std::span(segments.data(), data->nmsgs));
            return error == 0 ? static_cast<int>(data->nmsgs) : Fail(error);
        }
        case I2C_SMBUS: {
            const auto* data = static_cast<const i2c_smbus_ioctl_data*>(argument);
            // Quick comes before the read and write split: the direction bit is its whole content,
            // so data->data is not used.
            if (data->size == I2C_SMBUS_QUICK) {
                const unsigned long needed = I2C_FUNC_SMBUS_QUICK;
                if ((device.adapter->functions & needed) != needed) {
                    return Fail(EOPNOTSUPP);
                }
                const Segment quick{data->read_write == I2C_SMBUS_READ, nullptr, 0};
                const int error =
                    Transfer(static_cast<std::uint8_t>(device.address7), std::span(&quick, 1));
                return error == 0 ? 0 : Fail(error);
            }
            if (data->read_write == I2C_SMBUS_READ) {
                return SmbusRead(device, *data);
            }
            // A block process call is marked as a write although it also reads, so it must be
            // caught before the plain writes, whose switch would refuse it.
            if (data->read_write == I2C_SMBUS_WRITE && data->size == I2C_SMBUS_BLOCK_PROC_CALL) {
                return BlockProcessCall(device, *data);
            }
            if (data->read_write != I2C_SMBUS_WRITE) {
                return Fail(EINVAL);
            }
            // The command leads each write. For I2C_SMBUS_BYTE it is the whole payload.
            std::vector<std::uint8_t> bytes{data->command};
            unsigned long needed = 0;
            switch (data->size) {
                case I2C_SMBUS_BYTE:
                    needed = I2C_FUNC_SMBUS_WRITE_BYTE;
                    break;
                case I2C_SMBUS_BYTE_DATA:
                    needed = I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
                    bytes.push_back(data->data->byte);
                    break;
                case I2C_SMBUS_WORD_DATA:
                    needed = I2C_FUNC_SMBUS_WRITE_WORD_DATA;
                    // SMBus sends the low byte first: 0x1234 goes out as 0x34, 0x12.
                    bytes.push_back(static_cast<std::uint8_t>(data->data->word & 0xFF));
                    bytes.push_back(static_cast<std::uint8_t>(data->data->word >> 8));
                    break;
                case I2C_SMBUS_I2C_BLOCK_DATA:
                    needed = I2C_FUNC_SMBUS_WRITE_I2C_BLOCK;
                    // block[0] is the length, and the limit keeps the copy inside the array. The
                    // length itself is not sent: command 0x10 with block {2, 0xAA, 0xBB} puts
                    // 0x10, 0xAA, 0xBB on the bus.
                    if (data->data->block[0] > I2C_SMBUS_BLOCK_MAX) {
                        return Fail(EINVAL);
                    }
                    bytes.insert(bytes.end(), data->data->block + 1,
                                 data->data->block + 1 + data->data->block[0]);
                    break;
                default:
                    return Fail(EOPNOTSUPP);
            }
            if ((device.adapter->functions & needed) != needed) {
                return Fail(EOPNOTSUPP);
            }
            const int error = Transfer(static_cast<std::uint8_t>(device.address7), bytes);
            return error == 0 ? 0 : Fail(error);
        }
        default:
            return Fail(ENOTTY);
    }
}

// Picks the segments and the function bit for the size, checks the bit, then runs the transfer.
// Byte and block data arrive straight in the caller's union; a word is assembled only after
// success.
int SimI2cDev::SmbusRead(const Open_& device, const i2c_smbus_ioctl_data& call) {
    i2c_smbus_data* data = call.data;
    std::uint8_t command = call.command;
    std::uint8_t word[2] = {};
    unsigned long needed = 0;
    // The command written, then the read; a receive byte is the read alone.
    std::array<Segment, 2> segments{Segment{false, &command, 1}, Segment{}};
    std::size_t count = 2;
    switch (call.size) {
        case I2C_SMBUS_BYTE:
            needed = I2C_FUNC_SMBUS_READ_BYTE;
            // Replaces the command segment, and a count of 1 drops the second.
            segments[0] = {true, &data->byte, 1};
            count = 1;
            break;
        case I2C_SMBUS_BYTE_DATA:
            needed = I2C_FUNC_SMBUS_READ_BYTE_DATA;
            segments[1] = {true, &data->byte, 1};
            break;
        case I2C_SMBUS_WORD_DATA:
            needed = I2C_FUNC_SMBUS_READ_WORD_DATA;
            segments[1] = {true, word, 2};
            break;
        case I2C_SMBUS_I2C_BLOCK_DATA:
            needed = I2C_FUNC_SMBUS_READ_I2C_BLOCK;
            // Here block[0] is an input, the number of bytes wanted; it is left as given and the
            // data starts at block[1].
            if (data->block[0] == 0 || data->block[0] > I2C_SMBUS_BLOCK_MAX) {
                return Fail(EINVAL);
            }
            segments[1] = {true, data->block + 1, data->block[0]};
            break;
        case I2C_SMBUS_BLOCK_DATA:
            // The slave's first byte is the count; block[0] gets it, the bytes follow.
            needed = I2C_FUNC_SMBUS_READ_BLOCK_DATA;
            segments[1] = {true, data->block, 1 + I2C_SMBUS_BLOCK_MAX, true};
            break;
        default:
            return Fail(EOPNOTSUPP);
    }
    if ((device.adapter->functions & needed) != needed) {
        return Fail(EOPNOTSUPP);
    }
    const int error =
        Transfer(static_cast<std::uint8_t>(device.address7), std::span(segments.data(), count));
    if (error != 0) {
        return Fail(error);
    }
    if (call.size == I2C_SMBUS_WORD_DATA) {
        // The low byte came first: 0x34, 0x12 gives 0x1234, whatever the host's byte order.
        data->word = static_cast<std::uint16_t>(word[0] | (word[1] << 8));
    }
    return 0;
}

int SimI2cDev::BlockProcessCall(const Open_& device, const i2c_smbus_ioctl_data& call) {
    if ((device.adapter->functions & I2C_FUNC_SMBUS_BLOCK_PROC_CALL) == 0) {
        return Fail(EOPNOTSUPP);
    }
    i2c_smbus_data* data = call.data;
    if (data->block[0] == 0 || data->block[0] > I2C_SMBUS_BLOCK_MAX) {
        return Fail(EINVAL);
    }
    std::vector<std::uint8_t> bytes{call.command};
    // Unlike the I2C block write, the copy starts at block[0], so the count goes on the bus:
    // command 0x10 with {2, 0xAA, 0xBB} sends 0x10, 2, 0xAA, 0xBB. The reply then overwrites the
    // same block.
    bytes.insert(bytes.end(), data->block, data->block + 1 + data->block[0]);
    const std::array<Segment, 2> segments{
        Segment{false, bytes.data(), bytes.size()},
        Segment{true, data->block, 1 + I2C_SMBUS_BLOCK_MAX, true}};
    const int error = Transfer(static_cast<std::uint8_t>(device.address7), segments);
    return error == 0 ? 0 : Fail(error);
}

// Serves each adapter's name file, with the trailing newline sysfs gives; another path yields
// nullopt.
std::optional<std::string> SimI2cDev::ReadFile(const std::string& path) {
    for (const Adapter& a : adapters_) {
        if (path == std::string(kClassDirectory) + "/i2c-" + std::to_string(a.number) + "/name") {
            return a.name + "\n";
        }
    }
    return std::nullopt;
}

// The path must match without a trailing slash; an unknown directory looks the same as an empty
// one.
std::vector<std::string> SimI2cDev::ListDirectory(const std::string& path) {
    std::vector<std::string> entries;
    if (path == kClassDirectory) {
        for (const Adapter& a : adapters_) {
            entries.push_back("i2c-" + std::to_string(a.number));
        }
    }
    return entries;
}

}  // namespace pcmd::sim
