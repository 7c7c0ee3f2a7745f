#include "bus/linux/PortSelection.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "bus/Hex.h"
#include "bus/Registers.h"
#include "bus/linux/PpdevPortLibrary.h"
#include "bus/linux/RawPortLibrary.h"
#include "bus/linux/RealLinuxSys.h"
#include "bus/linux/UnavailablePortLibrary.h"

namespace pcmd {

namespace {

constexpr const char* kLogPrefix = "packet-command: port access: ";
constexpr const char* kNoneLine =
    "none; the window reports Error WinIo, send, play and --check exit with status 1\n";

// What a refused ioperm means for the user, by its errno: the log's verb and a hint.
struct RawFailure {
    const char* verb;
    const char* hint;
};

RawFailure ExplainRawFailure(int error) {
    switch (error) {
        case EPERM:
            return {"not permitted", "needs root or setcap cap_sys_rawio+ep on the executable"};
        case ENOSYS:
            return {"not possible", "this machine has no port I/O"};
        default:
            return {"not possible", ""};
    }
}

// What a failed ppdev step means for the user: a short reason for the About box, and a hint.
struct PpdevFailure {
    std::string reason;
    std::string hint;
};

PpdevFailure ExplainPpdevFailure(int error, PpdevPortLibrary::Step step,
                                 const std::string& device) {
    switch (error) {
        case ENOENT:
        case ENODEV:
            return {"ppdev not loaded", "load the driver: modprobe ppdev"};
        case EACCES:
        case EPERM:
            return {"no permission for " + device, "add the user to group lp, log in again"};
        case ENXIO:
            if (step == PpdevPortLibrary::Step::Open) {
                // ppdev knows the minor, but no port driver has registered that port.
                return {"no port driver for " + device,
                        "no low-level driver serves this port: modprobe parport_pc, check the "
                        "BIOS"};
            }
            [[fallthrough]];
        case EBUSY:
            return {device + " busy", "another driver holds the port, often lp: rmmod lp"};
        default:
            return {device + " failed", ""};
    }
}

// Raw I/O refused because the user is neither root nor in the group it belongs to.
const RawFailure kNotInRawIoGroup = {
    "not permitted",
    "only root and the members of group packet-command may use it: ask the administrator to "
    "add you (adduser USER packet-command, then log in again), or use ppdev: join group lp, "
    "modprobe ppdev"};

// " (hint)", or nothing without one.
std::string InParentheses(const std::string& hint) {
    return hint.empty() ? std::string() : " (" + hint + ")";
}

// The adapter's base port as the user knows it, "0x378".
std::string BaseText() {
    return HexNumber(static_cast<std::uint32_t>(kLpt1Base));
}

void DropPrivileges(LinuxSys& sys, TextOut& log) {
    if (sys.ClearCapabilities() != 0) {
        log << kLogPrefix << "could not drop capabilities: " << std::strerror(errno) << '\n';
    }
    if (sys.SetNoNewPrivileges() != 0) {
        log << kLogPrefix << "could not forbid new privileges: " << std::strerror(errno) << '\n';
    }
}

// A way the user named that failed: the others are not tried.
void LogOnlyWay(TextOut& log, const PortChoice& choice) {
    log << kLogPrefix << "--port " << PortChoiceText(choice)
        << " names the only way tried (--port auto tries raw I/O, then ppdev)\n";
    log << kLogPrefix << kNoneLine;
}

// The ppdev library of the choice, or an unavailable one with the reason and its fix logged.
// rawFix, when raw I/O was tried first, joins the fix of a machine without the port.
std::unique_ptr<PortLibrary> OpenPpdev(LinuxSys& sys, TextOut& log, const PortChoice& choice,
                                       const std::string& rawFix, bool* opened) {
    *opened = false;
    const bool named = !choice.device.empty();
    const auto device =
        named ? std::optional<std::string>(choice.device) : FindParportDevice(sys, kLpt1Base);
    if (!device) {
        log << kLogPrefix << "ppdev not possible: no " << kParportProcDirectory
            << "/parportN/base-addr holds " << kLpt1Base << " (the kernel knows no port at "
            << BaseText() << ": modprobe parport_pc, check the BIOS)\n";
        return std::make_unique<UnavailablePortLibrary>(
            "no parallel port at " + BaseText(), "the kernel knows no port at " + BaseText() +
                                                     ": modprobe parport_pc, check the BIOS" +
                                                     rawFix);
    }
    PpdevPortLibrary::Step failedStep = PpdevPortLibrary::Step::Open;
    auto ppdev = PpdevPortLibrary::Open(sys, *device, kLpt1Base, &failedStep);
    if (ppdev) {
        log << kLogPrefix << "ppdev " << *device << ", claimed exclusively\n";
        *opened = true;
        return std::move(ppdev).value();
    }
    const int error = errno;
    const std::string& why = ppdev.error();
    PpdevFailure failure = ExplainPpdevFailure(error, failedStep, *device);
    if (named && error == ENOENT) {
        // A named device that is missing may just be the wrong number.
        failure = {"no " + *device, "see --list-ports; load the driver: modprobe ppdev"};
    }
    log << kLogPrefix << "ppdev not possible: " << why << InParentheses(failure.hint) << '\n';
    return std::make_unique<UnavailablePortLibrary>(failure.reason, failure.hint);
}

}  // namespace

namespace {

std::unique_ptr<PortLibrary> SelectAndLog(LinuxSys& sys, TextOut& log, const PortChoice& choice) {
    using Way = PortChoice::Way;
    const bool tryRaw = choice.way == Way::Auto || choice.way == Way::Raw;
    // Checked before any port is touched: raw I/O is the group's, not everyone's who may run us.
    const bool rawPermitted = tryRaw && sys.RootOrInGroup(std::string(kRawIoGroup));
    std::string rawWhy;
    std::unique_ptr<RawPortLibrary> raw;
    int rawError = 0;
    if (rawPermitted) {
        Result<std::unique_ptr<RawPortLibrary>> acquired = RawPortLibrary::Acquire(sys, kLpt1Base);
        rawError = errno;
        if (acquired) {
            raw = std::move(acquired).value();
        } else {
            rawWhy = acquired.error();
        }
    }

    // From here on nothing runs privileged; the granted ports stay usable without privilege.
    DropPrivileges(sys, log);

    if (raw) {
        log << kLogPrefix << "raw I/O at " << BaseText()
            << ", ports granted by ioperm, capabilities dropped\n";
        return raw;
    }
    std::string rawFix;
    if (tryRaw) {
        const RawFailure rawFailure = rawPermitted ? ExplainRawFailure(rawError) : kNotInRawIoGroup;
        if (rawPermitted) {
            log << kLogPrefix << "raw I/O " << rawFailure.verb << ": " << rawWhy
                << InParentheses(rawFailure.hint) << '\n';
        } else {
            log << kLogPrefix << "raw I/O not permitted: you are not in group " << kRawIoGroup
                << " (" << rawFailure.hint << ")\n";
        }
        rawFix = std::string("; raw I/O ") + rawFailure.verb + InParentheses(rawFailure.hint);
        if (choice.way == Way::Raw) {
            LogOnlyWay(log, choice);
            return std::make_unique<UnavailablePortLibrary>(
                std::string("raw I/O ") + rawFailure.verb, rawFailure.hint);
        }
    }
    if (choice.way == Way::I2c) {
        // An I2C adapter is opened by the i2c-dev back end; it is never a parallel port.
        log << kLogPrefix << "/dev/i2c-" << choice.i2cBus
            << " is an I2C adapter, not a parallel port (use --port auto, raw or ppdev)\n";
        LogOnlyWay(log, choice);
        return std::make_unique<UnavailablePortLibrary>("an I2C adapter is no parallel port",
                                                        "use --port auto, raw or ppdev");
    }
    bool opened = false;
    auto ppdev = OpenPpdev(sys, log, choice, rawFix, &opened);
    if (!opened) {
        if (choice.way == Way::Auto) {
            log << kLogPrefix << kNoneLine;
        } else {
            LogOnlyWay(log, choice);
        }
    }
    return ppdev;
}

// The log's lines without their prefix, less the closing line about the box itself.
std::string Attempts(const std::string& told) {
    std::string attempts;
    for (std::size_t at = 0; at < told.size();) {
        const std::size_t end = std::min(told.find('\n', at), told.size());
        std::string line = told.substr(at, end - at);
        at = end + 1;
        if (line.starts_with(kLogPrefix)) {
            line.erase(0, std::string_view(kLogPrefix).size());
        }
        if (std::string_view(kNoneLine).starts_with(line)) {
            continue;
        }
        attempts += (attempts.empty() ? "" : "\n") + line;
    }
    return attempts;
}

}  // namespace

void DropRawIoUnlessPermitted(LinuxSys& sys) {
    // A process without any capability (the program not given one, or run by a user whose
    // login took none along) has nothing to drop. The group is not looked up then: for anyone
    // but root that reads the group database through every source the system names, which can
    // mean loading libraries and asking services, on every run of every command.
    if (!sys.HoldsCapabilities()) {
        return;
    }
    if (!sys.RootOrInGroup(std::string(kRawIoGroup))) {
        sys.ClearCapabilities();
    }
}

std::unique_ptr<PortLibrary> SelectPortLibrary(LinuxSys& sys, TextOut& log,
                                               const PortChoice& choice) {
    // Without port access the window's Error WinIo box repeats what standard error was told.
    TextString told;
    auto ports = SelectAndLog(sys, told, choice);
    log << told.str();
    if (auto* none = dynamic_cast<UnavailablePortLibrary*>(ports.get())) {
        none->SetAttempts(Attempts(told.str()));
    }
    return ports;
}

std::unique_ptr<PortLibrary> AcquirePortLibrary(const PortChoice& choice) {
    return SelectPortLibrary(RealLinuxSys(), StandardError(), choice);
}

}  // namespace pcmd
