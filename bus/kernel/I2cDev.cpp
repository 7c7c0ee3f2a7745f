#include "bus/kernel/I2cDev.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "bus/Hex.h"
#include "bus/Registers.h"
#include "core/ByteText.h"

namespace pcmd {

namespace {

constexpr std::string_view kDevicePrefix = "i2c-";
constexpr std::uint8_t kFirstOrdinaryAddress = 0x08;
constexpr std::uint8_t kLastOrdinaryAddress = 0x77;
constexpr std::uint8_t kFirstSpdAddress = 0x50;
constexpr std::uint8_t kLastSpdAddress = 0x57;
// The general call address: no driver can hold it, so I2C_SLAVE has nothing to refuse there.
constexpr std::uint8_t kGeneralCall = 0x00;
// The most data bytes after Adr a message of the window holds.
constexpr std::size_t kMostDataBytes = 14;
// Transfer's result when I2C_RDWR did fewer messages than it was given.
constexpr int kShortTransfer = -1;
// I2C_SLAVE's EBUSY: a kernel driver is bound to a device at the address.
constexpr std::string_view kAddressHeld = "address in use by a kernel driver";
// Pause after every message that reached the adapter, as after every message on the parallel
// port: a slave such as an EEPROM gets its write cycle before the next message.
constexpr std::chrono::milliseconds kPauseAfterMessage{kPauseAfterMessageMs};

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// N of "i2c-N", or nothing.
std::optional<int> DeviceNumber(std::string_view entry) {
    const auto number = ParsePrefixedNumber(entry, kDevicePrefix, std::numeric_limits<int>::max());
    return number ? std::optional<int>(static_cast<int>(*number)) : std::nullopt;
}

std::string Address7Text(std::uint8_t address7) {
    return HexNumber(address7, 2);
}

std::string AdapterText(int number, std::string_view name) {
    std::string text = I2cAdapterName(number);
    if (!name.empty()) {
        text += " (" + std::string(name) + ")";
    }
    return text;
}

// The argument of I2C_SLAVE, which the kernel takes by value.
void* ByValue(unsigned long value) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

// The SMBus transaction's name and the function bit it needs.
struct SmbusWrite {
    I2cWriteCall call;
    unsigned long function;
    const char* name;
};
constexpr std::array<SmbusWrite, 4> kSmbusWrites{{
    {I2cWriteCall::SmbusByte, I2C_FUNC_SMBUS_WRITE_BYTE, "send byte"},
    {I2cWriteCall::SmbusByteData, I2C_FUNC_SMBUS_WRITE_BYTE_DATA, "write byte data"},
    {I2cWriteCall::SmbusWordData, I2C_FUNC_SMBUS_WRITE_WORD_DATA, "write word data"},
    {I2cWriteCall::SmbusI2cBlock, I2C_FUNC_SMBUS_WRITE_I2C_BLOCK, "write I2C block data"},
}};

bool Has(unsigned long functions, unsigned long bit) {
    return (functions & bit) == bit;
}

// The SMBus writes that put exactly Adr and n data bytes on the wire, preferred first.
std::vector<I2cWriteCall> SmbusCandidates(std::size_t dataBytes) {
    switch (dataBytes) {
        case 0:
            return {I2cWriteCall::SmbusByte};
        case 1:
            return {I2cWriteCall::SmbusByteData, I2cWriteCall::SmbusI2cBlock};
        case 2:
            return {I2cWriteCall::SmbusI2cBlock, I2cWriteCall::SmbusWordData};
        default:
            if (dataBytes <= I2C_SMBUS_BLOCK_MAX) {
                return {I2cWriteCall::SmbusI2cBlock};
            }
            return {};
    }
}

std::string SmbusNames(std::size_t dataBytes) {
    std::string names;
    for (const I2cWriteCall call : SmbusCandidates(dataBytes)) {
        for (const SmbusWrite& w : kSmbusWrites) {
            if (w.call == call) {
                names += names.empty() ? "" : " or ";
                names += std::string("\"") + w.name + "\"";
            }
        }
    }
    return names;
}

// The SMBus reads: the call, the function bit it needs and its name.
struct SmbusRead {
    I2cTransferCall call;
    unsigned long function;
    const char* name;
};
constexpr std::array<SmbusRead, 4> kSmbusReads{{
    {I2cTransferCall::SmbusReadByte, I2C_FUNC_SMBUS_READ_BYTE, "receive byte"},
    {I2cTransferCall::SmbusReadByteData, I2C_FUNC_SMBUS_READ_BYTE_DATA, "read byte data"},
    {I2cTransferCall::SmbusReadWordData, I2C_FUNC_SMBUS_READ_WORD_DATA, "read word data"},
    {I2cTransferCall::SmbusReadI2cBlock, I2C_FUNC_SMBUS_READ_I2C_BLOCK, "read I2C block data"},
}};

// The SMBus reads that put exactly this register read on the wire, preferred first.
std::vector<I2cTransferCall> SmbusReadCandidates(bool registerByte, std::size_t count) {
    if (!registerByte) {
        return count == 1 ? std::vector{I2cTransferCall::SmbusReadByte}
                          : std::vector<I2cTransferCall>{};
    }
    switch (count) {
        case 1:
            return {I2cTransferCall::SmbusReadByteData, I2cTransferCall::SmbusReadI2cBlock};
        case 2:
            return {I2cTransferCall::SmbusReadI2cBlock, I2cTransferCall::SmbusReadWordData};
        default:
            if (count <= I2C_SMBUS_BLOCK_MAX) {
                return {I2cTransferCall::SmbusReadI2cBlock};
            }
            return {};
    }
}

std::string SmbusReadNames(const std::vector<I2cTransferCall>& calls) {
    std::string names;
    for (const I2cTransferCall call : calls) {
        for (const SmbusRead& r : kSmbusReads) {
            if (r.call == call) {
                names += names.empty() ? "" : " or ";
                names += std::string("\"") + r.name + "\"";
            }
        }
    }
    return names;
}

std::string FunctionsText(unsigned long functions) {
    return "functions " + HexNumber(static_cast<std::uint32_t>(functions), 8);
}

// A write segment directly followed by a read: a register pointer with no STOP after it.
bool EveryWriteIsFollowedByARead(const I2cTransfer& transfer) {
    const auto& s = transfer.segments;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!s[i].IsRead() && (i + 1 == s.size() || !s[i + 1].IsRead())) {
            return false;
        }
    }
    return true;
}

// Why opening the device failed, and what the user can do.
std::string OpenFailure(LinuxSys& sys, int error, int number, const std::string& classDirectory) {
    const std::string device = I2cDevicePath(number);
    const std::string what = device + ": " + std::strerror(error);
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO: {
            const std::vector<I2cAdapterInfo> adapters = ListI2cAdapters(sys, classDirectory);
            if (adapters.empty()) {
                return what +
                       ": load the driver with modprobe i2c-dev (and the adapter's own "
                       "driver); no I2C adapter is known to i2c-dev yet";
            }
            const bool listed =
                std::any_of(adapters.begin(), adapters.end(),
                            [number](const I2cAdapterInfo& a) { return a.number == number; });
            if (listed && error == ENOENT) {
                // Listed by the kernel, no node in /dev: a container or chroot without it.
                return what + ": the kernel has adapter i2c-" + std::to_string(number) +
                       " but its device file is missing here (a container or chroot?): make " +
                       device + " (character device 89, " + std::to_string(number) +
                       ") or bind the host's /dev";
            }
            std::string known;
            for (const I2cAdapterInfo& a : adapters) {
                known += (known.empty() ? "" : ", ") + ("i2c:" + std::to_string(a.number));
            }
            return what + ": there is no adapter i2c-" + std::to_string(number) +
                   "; the adapters are " + known + " (see --list-ports)";
        }
        case EACCES:
        case EPERM:
            return what +
                   ": add the user to group i2c (or give it access with a udev rule), "
                   "then log in again";
        default:
            return what;
    }
}

}  // namespace

std::string I2cDevicePath(int number) {
    return "/dev/i2c-" + std::to_string(number);
}

std::vector<I2cAdapterInfo> ListI2cAdapters(LinuxSys& sys, std::string_view classDirectory) {
    std::vector<I2cAdapterInfo> adapters;
    const std::string directory(classDirectory);
    for (const std::string& entry : sys.ListDirectory(directory)) {
        const std::optional<int> number = DeviceNumber(entry);
        if (!number) {
            continue;
        }
        const std::string name = sys.ReadFile(directory + "/" + entry + "/name").value_or("");
        adapters.push_back({*number, std::string(TrimmedAttribute(name))});
    }
    std::sort(adapters.begin(), adapters.end(),
              [](const I2cAdapterInfo& a, const I2cAdapterInfo& b) { return a.number < b.number; });
    return adapters;
}

bool IsSmbusHostName(std::string_view name) {
    // Chipset drivers name theirs "SMBus I801 adapter at efa0", "SiS96x SMBus adapter at
    // 0x0c00", "SMBus2 AMD8111 ...": "SMBus" anywhere in the name, in any case.
    // Graphics: i915 "gmbus" and "DPDDC-A", DisplayPort "AUX A/DDI A/PHY A", amdgpu "DM i2c hw
    // bus", radeon "i2c bit bus", nouveau "nvkm-...", NVIDIA's own "NVIDIA i2c adapter".
    static constexpr std::array<std::string_view, 9> kPatterns{
        "smbus", "gmbus", "ddc", "aux", "hw bus", "bit bus", "nvkm", "nvidia", "radeon"};
    if (TrimmedAttribute(name).empty()) {
        return true;
    }
    const std::string lower = Lower(name);
    return std::any_of(kPatterns.begin(), kPatterns.end(), [&lower](std::string_view pattern) {
        return lower.find(pattern) != std::string::npos;
    });
}

bool IsSmbusHostAdapter(std::string_view name, unsigned long functions) {
    return !Has(functions, I2C_FUNC_I2C) || IsSmbusHostName(name);
}

bool IsReservedAddress(std::uint8_t address7) {
    return address7 < kFirstOrdinaryAddress || address7 > kLastOrdinaryAddress;
}

std::optional<Hazard> I2cHazard(std::uint8_t address7, std::string_view adapterName,
                                bool smbusHost) {
    if (IsReservedAddress(address7)) {
        return Hazard{Hazard::Kind::ReservedAddress,
                      "7-bit address " + Address7Text(address7) +
                          " is reserved (0x00-0x07: general call, CBUS, other bus formats, "
                          "high-speed masters; 0x78-0x7F: 10-bit addressing and future use). "
                          "Devices there may act on a write in ways nothing here expects."};
    }
    if (address7 >= kFirstSpdAddress && address7 <= kLastSpdAddress && smbusHost) {
        const std::string on = TrimmedAttribute(adapterName).empty()
                                   ? std::string("an adapter whose name cannot be read")
                                   : "\"" + std::string(adapterName) + "\"";
        return Hazard{Hazard::Kind::MemoryEeprom,
                      "7-bit address " + Address7Text(address7) + " on " + on +
                          " is where a memory module's SPD EEPROM (or a monitor's EDID "
                          "EEPROM) answers. Writing to it can make the memory unusable and the "
                          "machine unbootable."};
    }
    return std::nullopt;
}

std::string I2cErrorText(int error) {
    switch (error) {
        case ENXIO:
        case EREMOTEIO:
            return "no acknowledge (" + std::string(kI2cDevWholeMessageNote) + ")";
        case EAGAIN:
            return "arbitration lost: another master took the bus (i2c-dev cannot tell at which "
                   "byte)";
        case ETIMEDOUT:
            return "time-out: the adapter gave up on the transfer (a slave holding the clock low, "
                   "or a stuck bus)";
        case EBUSY:
            // From a transfer: an SMBus host found its bus busy for longer than allowed.
            return "bus busy: the adapter found the bus in use for too long";
        case ENODEV:
            return "the adapter is gone (unplugged, or its driver unloaded)";
        case EIO:
            return "I/O error: the adapter's driver reported a failure on the bus";
        case EPROTO:
            return "protocol error: a slave answered outside the protocol";
        case EOPNOTSUPP:
            return "the adapter cannot do this transfer";
        case ESHUTDOWN:
            return "the adapter is suspended";
        case EINVAL:
            return "the adapter's driver refused the message as invalid";
        case EMSGSIZE:
        case EOVERFLOW:
            return "the message is too long for the adapter";
        default:
            return std::strerror(error);
    }
}

FailureKind I2cErrorKind(int error) {
    return error == ENXIO || error == EREMOTEIO ? FailureKind::NotAcknowledged : FailureKind::Error;
}

I2cWriteCall ChooseWriteCall(unsigned long functions, std::size_t bytesAfterAddress) {
    if (bytesAfterAddress == 0) {
        return I2cWriteCall::None;
    }
    if (Has(functions, I2C_FUNC_I2C)) {
        return I2cWriteCall::Rdwr;
    }
    for (const I2cWriteCall call : SmbusCandidates(bytesAfterAddress - 1)) {
        for (const SmbusWrite& w : kSmbusWrites) {
            if (w.call == call && Has(functions, w.function)) {
                return call;
            }
        }
    }
    return I2cWriteCall::None;
}

std::optional<Hazard> I2cTransferHazard(std::uint8_t address7, std::string_view adapterName,
                                        bool smbusHost, const I2cTransfer& transfer) {
    const std::optional<Hazard> hazard = I2cHazard(address7, adapterName, smbusHost);
    if (hazard && hazard->kind == Hazard::Kind::MemoryEeprom &&
        EveryWriteIsFollowedByARead(transfer)) {
        return std::nullopt;
    }
    return hazard;
}

I2cTransferChoice ChooseTransferCall(unsigned long functions, const I2cTransfer& transfer) {
    const auto& segments = transfer.segments;
    const auto none = [](std::string why) {
        return I2cTransferChoice{I2cTransferCall::None, std::move(why)};
    };
    if (segments.empty()) {
        return none("a transfer needs at least one segment: not sent");
    }
    for (const I2cSegment& s : segments) {
        if (s.IsRead() && s.count == 0) {
            return none("a read takes at least one byte: not sent");
        }
        if (s.Length() > kI2cMaxBytes) {
            return none("i2c-dev takes at most " + std::to_string(kI2cMaxBytes) +
                        " bytes in one segment: not sent");
        }
    }
    if (Has(functions, I2C_FUNC_I2C)) {
        if (segments.size() > kI2cMaxSegments) {
            return none("i2c-dev takes at most " + std::to_string(kI2cMaxSegments) +
                        " segments in one transfer: not sent");
        }
        return {I2cTransferCall::Rdwr, {}};
    }
    const std::string smbus =
        "this adapter can do SMBus calls only (" + FunctionsText(functions) + "), and ";
    if (segments.size() == 1 && !segments[0].IsRead()) {
        if (segments[0].bytes.empty()) {
            if (Has(functions, I2C_FUNC_SMBUS_QUICK)) {
                return {I2cTransferCall::SmbusQuick, {}};
            }
            return none(smbus + "not \"quick write\", which the address alone needs: not sent");
        }
        if (ChooseWriteCall(functions, segments[0].bytes.size()) != I2cWriteCall::None) {
            return {I2cTransferCall::Write, {}};
        }
        return none(smbus + "none of the SMBus writes " + SmbusNames(segments[0].bytes.size() - 1) +
                    " a write of " + std::to_string(segments[0].bytes.size()) +
                    " bytes needs: not sent");
    }
    const bool registerRead = segments.size() == 2 && !segments[0].IsRead() && segments[1].IsRead();
    const bool plainRead = segments.size() == 1 && segments[0].IsRead();
    if (!registerRead && !plainRead) {
        return none(smbus +
                    "an SMBus call is a single write or a register read (at most one "
                    "register address byte, then a repeated START and the read): this "
                    "transfer needs plain I2C: not sent");
    }
    if (registerRead && segments[0].bytes.size() != 1) {
        return none(smbus + "an SMBus read sends exactly one command byte before it; a " +
                    std::to_string(segments[0].bytes.size()) +
                    "-byte register address needs plain I2C: not sent");
    }
    const std::size_t count = segments.back().count;
    const std::vector<I2cTransferCall> candidates = SmbusReadCandidates(registerRead, count);
    if (candidates.empty()) {
        return none(plainRead ? smbus +
                                    "without a register address an SMBus host reads one byte "
                                    "(\"receive byte\"), not " +
                                    std::to_string(count) + ": not sent"
                              : smbus + "\"read I2C block data\" reads at most " +
                                    std::to_string(I2C_SMBUS_BLOCK_MAX) + " bytes, not " +
                                    std::to_string(count) + "; read in parts: not sent");
    }
    for (const I2cTransferCall call : candidates) {
        for (const SmbusRead& r : kSmbusReads) {
            if (r.call == call && Has(functions, r.function)) {
                return {call, {}};
            }
        }
    }
    return none(smbus + "not " + SmbusReadNames(candidates) + ", which a read of " +
                std::to_string(count) + (count == 1 ? " byte" : " bytes") +
                (registerRead ? " after a register address" : "") + " needs: not sent");
}

I2cDevBusMaster::I2cDevBusMaster(LinuxSys& sys, int number, std::string name, Pause pause,
                                 std::string classDirectory)
    : sys_(sys),
      number_(number),
      adapterName_(std::move(name)),
      pause_(std::move(pause)),
      classDirectory_(std::move(classDirectory)) {
    if (!pause_) {
        pause_ = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    }
}

I2cDevBusMaster::~I2cDevBusMaster() {
    Close();
}

std::string I2cDevBusMaster::Name() const {
    return I2cAdapterName(number_);
}

void I2cDevBusMaster::Close() {
    if (fd_ >= 0) {
        sys_.Close(fd_);
        fd_ = -1;
    }
    functions_ = 0;
}

bool I2cDevBusMaster::Open(std::string* why) {
    Close();
    const int fd = sys_.Open(I2cDevicePath(number_), O_RDWR);
    if (fd < 0) {
        *why = OpenFailure(sys_, errno, number_, classDirectory_);
        return false;
    }
    unsigned long functions = 0;
    if (sys_.Ioctl(fd, I2C_FUNCS, &functions) != 0) {
        const int error = errno;
        sys_.Close(fd);
        *why = I2cDevicePath(number_) +
               ": the adapter does not answer I2C_FUNCS: " + std::strerror(error);
        return false;
    }
    fd_ = fd;
    functions_ = functions;
    return true;
}

CheckResult I2cDevBusMaster::Check() {
    std::string why;
    const bool ok = Open(&why);
    // The window's messages: Adr and one to fourteen data bytes.
    std::vector<std::size_t> sendable;
    for (std::size_t data = 1; data <= kMostDataBytes; ++data) {
        if (ChooseWriteCall(functions_, data + 1) != I2cWriteCall::None) {
            sendable.push_back(data);
        }
    }
    const CheckResult result = !ok                ? CheckResult::NotFound
                               : sendable.empty() ? CheckResult::CannotSend
                                                  : CheckResult::Found;
    if (observer_) {
        DetectionReport report;
        report.source = Name();
        report.result = result;
        report.adapter = number_;
        if (ok) {
            report.check = AdapterText(number_, adapterName_) + " opened, functions " +
                           HexNumber(static_cast<std::uint32_t>(functions_), 8);
            if (sendable.empty()) {
                *report.check +=
                    ": it cannot send the window's messages (neither plain I2C nor an SMBus "
                    "write of Adr and 1 to " +
                    std::to_string(kMostDataBytes) + " data bytes)";
            } else if (sendable.size() < kMostDataBytes) {
                std::string counts;
                for (const std::size_t n : sendable) {
                    counts += (counts.empty() ? "" : " or ") + std::to_string(n);
                }
                *report.check += ": it sends messages with " + counts +
                                 (sendable.back() == 1 ? " data byte only" : " data bytes only");
            }
        } else {
            report.check = why;
        }
        observer_(report);
    }
    return result;
}

std::optional<Hazard> I2cDevBusMaster::HazardOf(const I2cMessage& message) const {
    // Until the adapter is open its function bits are unknown: it is guarded as an SMBus host.
    const bool smbusHost = fd_ < 0 || IsSmbusHostAdapter(adapterName_, functions_);
    return I2cHazard(static_cast<std::uint8_t>(message.address >> 1), adapterName_, smbusHost);
}

void I2cDevBusMaster::Prepare() {
    // Opened before the message's hazard is asked for, which needs the function bits; a failure
    // is reported by the write that follows.
    if (fd_ < 0) {
        std::string why;
        (void)Open(&why);
    }
}

int I2cDevBusMaster::Run(I2cWriteCall call, const I2cMessage& message, int* done) {
    *done = 0;
    const auto address7 = static_cast<std::uint16_t>(message.address >> 1);
    const std::vector<std::uint8_t>& bytes = message.bytes;
    int result = 0;
    if (call == I2cWriteCall::Rdwr) {
        std::vector<std::uint8_t> buffer(bytes);
        i2c_msg msg{};
        msg.addr = address7;
        msg.flags = 0;  // a write
        msg.len = static_cast<std::uint16_t>(buffer.size());
        msg.buf = buffer.data();
        i2c_rdwr_ioctl_data transfer{};
        transfer.msgs = &msg;
        transfer.nmsgs = 1;
        result = sys_.Ioctl(fd_, I2C_RDWR, &transfer);
        // I2C_RDWR gives the number of messages done: a driver may stop short without an error.
        if (result >= 0) {
            *done = result;
            return result == static_cast<int>(transfer.nmsgs) ? 0 : kShortTransfer;
        }
    } else {
        i2c_smbus_data data{};
        i2c_smbus_ioctl_data transfer{};
        transfer.read_write = I2C_SMBUS_WRITE;
        transfer.command = bytes[0];
        transfer.data = &data;
        switch (call) {
            case I2cWriteCall::SmbusByte:
                transfer.size = I2C_SMBUS_BYTE;
                transfer.data = nullptr;
                break;
            case I2cWriteCall::SmbusByteData:
                transfer.size = I2C_SMBUS_BYTE_DATA;
                data.byte = bytes[1];
                break;
            case I2cWriteCall::SmbusWordData:
                transfer.size = I2C_SMBUS_WORD_DATA;
                data.word = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
                break;
            default:
                transfer.size = I2C_SMBUS_I2C_BLOCK_DATA;
                data.block[0] = static_cast<std::uint8_t>(bytes.size() - 1);
                std::copy(bytes.begin() + 1, bytes.end(), data.block + 1);
                break;
        }
        result = sys_.Ioctl(fd_, I2C_SMBUS, &transfer);
    }
    if (result >= 0) {
        *done = 1;
    }
    return result < 0 ? errno : 0;
}

void I2cDevBusMaster::Write(const I2cMessage& message, bool force) {
    const auto address7 = static_cast<std::uint8_t>(message.address >> 1);
    TransferReport report;
    report.source = Name();
    report.address.value = message.address & ~kReadBit;
    for (const std::uint8_t b : message.bytes) {
        report.bytes.push_back({b, ByteOutcome::Unknown, 0});
    }
    const auto finish = [&](std::optional<std::string> failure,
                            FailureKind kind = FailureKind::Error) {
        report.failure = std::move(failure);
        report.failureKind = kind;
        if (observer_) {
            observer_(report);
        }
    };

    if (message.bytes.empty() || message.bytes.size() > kI2cMaxBytes) {
        finish("a message takes 1 to " + std::to_string(kI2cMaxBytes) +
               " bytes after the address: not sent");
        return;
    }
    if (fd_ < 0) {
        std::string why;
        if (!Open(&why)) {
            finish(why);
            return;
        }
    }
    if (const std::optional<Hazard> hazard = HazardOf(message); hazard && !force) {
        const std::string what = hazard->kind == Hazard::Kind::ReservedAddress
                                     ? "reserved 7-bit address " + Address7Text(address7)
                                     : "7-bit " + Address7Text(address7) +
                                           " may be a memory module's SPD EEPROM on this SMBus "
                                           "host";
        finish(what + ": not sent without --force or a confirmation", FailureKind::NeedsForce);
        return;
    }
    const I2cWriteCall call = ChooseWriteCall(functions_, message.bytes.size());
    if (call == I2cWriteCall::None) {
        finish(AdapterText(number_, adapterName_) + " can do neither plain I2C nor the SMBus " +
               SmbusNames(message.bytes.size() - 1) + " a message of " +
               std::to_string(message.bytes.size()) +
               " bytes after the address needs "
               "(functions " +
               HexNumber(static_cast<std::uint32_t>(functions_), 8) + "): not sent");
        return;
    }
    // The kernel refuses an address a driver holds only through I2C_SLAVE; I2C_RDWR alone would
    // write past the driver. No driver holds the general call: I2C_RDWR needs no check for it.
    const bool slaveNeeded = call != I2cWriteCall::Rdwr || address7 != kGeneralCall;
    if (slaveNeeded && sys_.Ioctl(fd_, I2C_SLAVE, ByValue(address7)) != 0) {
        const int error = errno;
        finish(error == EBUSY
                   ? "refused by the kernel: " + std::string(kAddressHeld) + ": nothing sent"
                   : "I2C_SLAVE " + Address7Text(address7) + ": " + std::strerror(error) +
                         ": nothing sent");
        return;
    }
    const auto begin = std::chrono::steady_clock::now();
    int done = 0;
    const int error = Run(call, message, &done);
    // The transfer's own time, as the parallel port's reports give it: without the pause.
    report.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - begin);
    pause_(kPauseAfterMessage);
    if (error == kShortTransfer) {
        finish("the adapter's driver reported " + std::to_string(done) +
               " of 1 messages done and no error: the message may not have gone out");
        return;
    }
    if (error != 0) {
        // Whether a START went out is known only where the error says a byte was refused.
        report.started = error == ENXIO || error == EREMOTEIO || error == EAGAIN;
        if (error == ENODEV) {
            // The adapter is gone (unplugged): the next message opens it again.
            Close();
        }
        finish(I2cErrorText(error), I2cErrorKind(error));
        return;
    }
    report.started = true;
    report.address.outcome = ByteOutcome::Acknowledged;
    for (ByteReport& b : report.bytes) {
        b.outcome = ByteOutcome::Acknowledged;
    }
    report.stopSent = true;
    finish(std::nullopt);
}

std::optional<std::string> I2cDevBusMaster::CannotCarry(const I2cTransfer& transfer) const {
    if (!IsOpen()) {
        return std::nullopt;
    }
    const I2cTransferChoice choice = ChooseTransferCall(functions_, transfer);
    if (choice.call == I2cTransferCall::None) {
        return AdapterText(number_, adapterName_) + ": " + choice.why;
    }
    return std::nullopt;
}

std::optional<Hazard> I2cDevBusMaster::TransferHazard(const I2cTransfer& transfer) const {
    // Until the adapter is open its function bits are unknown: it is guarded as an SMBus host.
    const bool smbusHost = fd_ < 0 || IsSmbusHostAdapter(adapterName_, functions_);
    return I2cTransferHazard(static_cast<std::uint8_t>(transfer.address >> 1), adapterName_,
                             smbusHost, transfer);
}

std::string I2cDevBusMaster::Ready(bool slaveNeeded, std::uint8_t address7) {
    if (fd_ < 0) {
        std::string why;
        if (!Open(&why)) {
            return why;
        }
    }
    if (slaveNeeded && sys_.Ioctl(fd_, I2C_SLAVE, ByValue(address7)) != 0) {
        const int error = errno;
        return error == EBUSY
                   ? "refused by the kernel: " + std::string(kAddressHeld) + ": nothing sent"
                   : "I2C_SLAVE " + Address7Text(address7) + ": " + std::strerror(error) +
                         ": nothing sent";
    }
    return {};
}

int I2cDevBusMaster::Run(I2cTransferCall call, const I2cTransfer& transfer,
                         std::vector<std::vector<std::uint8_t>>* read) {
    const auto address7 = static_cast<std::uint16_t>(transfer.address >> 1);
    const auto& segments = transfer.segments;
    read->assign(segments.size(), {});
    for (std::size_t i = 0; i < segments.size(); ++i) {
        (*read)[i] =
            segments[i].IsRead() ? std::vector<std::uint8_t>(segments[i].count) : segments[i].bytes;
    }
    if (call == I2cTransferCall::Write) {
        int done = 0;
        return Run(ChooseWriteCall(functions_, segments[0].bytes.size()),
                   I2cMessage{transfer.address, segments[0].bytes}, &done);
    }
    int result = 0;
    if (call == I2cTransferCall::Rdwr) {
        std::vector<i2c_msg> msgs(segments.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            msgs[i].addr = address7;
            msgs[i].flags = segments[i].IsRead() ? I2C_M_RD : 0;
            msgs[i].len = static_cast<std::uint16_t>((*read)[i].size());
            msgs[i].buf = (*read)[i].data();
        }
        i2c_rdwr_ioctl_data data{};
        data.msgs = msgs.data();
        data.nmsgs = static_cast<std::uint32_t>(msgs.size());
        result = sys_.Ioctl(fd_, I2C_RDWR, &data);
        if (result < 0) {
            return errno;
        }
        // A driver may stop short without an error: what was read is then not known.
        return result == static_cast<int>(data.nmsgs) ? 0 : kShortTransfer;
    }
    i2c_smbus_data data{};
    i2c_smbus_ioctl_data smbus{};
    smbus.read_write = I2C_SMBUS_READ;
    smbus.data = &data;
    std::vector<std::uint8_t>& out = read->back();
    switch (call) {
        case I2cTransferCall::SmbusQuick:
            smbus.read_write = I2C_SMBUS_WRITE;
            smbus.size = I2C_SMBUS_QUICK;
            smbus.data = nullptr;
            break;
        case I2cTransferCall::SmbusReadByte:
            smbus.size = I2C_SMBUS_BYTE;
            break;
        case I2cTransferCall::SmbusReadByteData:
            smbus.size = I2C_SMBUS_BYTE_DATA;
            smbus.command = segments[0].bytes[0];
            break;
        case I2cTransferCall::SmbusReadWordData:
            smbus.size = I2C_SMBUS_WORD_DATA;
            smbus.command = segments[0].bytes[0];
            break;
        default:
            smbus.size = I2C_SMBUS_I2C_BLOCK_DATA;
            smbus.command = segments[0].bytes[0];
            data.block[0] = static_cast<std::uint8_t>(out.size());
            break;
    }
    result = sys_.Ioctl(fd_, I2C_SMBUS, &smbus);
    if (result < 0) {
        return errno;
    }
    switch (call) {
        case I2cTransferCall::SmbusReadByte:
        case I2cTransferCall::SmbusReadByteData:
            out[0] = data.byte;
            break;
        case I2cTransferCall::SmbusReadWordData:
            out[0] = static_cast<std::uint8_t>(data.word & 0xFF);
            out[1] = static_cast<std::uint8_t>(data.word >> 8);
            break;
        case I2cTransferCall::SmbusReadI2cBlock:
            if (data.block[0] != out.size()) {
                // The driver gave fewer bytes than asked: the rest is not known.
                return EPROTO;
            }
            std::copy(data.block + 1, data.block + 1 + out.size(), out.begin());
            break;
        default:
            break;
    }
    return 0;
}

TransferReport I2cDevBusMaster::Transfer(const I2cTransfer& transfer, bool force) {
    const auto address7 = static_cast<std::uint8_t>(transfer.address >> 1);
    TransferReport report;
    report.source = Name();
    const auto fill = [&](const I2cSegment& s, ByteReport& a, std::vector<ByteReport>& bytes) {
        a = {
            static_cast<std::uint8_t>((transfer.address & ~kReadBit) | (s.IsRead() ? kReadBit : 0)),
            ByteOutcome::Unknown, 0};
        for (std::size_t i = 0; i < s.Length(); ++i) {
            bytes.push_back({s.IsRead() ? std::uint8_t{0} : s.bytes[i], ByteOutcome::Unknown, 0});
        }
    };
    for (std::size_t k = 0; k < transfer.segments.size(); ++k) {
        if (k == 0) {
            fill(transfer.segments[0], report.address, report.bytes);
        } else {
            report.repeated.emplace_back();
            fill(transfer.segments[k], report.repeated.back().address,
                 report.repeated.back().bytes);
        }
    }
    const auto finish = [&](std::optional<std::string> failure,
                            FailureKind kind = FailureKind::Error) {
        report.failure = std::move(failure);
        report.failureKind = kind;
        if (observer_) {
            observer_(report);
        }
        return report;
    };
    if (fd_ < 0) {
        std::string why;
        if (!Open(&why)) {
            return finish(why);
        }
    }
    if (const std::optional<Hazard> hazard = TransferHazard(transfer); hazard && !force) {
        const std::string what = hazard->kind == Hazard::Kind::ReservedAddress
                                     ? "reserved 7-bit address " + Address7Text(address7)
                                     : "7-bit " + Address7Text(address7) +
                                           " may be a memory module's SPD EEPROM on this SMBus "
                                           "host, and this transfer writes to it";
        return finish(what + ": not sent without --force or a confirmation",
                      FailureKind::NeedsForce);
    }
    const I2cTransferChoice choice = ChooseTransferCall(functions_, transfer);
    if (choice.call == I2cTransferCall::None) {
        return finish(AdapterText(number_, adapterName_) + ": " + choice.why);
    }
    const bool slaveNeeded = choice.call != I2cTransferCall::Rdwr || address7 != kGeneralCall;
    if (std::string why = Ready(slaveNeeded, address7); !why.empty()) {
        return finish(why);
    }
    std::vector<std::vector<std::uint8_t>> read;
    const auto begin = std::chrono::steady_clock::now();
    const int error = Run(choice.call, transfer, &read);
    report.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - begin);
    if (transfer.EndsWithWrite()) {
        pause_(kPauseAfterMessage);
    }
    if (error == kShortTransfer) {
        return finish(
            "the adapter's driver did not do every segment and reported no error: the "
            "transfer may not have gone out");
    }
    if (error != 0) {
        report.started = error == ENXIO || error == EREMOTEIO || error == EAGAIN;
        if (error == ENODEV) {
            // The adapter is gone (unplugged): the next transfer opens it again.
            Close();
        }
        return finish(I2cErrorText(error), I2cErrorKind(error));
    }
    report.started = true;
    report.stopSent = true;
    const auto settle = [](ByteReport& a, std::vector<ByteReport>& bytes,
                           const std::vector<std::uint8_t>& values) {
        a.outcome = ByteOutcome::Acknowledged;
        const bool reading = IsReadAddress(a);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i].value = values[i];
            bytes[i].outcome = reading && i + 1 == bytes.size() ? ByteOutcome::NotAcknowledged
                                                                : ByteOutcome::Acknowledged;
        }
    };
    settle(report.address, report.bytes, read[0]);
    for (std::size_t k = 1; k < read.size(); ++k) {
        settle(report.repeated[k - 1].address, report.repeated[k - 1].bytes, read[k]);
    }
    return finish(std::nullopt);
}

std::vector<I2cAdapterInfo> I2cDevCatalog::Adapters() {
    return ListI2cAdapters(sys_, classDirectory_);
}

std::unique_ptr<BusMaster> I2cDevCatalog::Master(int number) {
    std::string name;
    for (const I2cAdapterInfo& a : Adapters()) {
        if (a.number == number) {
            name = a.name;
        }
    }
    return std::make_unique<I2cDevBusMaster>(sys_, number, name, pause_, classDirectory_);
}

std::unique_ptr<BusMaster> I2cDevCatalog::Open(int number, std::string* why) {
    std::unique_ptr<BusMaster> master = Master(number);
    if (!static_cast<I2cDevBusMaster&>(*master).Open(why)) {
        return nullptr;
    }
    return master;
}

std::unique_ptr<BusMaster> OpenI2cBusMaster(LinuxSys& sys, int number, std::string* reason) {
    I2cDevCatalog catalog(sys);
    return catalog.Open(number, reason);
}

std::vector<std::string> I2cAdapterListing(LinuxSys& sys, std::string_view classDirectory) {
    std::vector<std::string> lines;
    for (const I2cAdapterInfo& a : ListI2cAdapters(sys, classDirectory)) {
        std::string line = "i2c:" + std::to_string(a.number) + "  " +
                           (a.name.empty() ? std::string("(no name)") : a.name);
        // By name only: a listing opens no device.
        if (IsSmbusHostName(a.name)) {
            line += "  (SMBus host: 0x50-0x57 need --force)";
        }
        lines.push_back(std::move(line));
    }
    if (lines.empty()) {
        lines.push_back("no I2C adapters (i2c-dev not loaded? modprobe i2c-dev)");
    }
    return lines;
}

}  // namespace pcmd
