#include "bus/sim/Chips.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "bus/Hex.h"
#include "core/Rounding.h"

namespace pcmd::sim {

namespace {

DeviceClock OrSteady(DeviceClock clock) {
    return clock ? std::move(clock) : SteadyDeviceClock();
}

int FromBcd(std::uint8_t value) {
    return (value >> 4) * 10 + (value & 0x0F);
}

std::uint8_t ToBcd(int value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

int DaysInMonth(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0) {
        return 29;  // every fourth year of 2000..2099 is a leap year
    }
    return kDays[(month - 1) % 12];
}

std::string Celsius(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::string Chip::Where() const {
    return "Dev " + HexDigits(address_, 2) + " (" + HexNumber(address_ >> 1, 2) + ")";
}

// Serial EEPROM.

SerialEeprom::SerialEeprom(std::uint8_t address, const Geometry& geometry, DeviceClock clock)
    : Chip(address),
      geometry_(geometry),
      clock_(OrSteady(std::move(clock))),
      memory_(geometry.size, 0xFF),
      page_(geometry.pageSize, 0xFF),
      written_(geometry.pageSize, false) {}

bool SerialEeprom::Busy() const {
    return cycle_ && clock_() < cycleEnd_;
}

bool SerialEeprom::Matches(std::uint8_t addressByte) const {
    // Programming: the chip acknowledges nothing until its write cycle is over.
    return !Busy() && Chip::Matches(addressByte);
}

void SerialEeprom::Begin() {
    addressBytesSeen_ = 0;
    newAddress_ = 0;
    dataSeen_ = false;
    std::fill(written_.begin(), written_.end(), false);
}

bool SerialEeprom::Receive(std::uint8_t byte) {
    if (addressBytesSeen_ < geometry_.addressBytes) {
        newAddress_ = (newAddress_ << 8) | byte;
        if (++addressBytesSeen_ == geometry_.addressBytes) {
            // Address bits above the memory's size are not looked at.
            wordAddress_ = newAddress_ % geometry_.size;
        }
        return true;
    }
    if (writeProtect_) {
        return false;
    }
    // The page buffer's counter wraps within the page; the word address waits for the STOP.
    if (!dataSeen_) {
        cursor_ = wordAddress_ % geometry_.pageSize;
        dataSeen_ = true;
    }
    page_[cursor_] = byte;
    written_[cursor_] = true;
    lastOffset_ = cursor_;
    cursor_ = (cursor_ + 1) % geometry_.pageSize;
    return true;
}

std::uint8_t SerialEeprom::Transmit() {
    const std::uint8_t value = memory_[wordAddress_];
    wordAddress_ = (wordAddress_ + 1) % geometry_.size;
    return value;
}

void SerialEeprom::Stopped() {
    if (!dataSeen_) {
        return;
    }
    const std::size_t base = wordAddress_ - wordAddress_ % geometry_.pageSize;
    for (std::size_t i = 0; i < geometry_.pageSize; ++i) {
        if (written_[i]) {
            memory_[base + i] = page_[i];
        }
    }
    wordAddress_ = base + (lastOffset_ + 1) % geometry_.pageSize;
    dataSeen_ = false;
    if (writeCycleMs_ > 0) {
        cycle_ = true;
        cycleEnd_ = clock_() + std::chrono::milliseconds(writeCycleMs_);
    }
}

void SerialEeprom::End() {
    // No STOP came: the page buffer is dropped, the word address stays as it was set.
    dataSeen_ = false;
    std::fill(written_.begin(), written_.end(), false);
}

std::string SerialEeprom::Describe() const {
    return "EEPROM " + std::string(geometry_.kind) + " at " + Where() + " (" +
           std::to_string(geometry_.size) + " bytes of FF, " + std::to_string(geometry_.pageSize) +
           "-byte pages)";
}

// Temperature sensor.

TemperatureSensor::TemperatureSensor(std::uint8_t address, int resolutionBits, DeviceClock clock)
    : Chip(address),
      clock_(OrSteady(std::move(clock))),
      resolutionBits_(std::clamp(resolutionBits, 9, 11)) {
    baseTime_ = clock_();
    lastConversion_ = baseTime_;
    temperature_ = Quantize(base_);
}

double TemperatureSensor::Temperature() const {
    const std::chrono::duration<double> since = clock_() - baseTime_;
    return std::clamp(base_ + rampPerSecond_ * since.count(), kMinimum, kMaximum);
}

void TemperatureSensor::SetTemperature(double celsius) {
    base_ = std::clamp(celsius, kMinimum, kMaximum);
    baseTime_ = clock_();
}

void TemperatureSensor::SetRampPerSecond(double celsius) {
    SetTemperature(Temperature());
    rampPerSecond_ = celsius;
}

void TemperatureSensor::SetResolutionBits(int bits) {
    resolutionBits_ = std::clamp(bits, 9, 11);
}

std::uint16_t TemperatureSensor::Quantize(double celsius) const {
    const int steps = static_cast<int>(RoundHalfAway(celsius * (1 << (resolutionBits_ - 8))));
    return static_cast<std::uint16_t>(static_cast<unsigned>(steps) << (16 - resolutionBits_));
}

void TemperatureSensor::Advance() {
    const auto now = clock_();
    if ((configuration_ & 0x01) != 0) {
        lastConversion_ = now;  // shut down: no conversions, the last result stays
        return;
    }
    const std::chrono::milliseconds period(kConversionMs);
    const auto conversions = (now - lastConversion_) / period;
    if (conversions <= 0) {
        return;
    }
    lastConversion_ += conversions * period;
    // The fault queue needs at most six conversions in a row to decide.
    Convert(static_cast<int>(std::min<std::int64_t>(conversions, 6)));
}

void TemperatureSensor::Convert(int conversions) {
    static constexpr int kFaultQueue[] = {1, 2, 4, 6};
    temperature_ = Quantize(Temperature());
    const auto t = static_cast<std::int16_t>(temperature_);
    const auto over = static_cast<std::int16_t>(over_);
    const auto hysteresis = static_cast<std::int16_t>(hysteresis_);
    const int queue = kFaultQueue[(configuration_ >> 3) & 0x3];
    const bool interrupt = (configuration_ & 0x02) != 0;
    for (int i = 0; i < conversions; ++i) {
        // Comparator mode: active above Tos until below Thyst. Interrupt mode: an event at
        // each crossing, Tos upwards and then Thyst downwards.
        const bool high = interrupt ? waitingForHigh_ : !alert_;
        const bool crossed = high ? t > over : t < hysteresis;
        faultCount_ = crossed ? faultCount_ + 1 : 0;
        if (faultCount_ < queue) {
            continue;
        }
        faultCount_ = 0;
        if (interrupt) {
            alert_ = true;
            waitingForHigh_ = !waitingForHigh_;
        } else {
            alert_ = high;
        }
    }
}

std::uint16_t TemperatureSensor::Register(Pointer which) {
    Advance();
    switch (which) {
        case kTemperature:
            return temperature_;
        case kConfiguration:
            return configuration_;
        case kHysteresis:
            return hysteresis_;
        case kOver:
            return over_;
    }
    return 0;
}

bool TemperatureSensor::AlertActive() {
    Advance();
    return alert_;
}

bool TemperatureSensor::AlertPinHigh() {
    // Polarity bit 2 clear: the output is active low (open drain).
    return AlertActive() == ((configuration_ & 0x04) != 0);
}

void TemperatureSensor::Begin() {
    Advance();
    received_ = 0;
    sent_ = 0;
}

bool TemperatureSensor::Receive(std::uint8_t byte) {
    if (received_++ == 0) {
        pointer_ = byte & 0x03;
        return true;
    }
    const int data = received_ - 2;
    switch (pointer_) {
        case kConfiguration:
            if (data == 0) {
                const bool wasShutDown = (configuration_ & 0x01) != 0;
                configuration_ = byte & 0x1F;
                if (wasShutDown && (configuration_ & 0x01) == 0) {
                    lastConversion_ = clock_();
                }
                if ((configuration_ & 0x01) != 0 && (configuration_ & 0x02) != 0) {
                    alert_ = false;  // shutting down clears an interrupt
                }
            }
            break;
        case kHysteresis:
        case kOver:
            if (data == 0) {
                incoming_ = static_cast<std::uint16_t>(byte << 8);
            } else if (data == 1) {
                // The set points keep 9 bits: 0.5 °C steps.
                const auto value = static_cast<std::uint16_t>((incoming_ | byte) & 0xFF80);
                (pointer_ == kOver ? over_ : hysteresis_) = value;
            }
            break;
        default:
            break;  // the temperature is read-only
    }
    return true;
}

std::uint8_t TemperatureSensor::Transmit() {
    const auto which = static_cast<Pointer>(pointer_);
    const std::uint16_t value = Register(which);
    if ((configuration_ & 0x02) != 0) {
        alert_ = false;  // interrupt mode: any read clears the output
    }
    if (which == kConfiguration) {
        ++sent_;
        return static_cast<std::uint8_t>(value);
    }
    const bool high = sent_++ % 2 == 0;
    return static_cast<std::uint8_t>(high ? value >> 8 : value & 0xFF);
}

std::string TemperatureSensor::Describe() const {
    return "temperature sensor lm75 at " + Where() + " (" + Celsius(Temperature()) +
           " C, Tos 80, Thyst 75)";
}

// I/O expander.

void IoExpander::Begin() {}

bool IoExpander::Receive(std::uint8_t byte) {
    latch_ = byte;
    seen_ = Pins();
    return true;
}

std::uint8_t IoExpander::Transmit() {
    seen_ = Pins();
    return seen_;
}

std::string IoExpander::Describe() const {
    return "I/O expander pcf8574 at " + Where() + " (pins high)";
}

// Real-time clock.

RealTimeClock::RealTimeClock(std::uint8_t address, const Time& start, DeviceClock clock)
    : Chip(address), clock_(OrSteady(std::move(clock))) {
    bytes_[0] = static_cast<std::uint8_t>(ToBcd(start.second) | (start.halted ? kClockHalt : 0));
    bytes_[1] = ToBcd(start.minute);
    bytes_[2] = ToBcd(start.hour);
    bytes_[3] = static_cast<std::uint8_t>(std::clamp(start.weekday, 1, 7));
    bytes_[4] = ToBcd(start.day);
    bytes_[5] = ToBcd(start.month);
    bytes_[6] = ToBcd(start.year % 100);
    bytes_[kControl] = 0x03;
    last_ = clock_();
    copy_ = bytes_;
}

void RealTimeClock::Advance() {
    const auto now = clock_();
    if (Halted()) {
        last_ = now;
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last_);
    for (auto i = seconds.count(); i > 0; --i) {
        Tick();
    }
    last_ += seconds;
}

void RealTimeClock::Tick() {
    const int second = FromBcd(bytes_[0] & 0x7F) + 1;
    if (second < 60) {
        bytes_[0] = ToBcd(second);
        return;
    }
    bytes_[0] = 0;
    const int minute = FromBcd(bytes_[1] & 0x7F) + 1;
    if (minute < 60) {
        bytes_[1] = ToBcd(minute);
        return;
    }
    bytes_[1] = 0;
    bool newDay = false;
    if ((bytes_[2] & kTwelveHour) != 0) {
        // 12, 1 .. 11 AM, 12, 1 .. 11 PM: the meridian turns from 11 to 12.
        int hour = FromBcd(bytes_[2] & 0x1F) + 1;
        bool pm = (bytes_[2] & kPm) != 0;
        if (hour == 12) {
            newDay = pm;
            pm = !pm;
        } else if (hour == 13) {
            hour = 1;
        }
        bytes_[2] = static_cast<std::uint8_t>(kTwelveHour | (pm ? kPm : 0) | ToBcd(hour));
    } else {
        const int hour = FromBcd(bytes_[2] & 0x3F) + 1;
        newDay = hour == 24;
        bytes_[2] = ToBcd(newDay ? 0 : hour);
    }
    if (!newDay) {
        return;
    }
    bytes_[3] = static_cast<std::uint8_t>((bytes_[3] & 0x07) % 7 + 1);
    const int year = FromBcd(bytes_[6]);
    const int month = std::clamp(FromBcd(bytes_[5] & 0x1F), 1, 12);
    const int day = FromBcd(bytes_[4] & 0x3F) + 1;
    if (day <= DaysInMonth(month, year)) {
        bytes_[4] = ToBcd(day);
        return;
    }
    bytes_[4] = 0x01;
    if (month < 12) {
        bytes_[5] = ToBcd(month + 1);
        return;
    }
    bytes_[5] = 0x01;
    bytes_[6] = ToBcd((year + 1) % 100);
}

std::uint8_t RealTimeClock::Register(std::size_t index) {
    Advance();
    return bytes_.at(index);
}

void RealTimeClock::Begin() {
    Advance();
    copy_ = bytes_;
    pointerSet_ = false;
}

bool RealTimeClock::Receive(std::uint8_t byte) {
    if (!pointerSet_) {
        pointer_ = byte % kSize;
        pointerSet_ = true;
        return true;
    }
    if (pointer_ == 0) {
        // Writing the seconds restarts the second; clearing the halt bit starts the clock.
        last_ = clock_();
    }
    bytes_[pointer_] = pointer_ == kControl ? static_cast<std::uint8_t>(byte & 0x93) : byte;
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1) % kSize);
    return true;
}

std::uint8_t RealTimeClock::Transmit() {
    const std::uint8_t value = copy_[pointer_];
    pointer_ = static_cast<std::uint8_t>((pointer_ + 1) % kSize);
    return value;
}

std::string RealTimeClock::SquareWave() const {
    static constexpr const char* kRates[] = {"1 Hz", "4.096 kHz", "8.192 kHz", "32.768 kHz"};
    const std::uint8_t control = bytes_[kControl];
    if ((control & 0x10) != 0) {
        return std::string(kRates[control & 0x03]) + " square wave";
    }
    return (control & 0x80) != 0 ? "held high" : "held low";
}

std::string RealTimeClock::Describe() const {
    return "real-time clock ds1307 at " + Where() + " (running from the computer's time)";
}

// The chips a bench can add.

const std::vector<ChipKind>& ChipKinds() {
    static const std::vector<ChipKind> kinds = {
        {"24c02", "EEPROM 24C02 kind, 256 bytes", kSimulator24c02},
        {"24c32", "EEPROM 24C32 kind, 4 KiB", kSimulator24c32},
        {"lm75", "Temperature sensor, LM75 kind", kSimulatorLm75},
        {"pcf8574", "I/O expander, PCF8574 kind", kSimulatorPcf8574},
        {"ds1307", "Real-time clock, DS1307 kind", kSimulatorDs1307},
    };
    return kinds;
}

std::shared_ptr<Chip> MakeChip(std::string_view kind, std::uint8_t address, DeviceClock clock) {
    if (kind == SerialEeprom::k24c02.kind) {
        return std::make_shared<SerialEeprom>(address, SerialEeprom::k24c02, std::move(clock));
    }
    if (kind == SerialEeprom::k24c32.kind) {
        return std::make_shared<SerialEeprom>(address, SerialEeprom::k24c32, std::move(clock));
    }
    if (kind == "lm75") {
        return std::make_shared<TemperatureSensor>(address, 9, std::move(clock));
    }
    if (kind == "pcf8574") {
        return std::make_shared<IoExpander>(address);
    }
    if (kind == "ds1307") {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        RealTimeClock::Time start;
        start.year = 2000 + (local.tm_year + 1900) % 100;
        start.month = local.tm_mon + 1;
        start.day = local.tm_mday;
        start.hour = local.tm_hour;
        start.minute = local.tm_min;
        start.second = std::min(local.tm_sec, 59);
        start.weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
        start.halted = false;
        return std::make_shared<RealTimeClock>(address, start, std::move(clock));
    }
    return nullptr;
}

}  // namespace pcmd::sim
