#include "bus/AdapterCheck.h"

#include <array>
#include <utility>

#include "bus/Hex.h"
#include "bus/Registers.h"

namespace pcmd {

namespace {

using Outcome = CheckStep::Outcome;

// Undriven data lines float high.
constexpr std::uint8_t kFloating = 0xFF;
// What S1 reads back, masked as the kernel masks it, after each set-up command.
constexpr std::uint8_t kControlMask = 0x7F;
constexpr std::uint8_t kClockMask = 0x1F;                     // S2 keeps five bits
constexpr std::uint8_t kIdleStatus = kStatusPin | kStatusBb;  // 0x81
constexpr std::uint8_t kBusyStatus = kStatusPin;              // 0x80: BB = 0

std::string Hex2(std::uint32_t value) {
    return HexNumber(value, 2);
}

// The port accesses of the check, with the byte last driven onto the data lines so that a read
// which only gives that byte back can be told from one a chip answered.
class Probe {
  public:
    Probe(PortLibrary& ports, std::int32_t base) : ports_(ports), base_(base) {}

    void Write(PortOffset offset, std::uint8_t value) {
        bool ok = false;
        WritePort(ports_, base_ + offset, value, &ok);
        Count(offset, ok);
        if (offset == kDataOffset || offset == kEppAddressOffset || offset == kEppDataOffset) {
            driven_ = value;
        }
    }
    std::uint8_t Read(PortOffset offset) {
        bool ok = false;
        const auto value = static_cast<std::uint8_t>(ReadPort(ports_, base_ + offset, &ok));
        Count(offset, ok);
        lastFailed_ = !ok;
        return value;
    }
    // One read of a controller register, noted for the verdict. A read the port library could
    // not carry out gave no byte at all: it is neither floating lines nor an echo.
    std::uint8_t ReadChip(PortOffset offset) {
        const std::uint8_t value = Read(offset);
        allFailed_ = allFailed_ && lastFailed_;
        allFloating_ = allFloating_ && value == kFloating && !lastFailed_;
        allEcho_ = allEcho_ && value == driven_ && !lastFailed_;
        return value;
    }
    std::uint8_t Driven() const { return driven_; }
    bool AllFloating() const { return allFloating_; }
    bool AllEcho() const { return allEcho_; }
    // Every controller read failed: no byte came back.
    bool AllFailed() const { return allFailed_; }
    bool LastFailed() const { return lastFailed_; }
    int EppCycles() const { return eppCycles_; }
    int FailedEppCycles() const { return failedEppCycles_; }

  private:
    void Count(PortOffset offset, bool ok) {
        if (offset == kEppAddressOffset || offset == kEppDataOffset) {
            ++eppCycles_;
            failedEppCycles_ += ok ? 0 : 1;
        }
    }

    PortLibrary& ports_;
    std::int32_t base_;
    std::uint8_t driven_ = 0;
    bool allFloating_ = true;
    bool allEcho_ = true;
    bool allFailed_ = true;
    bool lastFailed_ = false;
    int eppCycles_ = 0;
    int failedEppCycles_ = 0;
};

// "S1 = 0x80 reads 0x00", or, where the read failed, that no byte came back.
std::string ReadText(const std::string& written, std::uint8_t read, const Probe& probe) {
    return probe.LastFailed() ? written + ": no byte came back (the EPP cycle timed out)"
                              : written + " reads " + HexNumber(read, 2);
}

const char* Prefix(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok:
            return "ok   ";
        case Outcome::Warn:
            return "warn ";
        case Outcome::Fail:
            return "FAIL ";
    }
    return "";
}

std::string EcrModeName(std::uint8_t ecr) {
    static constexpr std::array<const char*, 8> kNames{"standard",  "byte (PS/2)",  "ECP FIFO",
                                                       "ECP",       "EPP",          "reserved",
                                                       "FIFO test", "configuration"};
    return kNames[(ecr & kEcrModeMask) >> 5];
}

// What to do about reads that echo the data lines over raw I/O: an EPP 1.7 port leaves the
// data direction to the host, and raw I/O keeps the exact accesses, which never set it.
constexpr std::string_view kRawEchoFix =
    "an EPP 1.7 port reads back its own latch unless the host turns the data lines around: "
    "use ppdev (--port ppdev, as a member of group lp), which does that as the kernel does, or "
    "set the port to EPP 1.9 or ECP+EPP in the BIOS set-up; otherwise, that the adapter is "
    "plugged in and powered";

}  // namespace

std::string_view VerdictText(CheckVerdict verdict) {
    switch (verdict) {
        case CheckVerdict::Found:
            return "PCF8584 found";
        case CheckVerdict::FoundNoS0Echo:
            return "PCF8584 found, but it does not return written S0 bytes";
        case CheckVerdict::NoPortAccess:
            return "no port access";
        case CheckVerdict::NotEppMode:
            return "port not in EPP mode";
        case CheckVerdict::NothingAnswers:
            return "nothing answers: reads float high";
        case CheckVerdict::CyclesTimedOut:
            return "nothing answers: its EPP cycles timed out, no byte came back";
        case CheckVerdict::EchoesDataLines:
            return "the port answers but no PCF8584: reads echo the data lines";
        case CheckVerdict::BusHeldBusy:
            return "bus held busy";
        case CheckVerdict::Unexpected:
            return "something answers, but not as a PCF8584 does";
    }
    return "";
}

std::string_view VerdictFix(CheckVerdict verdict) {
    switch (verdict) {
        case CheckVerdict::Found:
            return "";
        case CheckVerdict::FoundNoS0Echo:
            return "nothing for messages: Reset PCF writes 0x55 to S0 and reads it back, which "
                   "this controller does not do, so its caption reads \"Not Found\" although "
                   "messages go through";
        case CheckVerdict::NoPortAccess:
            return "the port access line above says why";
        case CheckVerdict::NotEppMode:
            return "set the parallel port to EPP (or ECP+EPP) in the BIOS set-up";
        case CheckVerdict::NothingAnswers:
        case CheckVerdict::CyclesTimedOut:
            return "the cable, and that the adapter has power";
        case CheckVerdict::EchoesDataLines:
            return "that the adapter is plugged in and powered, and the BIOS EPP setting "
                   "(EPP 1.9 or ECP+EPP): reads that give back the port's own byte mean no "
                   "chip drove the lines";
        case CheckVerdict::BusHeldBusy:
            return "SDA or SCL is held low: the I2C wiring, the pull-up resistors and the "
                   "slaves on the bus";
        case CheckVerdict::Unexpected:
            return "the adapter and its wiring; another device may answer at this port";
    }
    return "";
}

std::vector<std::string> AdapterCheckReport::Lines() const {
    std::vector<std::string> lines;
    for (const CheckStep& step : steps) {
        lines.push_back(Prefix(step.outcome) + step.text);
    }
    lines.push_back("Verdict: " + std::string(VerdictText(verdict)));
    if (verdict != CheckVerdict::Found && !fix.empty()) {
        lines.push_back("Check: " + fix);
    }
    return lines;
}

std::string AdapterCheckReport::Text() const {
    std::string text;
    for (const std::string& line : Lines()) {
        text += line + '\n';
    }
    return text;
}

AdapterCheckReport RunAdapterCheck(PortLibrary& ports, BusAdapter& bus,
                                   const PortDiagnostics& diagnostics, std::uint8_t resetPattern) {
    AdapterCheckReport report;
    auto& steps = report.steps;
    const auto add = [&steps](Outcome outcome, std::string text) {
        steps.push_back({outcome, std::move(text)});
    };
    const auto verdict = [&report](CheckVerdict v, std::string fix = {}) {
        report.verdict = v;
        report.fix = fix.empty() ? std::string(VerdictFix(v)) : std::move(fix);
        return report;
    };

    const bool noAccess = diagnostics.access == PortAccessKind::None;
    const std::string description = ports.Description();
    constexpr std::string_view kNoAccess = "No port access";
    if (!noAccess) {
        add(Outcome::Ok, description);
    } else if (description.rfind(kNoAccess, 0) == 0) {
        add(Outcome::Fail, description);
    } else {
        add(Outcome::Fail, std::string(kNoAccess) + " (" + description + ")");
    }
    steps.insert(steps.end(), diagnostics.notes.begin(), diagnostics.notes.end());
    if (noAccess) {
        return verdict(CheckVerdict::NoPortAccess, diagnostics.fix);
    }
    if (bus.GetBasePort() == 0) {
        bus.SetBasePort(kLpt1Base);
    }
    Probe probe(ports, bus.GetBasePort());

    if (bus.TakeEppTimeout()) {
        add(Outcome::Warn, "EPP time-out bit (status bit 0) was set by an earlier cycle; cleared");
    } else {
        add(Outcome::Ok, "EPP time-out bit (status bit 0) clear before the probe");
    }

    bus.SetUpPort();
    bool eppMissing = diagnostics.eppOffered == false;
    bool noEcr = false;
    if (diagnostics.ecrReadable) {
        const std::uint8_t ecr = probe.Read(kEcrOffset);
        if ((ecr & kEcrModeMask) == kEcrEpp) {
            add(Outcome::Ok, "Port set-up: ECR reads " + Hex2(ecr) + ", EPP mode");
        } else if (ecr == kFloating) {
            // A port set to EPP without ECP has no ECR either; its EPP cycles decide below.
            noEcr = true;
            add(Outcome::Warn,
                "Port set-up: ECR reads 0xFF: no extended control register "
                "(the BIOS has the port in standard or plain EPP mode)");
        } else {
            eppMissing = true;
            add(Outcome::Fail, "Port set-up: ECR reads " + Hex2(ecr) + ", " + EcrModeName(ecr) +
                                   " mode after EPP was written: the port has no EPP mode");
        }
    } else {
        add(eppMissing ? Outcome::Warn : Outcome::Ok,
            "Port set-up: the ECR is the kernel's under ppdev; it selects EPP for each cycle");
    }

    bus.PulseReset(resetPattern);
    add(Outcome::Ok, "Controller reset: nInit low for 1 ms, then EPP mode");

    struct Expect {
        const char* what;
        PortOffset written;
        std::uint8_t value;
        std::uint8_t mask;
        std::uint8_t wanted;
        const char* meaning;
    };
    static constexpr std::array<Expect, 4> kSetUp{{
        {"S1", kEppAddressOffset, kSelectOwnAddress, kControlMask, 0x00, "S0' selected"},
        {"own address S0'", kEppDataOffset, kOwnAddress, 0xFF, kOwnAddress, "read back"},
        {"S1", kEppAddressOffset, kSelectClock, kControlMask, kEs1, "S2 selected"},
        {"clock S2", kEppDataOffset, kClock12MHz90kHz, kClockMask, kClock12MHz90kHz, "read back"},
    }};
    bool setUpOk = true;
    for (const Expect& e : kSetUp) {
        probe.Write(e.written, e.value);
        const std::uint8_t read = probe.ReadChip(e.written);
        const bool ok = (read & e.mask) == e.wanted;
        setUpOk = setUpOk && ok;
        std::string text = ReadText(std::string(e.what) + " = " + Hex2(e.value), read, probe);
        if (e.mask != 0xFF && !probe.LastFailed()) {
            text += ", & " + Hex2(e.mask) + " = " + Hex2(read & e.mask);
        }
        if (!probe.LastFailed()) {
            text += ok ? std::string(": ") + e.meaning : ", expected " + Hex2(e.wanted);
        }
        add(ok ? Outcome::Ok : Outcome::Fail, text);
    }

    probe.Write(kEppAddressOffset, kIdle);
    const std::uint8_t idle = probe.ReadChip(kEppAddressOffset);
    const bool found = setUpOk && idle == kIdleStatus;
    const bool busy = setUpOk && idle == kBusyStatus;
    std::string idleText = ReadText("S1 = " + Hex2(kIdle), idle, probe);
    if (probe.LastFailed()) {
        add(Outcome::Fail, idleText);
    } else if (idle == kIdleStatus) {
        add(Outcome::Ok, idleText + ": serial interface on, bus free");
    } else if (idle == kBusyStatus) {
        add(Outcome::Fail, idleText + ": BB = 0, the I2C bus is busy");
    } else {
        add(Outcome::Fail, idleText + ", expected " + Hex2(kIdleStatus));
    }

    // Reset PCF's own test: with ESO = 1, S0 = 0x55 written and read back.
    probe.Write(kEppDataOffset, kDetectionByte);
    const std::uint8_t s0 = probe.ReadChip(kEppDataOffset);
    const bool s0Echo = s0 == kDetectionByte;
    const std::string s0Text = ReadText("S0 = " + Hex2(kDetectionByte), s0, probe);
    if (probe.LastFailed()) {
        add(Outcome::Fail, s0Text);
    } else if (s0Echo) {
        add(Outcome::Ok, s0Text + ": read back, as Reset PCF expects");
    } else if (found) {
        add(Outcome::Warn, s0Text + ", expected " + Hex2(kDetectionByte) +
                               ": this controller does not return written S0 bytes");
    } else {
        add(Outcome::Fail, s0Text + ", expected " + Hex2(kDetectionByte));
    }

    // Under ppdev the kernel clears the bit itself before anyone can see it: what it saw is
    // the cycles the port library reported failed.
    const bool timeout = bus.TakeEppTimeout() || probe.FailedEppCycles() > 0;
    if (probe.FailedEppCycles() > 0) {
        add(Outcome::Warn, std::to_string(probe.FailedEppCycles()) + " of " +
                               std::to_string(probe.EppCycles()) +
                               " EPP cycles of the probe timed out: the adapter did not answer "
                               "them (nWait)");
    } else if (timeout) {
        add(Outcome::Warn,
            "EPP time-out bit set by the probe: some EPP cycles were not answered (nWait)");
    } else {
        add(Outcome::Ok, "EPP time-out bit clear after the probe");
    }

    if (found) {
        return verdict(s0Echo ? CheckVerdict::Found : CheckVerdict::FoundNoS0Echo);
    }
    if (!found && probe.AllEcho() && !probe.AllFloating()) {
        add(Outcome::Fail, "every read gave back the byte the port had just driven (last " +
                               Hex2(probe.Driven()) +
                               "): the port's own latch or the lines holding their level");
    }
    // A port with no ECR that still makes EPP cycles sets the time-out bit when nobody answers;
    // one in standard mode makes no cycles at all.
    if (eppMissing || (noEcr && !timeout && probe.AllFloating())) {
        return verdict(CheckVerdict::NotEppMode);
    }
    if (busy) {
        return verdict(CheckVerdict::BusHeldBusy);
    }
    if (probe.AllFailed()) {
        return verdict(CheckVerdict::CyclesTimedOut);
    }
    if (probe.AllFloating()) {
        return verdict(CheckVerdict::NothingAnswers);
    }
    if (probe.AllEcho()) {
        return verdict(CheckVerdict::EchoesDataLines, diagnostics.access == PortAccessKind::Raw
                                                          ? std::string(kRawEchoFix)
                                                          : std::string());
    }
    return verdict(CheckVerdict::Unexpected);
}

}  // namespace pcmd
