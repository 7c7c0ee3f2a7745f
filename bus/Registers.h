#pragma once

#include <cstdint>

// Register map of the parallel port and of the PCF8584 behind it, and the S1 commands.
namespace pcmd {

// Parallel-port base address of LPT1, the only one the adapter is wired to.
inline constexpr std::int32_t kLpt1Base = 0x378;

// Offsets from the base port (IEEE 1284 / ECP register names). One type for every offset, so
// an offset is never mistaken for a port address or a register value.
enum class PortOffset : std::int32_t {
    Data = 0,            // D0-D7
    Status = 1,          // nBusy, nAck, PError, Select, nError; bit 0: EPP time-out
    Control = 2,         // nStrobe, nAutoFd, nInit, nSelectIn ...
    EppAddress = 3,      // one EPP address cycle: PCF8584 S1
    EppData = 4,         // one EPP data cycle: S0, S0' or S2
    EppDataLast = 7,     // base+5..7: the upper bytes of wide EPP data cycles
    EcpConfigA = 0x400,  // ECP FIFO / configuration register A
    EcpConfigB = 0x401,  // ECP configuration register B
    Ecr = 0x402,         // ECP extended control register
};
inline constexpr PortOffset kDataOffset = PortOffset::Data;
inline constexpr PortOffset kStatusOffset = PortOffset::Status;
inline constexpr PortOffset kControlOffset = PortOffset::Control;
inline constexpr PortOffset kEppAddressOffset = PortOffset::EppAddress;
inline constexpr PortOffset kEppDataOffset = PortOffset::EppData;
inline constexpr PortOffset kEcrOffset = PortOffset::Ecr;

// The offset as a number of ports.
constexpr std::int32_t OffsetValue(PortOffset offset) {
    return static_cast<std::int32_t>(offset);
}
// The port address of the register at offset from base.
constexpr std::int32_t operator+(std::int32_t base, PortOffset offset) {
    return base + OffsetValue(offset);
}

// Super-I/O configuration index/data pair, at a fixed address.
inline constexpr std::int32_t kConfigIndexPort = 0x3F0;
inline constexpr std::int32_t kConfigDataPort = 0x3F1;
inline constexpr std::uint8_t kConfigRegister1 = 0x01;
inline constexpr std::uint8_t kConfigRegister1Lpt1 = 0x96;   // port at 0x378
inline constexpr std::uint8_t kConfigRegister1Other = 0x97;  // any other base: bit 0 set
inline constexpr std::uint8_t kConfigRegister4 = 0x04;
inline constexpr std::uint8_t kConfigRegister4Value = 0x03;

// ECR mode field, bits 7..5.
inline constexpr std::uint8_t kEcrModeMask = 0xE0;
inline constexpr std::uint8_t kEcrStandard = 0x00;  // 000: control register drives the lines
inline constexpr std::uint8_t kEcrByte = 0x34;      // 001: PS/2 byte mode (bits 4 and 2 set too)
inline constexpr std::uint8_t kEcrEpp = 0x80;       // 100: EPP mode

// Status register bit 0: an EPP cycle was not answered within the port's time-out.
inline constexpr std::uint8_t kStatusEppTimeout = 0x01;

// Control register: bit 2 is nInit, wired to the PCF8584's reset (0 = reset asserted).
inline constexpr std::uint8_t kControlNInit = 0x04;
// Control register bit 5: the data lines are inputs (reverse), for reads from the peripheral.
inline constexpr std::uint8_t kControlReverse = 0x20;

// PCF8584 S1 control bits (written).
inline constexpr std::uint8_t kPin = 0x80;  // pending interrupt not; writing 1 resets it
inline constexpr std::uint8_t kEso = 0x40;  // enable serial output
inline constexpr std::uint8_t kEs1 = 0x20;  // register selection
inline constexpr std::uint8_t kEs2 = 0x10;  // register selection
inline constexpr std::uint8_t kEni = 0x08;  // enable interrupt output
inline constexpr std::uint8_t kSta = 0x04;  // generate START
inline constexpr std::uint8_t kSto = 0x02;  // generate STOP
inline constexpr std::uint8_t kAck = 0x01;  // send acknowledge when receiving

// PCF8584 S1 status bits (read).
inline constexpr std::uint8_t kStatusPin = 0x80;  // 0 = the last byte transfer has finished
inline constexpr std::uint8_t kStatusSts = 0x20;  // STOP detected (slave mode)
inline constexpr std::uint8_t kStatusBer = 0x10;  // bus error
inline constexpr std::uint8_t kStatusLrb = 0x08;  // last received bit: 0 = acknowledged
inline constexpr std::uint8_t kStatusAas = 0x04;  // addressed as slave
inline constexpr std::uint8_t kStatusLab = 0x02;  // lost arbitration
inline constexpr std::uint8_t kStatusBb = 0x01;   // 0 = bus busy, 1 = bus free

// S1 commands.
inline constexpr std::uint8_t kSelectOwnAddress = kPin;            // 0x80: next data cycle: S0'
inline constexpr std::uint8_t kSelectClock = kPin | kEs1;          // 0xA0: next data cycle: S2
inline constexpr std::uint8_t kIdle = kPin | kEso | kAck;          // 0xC1: on, idle, S0 selected
inline constexpr std::uint8_t kStart = kPin | kEso | kSta | kAck;  // 0xC5: START + address
inline constexpr std::uint8_t kStop = kPin | kEso | kSto | kAck;   // 0xC3: STOP
// 0x45: repeated START while master; the address follows in S0. PIN is left alone.
inline constexpr std::uint8_t kRepeatedStart = kEso | kSta | kAck;
// 0x40: ACK cleared, so the master does not acknowledge the next byte it receives (the last).
inline constexpr std::uint8_t kNoAckNext = kEso;

// Bit 0 of an I2C address byte: 1 reads from the slave, 0 writes to it.
inline constexpr std::uint8_t kReadBit = 0x01;

// Values programmed by the reset.
inline constexpr std::uint8_t kOwnAddress = 0x55;       // S0'
inline constexpr std::uint8_t kClock12MHz90kHz = 0x1C;  // S2: S24..S22 = 111 (12 MHz), S21 S20 = 00
inline constexpr std::uint8_t kDetectionByte = 0x55;    // written to S0, read back when present
// S0's read buffer right after a reset: what a controller that does not give written S0 bytes
// back returns for the detection byte.
inline constexpr std::uint8_t kS0ReadBufferAfterReset = 0x00;
inline constexpr std::uint8_t kSetUpDataByte = 0x55;  // data lines during port set-up

}  // namespace pcmd
