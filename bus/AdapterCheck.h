#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/BusAdapter.h"

// The adapter check: a probe of the port and the PCF8584 in the order the kernel's PCF8584
// driver initialises the chip, each step reported in plain words, ending in a verdict. It runs
// only when asked for and leaves the controller as ResetController does (S0' 0x55, S2 0x1C,
// S1 0xC1); the caller then runs "Reset PCF" as usual.
namespace pcmd {

// One line of the check's report.
struct CheckStep {
    enum class Outcome : std::uint8_t { Ok, Warn, Fail };
    Outcome outcome = Outcome::Ok;
    std::string text;
    bool operator==(const CheckStep&) const = default;
};

// Which way the program reaches the port.
enum class PortAccessKind : std::uint8_t { None, Raw, Ppdev, Simulated };

// What the platform layer knows about the port beyond its registers: collected by the caller
// (bus/linux for the real back ends) and handed to the check.
struct PortDiagnostics {
    PortAccessKind access = PortAccessKind::None;
    // Whether the ECR can be read through this access; ppdev keeps it to the kernel.
    bool ecrReadable = true;
    // Whether the kernel's port driver offers EPP; nothing when it is not known.
    std::optional<bool> eppOffered;
    // The platform's own findings (modes, drivers holding the port), shown after the access.
    std::vector<CheckStep> notes;
    // What to do when access is None, e.g. "add the user to group lp".
    std::string fix;
};

enum class CheckVerdict : std::uint8_t {
    Found,            // a PCF8584 answers as the kernel's driver expects
    FoundNoS0Echo,    // it does, but a byte written to S0 does not read back (Reset PCF's test)
    NoPortAccess,     // the program cannot reach the port at all
    NotEppMode,       // the port does no EPP cycles
    NothingAnswers,   // reads float high
    CyclesTimedOut,   // every EPP cycle failed (ppdev's time-out): no byte came back at all
    EchoesDataLines,  // reads give back what the port drove: no chip, only the lines
    BusHeldBusy,      // the chip answers, but BB shows the I2C bus taken
    Unexpected,       // something answers, but not as a PCF8584 does
};

// The verdict in a few words, and what to check for it.
std::string_view VerdictText(CheckVerdict verdict);
std::string_view VerdictFix(CheckVerdict verdict);

struct AdapterCheckReport {
    std::vector<CheckStep> steps;
    CheckVerdict verdict = CheckVerdict::Unexpected;
    std::string fix;  // what to check, for any verdict but Found

    // A controller answers, whether or not its S0 reads back.
    bool Found() const {
        return verdict == CheckVerdict::Found || verdict == CheckVerdict::FoundNoS0Echo;
    }
    // The printable report: one line per step ("ok   ", "warn ", "FAIL " and the text), then
    // "Verdict: ..." and, where there is something to check, "Check: ...".
    std::vector<std::string> Lines() const;
    std::string Text() const;  // Lines() joined, each ending in '\n'
};

// Runs the check over ports, the library bus drives: the access in use, the EPP time-out bit, the
// port set-up and the ECR read back, the controller reset (resetPattern on the data lines),
// S1 = 0x80 reads 0x00 (& 0x7F), own address 0x55 read back from S0', S1 = 0xA0 reads 0x20
// (& 0x7F), S2 = 0x1C read back (& 0x1F), S1 = 0xC1 reads 0x81 with the bus free, S0 = 0x55
// read back as Reset PCF reads it, and the time-out bit again. Every access goes through WritePort
// and ReadPort; nothing is retried. Uses the adapter's base port, and sets 0x378 first when none is
// set. A command line prints Lines() and exits 0 exactly when report.Found().
AdapterCheckReport RunAdapterCheck(PortLibrary& ports, BusAdapter& bus,
                                   const PortDiagnostics& diagnostics, std::uint8_t resetPattern);

}  // namespace pcmd
