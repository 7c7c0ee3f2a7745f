#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus/sim/Devices.h"
#include "bus/sim/I2cBus.h"

// Models of common chips on the simulated bus, each as its kind's data sheet describes it:
// serial EEPROMs, an LM75-kind temperature sensor, a PCF8574-kind I/O expander and a
// DS1307-kind real-time clock. Each takes its time from a DeviceClock, so tests step it by hand.
namespace pcmd::sim {

// A slave that can be moved to another address from the bench.
class Chip : public I2cSlave {
  public:
    explicit Chip(std::uint8_t address) : address_(static_cast<std::uint8_t>(address & 0xFE)) {}
    bool Matches(std::uint8_t addressByte) const override {
        return (addressByte & 0xFE) == address_;
    }
    std::uint8_t Address() const { return address_; }
    void SetAddress(std::uint8_t address) { address_ = static_cast<std::uint8_t>(address & 0xFE); }
    // The kind's short name, as register maps and the bench name it: "24c02", "lm75" ...
    virtual std::string_view Kind() const = 0;

  protected:
    // "Dev 92 (0x49)".
    std::string Where() const;

  private:
    std::uint8_t address_;
};

// A serial EEPROM of the 24Cxx kind. A write sets the word address (one byte, or two with the
// high byte first) and then fills the page buffer: bytes past the page's end wrap to its start
// and overwrite what came before. Only a STOP stores the buffer and starts the write cycle,
// during which the chip acknowledges nothing, so a master polls its address until it answers;
// a repeated START (or the master letting go) before the STOP abandons the write and keeps the
// word address, so a random read follows. Reads go on from the word address and wrap at the
// end of memory. With write protect on, the word address is acknowledged, data bytes are not,
// and nothing is stored. Memory starts erased (every byte FF).
class SerialEeprom final : public Chip {
  public:
    struct Geometry {
        std::string_view kind;  // "24c02"
        std::size_t size;       // bytes
        std::size_t pageSize;   // bytes
        int addressBytes;       // word address bytes: 1 or 2
    };
    static constexpr Geometry k24c02{"24c02", 256, 8, 1};
    static constexpr Geometry k24c32{"24c32", 4096, 32, 2};
    static constexpr int kDefaultWriteCycleMs = 5;

    SerialEeprom(std::uint8_t address, const Geometry& geometry, DeviceClock clock = {});

    std::string_view Kind() const override { return geometry_.kind; }
    bool Matches(std::uint8_t addressByte) const override;
    void Begin() override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Transmit() override;
    void Stopped() override;
    void End() override;
    std::string Describe() const override;

    const Geometry& Layout() const { return geometry_; }
    bool Busy() const;
    int WriteCycleMs() const { return writeCycleMs_; }
    void SetWriteCycleMs(int ms) { writeCycleMs_ = ms < 0 ? 0 : ms; }
    bool WriteProtected() const { return writeProtect_; }
    void SetWriteProtected(bool on) { writeProtect_ = on; }
    std::size_t WordAddress() const { return wordAddress_; }
    std::uint8_t Byte(std::size_t at) const { return memory_.at(at); }
    void SetByte(std::size_t at, std::uint8_t value) { memory_.at(at) = value; }

  private:
    Geometry geometry_;
    DeviceClock clock_;
    std::vector<std::uint8_t> memory_;
    std::size_t wordAddress_ = 0;
    int writeCycleMs_ = kDefaultWriteCycleMs;
    bool writeProtect_ = false;
    int addressBytesSeen_ = 0;
    std::size_t newAddress_ = 0;
    // The page buffer: which bytes of the page were written, and with what.
    std::vector<std::uint8_t> page_;
    std::vector<bool> written_;
    std::size_t cursor_ = 0;      // where the next data byte goes in the page
    std::size_t lastOffset_ = 0;  // the last byte written in the page
    bool dataSeen_ = false;
    bool cycle_ = false;
    std::chrono::steady_clock::time_point cycleEnd_;
};

// A temperature sensor of the LM75 kind. The first byte written is the pointer (bits 1..0:
// 0 temperature, read-only; 1 configuration; 2 hysteresis; 3 over-temperature); then the
// register's bytes, most significant first. Reads send the pointed register's bytes and start
// it over. Temperatures are two's complement in 1/256 °C steps with resolution bits kept
// (9 bits: 0.5 °C; 11 bits: 0.125 °C). It converts every 100 ms unless shut down (configuration
// bit 0). The alert output follows the over-temperature and hysteresis set points after the
// fault queue's number of conversions: in comparator mode it is active above Tos until below
// Thyst; in interrupt mode (configuration bit 1) it goes active at each crossing and is cleared
// by any read. Power-up: 23.5 °C, configuration 00, Thyst 75 °C, Tos 80 °C.
class TemperatureSensor final : public Chip {
  public:
    enum Pointer : std::uint8_t {
        kTemperature = 0,
        kConfiguration = 1,
        kHysteresis = 2,
        kOver = 3
    };
    static constexpr int kConversionMs = 100;
    static constexpr double kMinimum = -55.0;
    static constexpr double kMaximum = 125.0;

    explicit TemperatureSensor(std::uint8_t address, int resolutionBits = 9,
                               DeviceClock clock = {});

    std::string_view Kind() const override { return "lm75"; }
    void Begin() override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Transmit() override;
    std::string Describe() const override;

    // The temperature the sensor sees now, in °C, and its change over time (°C per second);
    // it stays within -55..125 °C.
    double Temperature() const;
    void SetTemperature(double celsius);
    double RampPerSecond() const { return rampPerSecond_; }
    void SetRampPerSecond(double celsius);
    int ResolutionBits() const { return resolutionBits_; }
    void SetResolutionBits(int bits);
    // The registers as the chip holds them, after bringing it up to the clock.
    std::uint16_t Register(Pointer which);
    std::uint8_t Configuration() const { return configuration_; }
    // Whether the alert output is active (its pin level then follows the polarity bit).
    bool AlertActive();
    bool AlertPinHigh();
    // Brings the conversions up to the clock.
    void Advance();

  private:
    std::uint16_t Quantize(double celsius) const;
    void Convert(int conversions);

    DeviceClock clock_;
    int resolutionBits_;
    double base_ = 23.5;  // the temperature at baseTime_
    std::chrono::steady_clock::time_point baseTime_;
    double rampPerSecond_ = 0.0;
    std::chrono::steady_clock::time_point lastConversion_;
    std::uint16_t temperature_ = 0;
    std::uint8_t configuration_ = 0;
    std::uint16_t hysteresis_ = 0x4B00;
    std::uint16_t over_ = 0x5000;
    std::uint8_t pointer_ = kTemperature;
    int received_ = 0;
    std::uint16_t incoming_ = 0;
    int sent_ = 0;
    bool alert_ = false;
    bool waitingForHigh_ = true;  // interrupt mode: the next event is a rise above Tos
    int faultCount_ = 0;
};

// An 8-bit I/O expander of the PCF8574 kind: no register address. Each byte written sets the
// port latch; a read sends the pin levels. Pins are quasi-bidirectional: a latch 1 is a weak
// pull-up, so the pin reads what the outside drives (the bench sets it), a latch 0 drives the
// pin low. The interrupt line (active low) goes active when the pins differ from what was last
// read or written, and is reset by the next read or write. Power-up: latch FF, inputs high.
class IoExpander final : public Chip {
  public:
    explicit IoExpander(std::uint8_t address) : Chip(address) {}

    std::string_view Kind() const override { return "pcf8574"; }
    void Begin() override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Transmit() override;
    std::string Describe() const override;

    std::uint8_t Latch() const { return latch_; }
    // What the outside drives: 1 released (the pull-up wins), 0 pulled low.
    std::uint8_t Inputs() const { return inputs_; }
    void SetInputs(std::uint8_t levels) { inputs_ = levels; }
    std::uint8_t Pins() const { return static_cast<std::uint8_t>(latch_ & inputs_); }
    bool InterruptActive() const { return Pins() != seen_; }

  private:
    std::uint8_t latch_ = 0xFF;
    std::uint8_t inputs_ = 0xFF;
    std::uint8_t seen_ = 0xFF;
};

// A real-time clock of the DS1307 kind: 64 bytes behind an auto-incrementing pointer that wraps
// at 3F. 00..06 hold seconds (bit 7 the clock halt), minutes, hours (bit 6 12-hour mode, then
// bit 5 PM), day of week 1..7, date, month and year 00..99 in BCD, counting with the clock's
// seconds while the clock halt bit is clear (leap years every fourth year); 07 is the
// square-wave control (bit 7 OUT, bit 4 SQWE, bits 1..0 the rate 1 Hz, 4.096, 8.192 or
// 32.768 kHz); 08..3F are battery-backed RAM. A read sends a copy of the time taken at START,
// so its bytes agree; writing the seconds restarts the second. The simulator starts it
// running at the computer's time; data sheet's first power-up is 2000-01-01 00:00:00, halted.
class RealTimeClock final : public Chip {
  public:
    static constexpr std::size_t kSize = 64;
    static constexpr std::uint8_t kClockHalt = 0x80;
    static constexpr std::uint8_t kTwelveHour = 0x40;
    static constexpr std::uint8_t kPm = 0x20;
    static constexpr std::uint8_t kControl = 0x07;
    static constexpr std::uint8_t kRamStart = 0x08;

    // A calendar time for the start: year 2000..2099.
    struct Time {
        int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        int weekday = 1;  // 1..7, as the user chooses
        bool halted = true;
    };
    RealTimeClock(std::uint8_t address, const Time& start, DeviceClock clock = {});

    std::string_view Kind() const override { return "ds1307"; }
    void Begin() override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Transmit() override;
    std::string Describe() const override;

    // The registers after bringing the clock up to now.
    std::uint8_t Register(std::size_t index);
    bool Halted() const { return (bytes_[0] & kClockHalt) != 0; }
    // The SQW/OUT pin in words: "1 Hz square wave", "held high" ...
    std::string SquareWave() const;
    // Counts the seconds gone by since the last look.
    void Advance();
    // One second more, with every roll-over after it.
    void Tick();

  private:
    DeviceClock clock_;
    std::array<std::uint8_t, kSize> bytes_{};
    std::array<std::uint8_t, kSize> copy_{};  // what a read sends
    std::chrono::steady_clock::time_point last_;
    std::uint8_t pointer_ = 0;
    bool pointerSet_ = false;
};

// The simulator's default addresses of the chips, clear of the register files (A0, 40), the
// changing device (90) and the EEPROM (A2).
inline constexpr std::uint8_t kSimulator24c02 = 0xA4;    // 0x52
inline constexpr std::uint8_t kSimulator24c32 = 0xA6;    // 0x53
inline constexpr std::uint8_t kSimulatorLm75 = 0x92;     // 0x49
inline constexpr std::uint8_t kSimulatorPcf8574 = 0x42;  // 0x21
inline constexpr std::uint8_t kSimulatorDs1307 = 0xD0;   // 0x68

// The kinds a bench can add, with their default address.
struct ChipKind {
    std::string_view kind;
    std::string_view label;
    std::uint8_t defaultAddress;
};
const std::vector<ChipKind>& ChipKinds();
// A new chip of that kind at that address, or nullptr for an unknown kind. The clock starts
// at the computer's local time, running.
std::shared_ptr<Chip> MakeChip(std::string_view kind, std::uint8_t address, DeviceClock clock = {});

}  // namespace pcmd::sim
