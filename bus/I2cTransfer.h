#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A transfer to one slave: segments that each write bytes or read a count of them, a repeated
// START between segments and a STOP after the last.
namespace pcmd {

// The largest count an SMBus block read may announce.
inline constexpr std::size_t kBlockCountMax = 32;

struct I2cSegment {
    enum class Direction : std::uint8_t { Write, Read };
    Direction direction = Direction::Write;
    std::vector<std::uint8_t> bytes;  // Write: the bytes after the address
    std::size_t count = 0;            // Read: how many bytes to read (a block read: the most)
    // Read: an SMBus block read, whose first byte is the count the slave sends (1..32) and the
    // read goes on for that many bytes more; count is then 1 + 32, and a report holds the count
    // byte and the bytes it announced.
    bool countFirst = false;

    static I2cSegment Write(std::vector<std::uint8_t> bytes) {
        return {Direction::Write, std::move(bytes), 0};
    }
    static I2cSegment Read(std::size_t count) { return {Direction::Read, {}, count}; }
    static I2cSegment BlockRead() { return {Direction::Read, {}, 1 + kBlockCountMax, true}; }
    bool IsRead() const { return direction == Direction::Read; }
    // Bytes this segment moves after its address.
    std::size_t Length() const { return IsRead() ? count : bytes.size(); }
    bool operator==(const I2cSegment&) const = default;
};

struct I2cTransfer {
    std::uint8_t address = 0;  // the Dev byte; bit 0 is set per segment from its direction
    std::vector<I2cSegment> segments;
    bool operator==(const I2cTransfer&) const = default;

    // Bytes read over all segments.
    std::size_t ReadCount() const {
        std::size_t n = 0;
        for (const I2cSegment& s : segments) {
            n += s.IsRead() ? s.count : 0;
        }
        return n;
    }
    // True when a write segment with bytes ends the transfer with its STOP, so a slave may start
    // acting on what it was given (an EEPROM its write cycle). The address alone (a quick write,
    // as a scan probes) gives a slave nothing to act on.
    bool EndsWithWrite() const {
        return !segments.empty() && !segments.back().IsRead() && !segments.back().bytes.empty();
    }
};

// The usual register read: the register address bytes (none, one or two) written, then a
// repeated START and count bytes read. With no register address only the read segment.
inline I2cTransfer RegisterRead(std::uint8_t address, std::vector<std::uint8_t> registerAddress,
                                std::size_t count) {
    I2cTransfer transfer{address, {}};
    if (!registerAddress.empty()) {
        transfer.segments.push_back(I2cSegment::Write(std::move(registerAddress)));
    }
    transfer.segments.push_back(I2cSegment::Read(count));
    return transfer;
}

}  // namespace pcmd
