/*
 * Decides how an I2C message or transfer may reach an adapter, and whether it should go at all,
 * from the adapter's function bits, its kernel name and the shape of the transfer. These rules
 * hold no state and send nothing; only the listing and the open-failure text touch the system,
 * through LinuxSys. Candidate functions give the SMBus calls that fit a byte count in order of
 * preference, and the choosers take the first one whose function bit is set. The hazard rules are
 * separate from that choice, so a transfer the adapter can carry may still be a hazard. Refusals
 * come back as sentences meant for the user.
 */
#include "bus/kernel/I2cDev.h"
#include "bus/kernel/I2cDevText.h"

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
// Both ends of this range and of the EEPROM range below are inclusive: 0x08 and 0x77 are ordinary
// addresses, 0x07 and 0x78 are not.
constexpr std::uint8_t kFirstOrdinaryAddress = 0x08;
constexpr std::uint8_t kLastOrdinaryAddress = 0x77;
constexpr std::uint8_t kFirstSpdAddress = 0x50;
constexpr std::uint8_t kLastSpdAddress = 0x57;

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char holds for bytes above 0x7F where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// N of "i2c-N", or nothing.
std::optional<int> DeviceNumber(std::string_view entry) {
    // The int maximum is passed as the bound because the next line narrows the parsed number to
    // int.
    const auto number = ParsePrefixedNumber(entry, kDevicePrefix, std::numeric_limits<int>::max());
    return number ? std::optional<int>(static_cast<int>(*number)) : std::nullopt;
}

// The SMBus transaction's name and the function bit it needs.
struct SmbusWrite {
    I2cWriteCall call;
    unsigned long function;
    const char* name;
};
// Rows are looked up by their call value, not by position, so their order carries no preference;
// SmbusCandidates sets that. A call offered there without a row here could not be chosen or named.
constexpr std::array<SmbusWrite, 4> kSmbusWrites{{
    {I2cWriteCall::SmbusByte, I2C_FUNC_SMBUS_WRITE_BYTE, "send byte"},
    {I2cWriteCall::SmbusByteData, I2C_FUNC_SMBUS_WRITE_BYTE_DATA, "write byte data"},
    {I2cWriteCall::SmbusWordData, I2C_FUNC_SMBUS_WRITE_WORD_DATA, "write word data"},
    {I2cWriteCall::SmbusI2cBlock, I2C_FUNC_SMBUS_WRITE_I2C_BLOCK, "write I2C block data"},
}};

// Requires all the bits of the mask, so a mask made of several bits is not satisfied by just one
// of them.
bool Has(unsigned long functions, unsigned long bit) {
    return (functions & bit) == bit;
}

// The SMBus writes that put exactly Adr and n data bytes on the wire, preferred first.
std::vector<I2cWriteCall> SmbusCandidates(std::size_t dataBytes) {
    // The count leaves out Adr, which travels as the SMBus command byte. One data byte looks the
    // same on the wire as "write byte data" or as a block of one, and two bytes the same as a
    // block or as a word, so the second entry is a true substitute for the first.
    switch (dataBytes) {
        case 0:
            return {I2cWriteCall::SmbusByte};
        case 1:
            return {I2cWriteCall::SmbusByteData, I2cWriteCall::SmbusI2cBlock};
        case 2:
            return {I2cWriteCall::SmbusI2cBlock, I2cWriteCall::SmbusWordData};
        default:
            // I2C_SMBUS_BLOCK_MAX is 32, so 3 to 32 data bytes go as a block, and 33 or more have
            // no SMBus form and give an empty list.
            if (dataBytes <= I2C_SMBUS_BLOCK_MAX) {
                return {I2cWriteCall::SmbusI2cBlock};
            }
            return {};
    }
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
    // Without a register byte only "receive byte" fits, and it reads exactly one byte; other
    // counts give an empty list.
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
            // A count of 0 would also land here and be offered the block read; ChooseTransferCall
            // refuses empty reads before it asks for candidates.
            if (count <= I2C_SMBUS_BLOCK_MAX) {
                return {I2cTransferCall::SmbusReadI2cBlock};
            }
            return {};
    }
}

// Joins the quoted names in the order of calls, for a refusal. A register read of one byte gives
// "read byte data" or "read I2C block data", with the " or " added only once a name is already
// there.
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
    // The bits are cut to 32 before printing, which fits the eight hex digits asked for.
    return "functions " + HexNumber(static_cast<std::uint32_t>(functions), 8);
}

// What may go to an SPD or EDID EEPROM's address unforced: reads, after at most one register
// address byte written directly before the first of them (no STOP between). A longer write
// before a read stores every byte after the first.
bool OnlyReadsAfterOnePointerByte(const I2cTransfer& transfer) {
    const auto& s = transfer.segments;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A write passes only as segment 0, with exactly one byte and a read right behind it.
        // Write {0x00} then a read passes; write {0x00, 0x12} then a read fails, and so do a lone
        // write {0x00}, an empty write and a write after a read. The size test must stay ahead of
        // s[1], which does not exist in a transfer of one segment.
        if (!s[i].IsRead() &&
            (i != 0 || s[i].bytes.size() != 1 || s.size() < 2 || !s[1].IsRead())) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace i2cdev {

// Names the writes that would fit, whatever the adapter can do. Two data bytes give "write I2C
// block data" or "write word data"; more than 32 give an empty string.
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

// Why opening the device failed, and what the user can do.
std::string OpenFailure(LinuxSys& sys, int error, int number, const std::string& classDirectory) {
    const std::string device = I2cDevicePath(number);
    const std::string what = device + ": " + std::strerror(error);
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO: {
            // The errno alone does not say whether i2c-dev knows of no adapters, the device file
            // is missing, or the number is wrong, so the class directory is read to tell these
            // apart. The errno came in as an argument and its text is already made, so reading the
            // directory cannot disturb either.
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
            // Builds a list such as "i2c:0, i2c:1", in number order because ListI2cAdapters sorts.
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

}  // namespace i2cdev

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
        // A failed read becomes an empty name instead of dropping the entry, so the adapter stays
        // visible, and IsSmbusHostName then treats it as guarded.
        const std::string name = sys.ReadFile(directory + "/" + entry + "/name").value_or("");
        adapters.push_back({*number, std::string(TrimmedAttribute(name))});
    }
    // Sorted by number rather than by entry text, which would put i2c-10 before i2c-2.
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
    // Tested on the trimmed name, so one made only of whitespace is guarded like an empty one.
    if (TrimmedAttribute(name).empty()) {
        return true;
    }
    // The name is lowered but the patterns are not, so a pattern added to the list must be in
    // lower case to match. Matching is by substring and errs towards guarding: a false match only
    // makes writes to 0x50-0x57 need force, while a missed one would let them through.
    const std::string lower = Lower(name);
    return std::any_of(kPatterns.begin(), kPatterns.end(), [&lower](std::string_view pattern) {
        return lower.find(pattern) != std::string::npos;
    });
}

// Function bits of 0 count as an SMBus host too, since the plain I2C bit is then missing. The name
// matters only for an adapter that has that bit.
bool IsSmbusHostAdapter(std::string_view name, unsigned long functions) {
    return !Has(functions, I2C_FUNC_I2C) || IsSmbusHostName(name);
}

// Values above 0x7F, which do not fit in 7 bits, also come out as reserved.
bool IsReservedAddress(std::uint8_t address7) {
    return address7 < kFirstOrdinaryAddress || address7 > kLastOrdinaryAddress;
}

// Depends on the address and adapter alone, not on what is sent; I2cTransferHazard adds the
// exception for harmless reads. The caller decides smbusHost, so that function bits can count as
// well as the name, and adapterName serves only for the wording here.
std::optional<Hazard> I2cHazard(std::uint8_t address7, std::string_view adapterName,
                                bool smbusHost) {
    if (IsReservedAddress(address7)) {
        return Hazard{Hazard::Kind::ReservedAddress,
                      "7-bit address " + i2cdev::Address7Text(address7) +
                          " is reserved (0x00-0x07: general call, CBUS, other bus formats, "
                          "high-speed masters; 0x78-0x7F: 10-bit addressing and future use). "
                          "Devices there may act on a write in ways nothing here expects."};
    }
    // With smbusHost false, 0x50-0x57 are ordinary addresses and give no hazard.
    if (address7 >= kFirstSpdAddress && address7 <= kLastSpdAddress && smbusHost) {
        const std::string on = TrimmedAttribute(adapterName).empty()
                                   ? std::string("an adapter whose name cannot be read")
                                   : "\"" + std::string(adapterName) + "\"";
        return Hazard{Hazard::Kind::MemoryEeprom,
                      "7-bit address " + i2cdev::Address7Text(address7) + " on " + on +
                          " is where a memory module's SPD EEPROM (or a monitor's EDID "
                          "EEPROM) answers. Writing to it can make the memory unusable and the "
                          "machine unbootable."};
    }
    return std::nullopt;
}

// Meant for the errno of a transfer, not of opening the device: ENXIO here means no acknowledge,
// while OpenFailure takes the same number as a missing adapter.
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

// The two errnos here are the ones I2cErrorText words as "no acknowledge"; keep both functions in
// step, or a report's kind and its text will disagree.
FailureKind I2cErrorKind(int error) {
    return error == ENXIO || error == EREMOTEIO ? FailureKind::NotAcknowledged : FailureKind::Error;
}

I2cWriteCall ChooseWriteCall(unsigned long functions, std::size_t bytesAfterAddress) {
    // This count includes Adr, so 0 means there is not even that byte to send. Returning here also
    // keeps the subtraction below from wrapping around.
    if (bytesAfterAddress == 0) {
        return I2cWriteCall::None;
    }
    if (Has(functions, I2C_FUNC_I2C)) {
        return I2cWriteCall::Rdwr;
    }
    // Candidates form the outer loop so that their preference decides, not the table order. For 3
    // bytes, Adr and two data bytes, the block write is tried first; an adapter with only the word
    // write bit then gets SmbusWordData.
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
    // Only the EEPROM hazard is waived for harmless reads. A reserved address remains a hazard
    // even for a pure read.
    if (hazard && hazard->kind == Hazard::Kind::MemoryEeprom &&
        OnlyReadsAfterOnePointerByte(transfer)) {
        return std::nullopt;
    }
    return hazard;
}

namespace {

// A transfer with a read whose count the slave sends: only the SMBus block calls carry one.
I2cTransferChoice BlockCall(unsigned long functions, const I2cTransfer& transfer) {
    const auto& s = transfer.segments;
    // The read must be the second of exactly two segments, straight after a write; anything else
    // falls through to the general refusal at the end.
    const bool shape = s.size() == 2 && !s[0].IsRead() && s[1].IsRead() && s[1].countFirst;
    if (shape && s[0].bytes.size() == 1) {
        if ((functions & I2C_FUNC_SMBUS_READ_BLOCK_DATA) != 0) {
            return {I2cTransferCall::SmbusBlockData, ""};
        }
        return {I2cTransferCall::None, "\"read block data\" is not among the adapter's " +
                                           FunctionsText(functions) + ": not sent"};
    }
    // The written bytes must be the register, the count and then exactly that many data bytes:
    // {reg, 2, a, b} has size 4 and a count of 4 - 2 = 2. Sizes 3 to 34 allow 1 to 32 data bytes,
    // and the lower bound also makes bytes[1] exist before it is read. A count that disagrees with
    // the data is refused rather than sent differently from what was asked.
    if (shape && s[0].bytes.size() >= 3 && s[0].bytes.size() <= 2 + I2C_SMBUS_BLOCK_MAX &&
        s[0].bytes[1] == s[0].bytes.size() - 2) {
        if ((functions & I2C_FUNC_SMBUS_BLOCK_PROC_CALL) != 0) {
            return {I2cTransferCall::SmbusBlockProcCall, ""};
        }
        return {I2cTransferCall::None, "\"block process call\" is not among the adapter's " +
                                           FunctionsText(functions) + ": not sent"};
    }
    return {I2cTransferCall::None,
            "a read whose count the slave sends goes through i2c-dev only as \"read block "
            "data\" or \"block process call\": not sent"};
}

}  // namespace

I2cTransferChoice ChooseTransferCall(unsigned long functions, const I2cTransfer& transfer) {
    const auto& segments = transfer.segments;
    const auto none = [](std::string why) {
        return I2cTransferChoice{I2cTransferCall::None, std::move(why)};
    };
    if (segments.empty()) {
        return none("a transfer needs at least one segment: not sent");
    }
    // These checks run before the function bits are looked at, so the refusal of empty reads and
    // the length limit hold for plain I2C adapters as well. The empty-read test comes first, so a
    // read whose count the slave sends must also have a count other than 0.
    for (const I2cSegment& s : segments) {
        if (s.IsRead() && s.count == 0) {
            return none("a read takes at least one byte: not sent");
        }
        if (s.IsRead() && s.countFirst) {
            // Decided ahead of the plain I2C test: even an adapter with I2C_FUNC_I2C needs the
            // matching SMBus block bit for such a read, and is not given I2C_RDWR.
            return BlockCall(functions, transfer);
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
    // From here on the adapter lacks plain I2C. This is the opening shared by the refusals below,
    // each of which completes the sentence.
    const std::string smbus =
        "this adapter can do SMBus calls only (" + FunctionsText(functions) + "), and ";
    if (segments.size() == 1 && !segments[0].IsRead()) {
        // A write with no bytes puts just the address on the bus. ChooseWriteCall gives None for
        // length 0, so this case has to be settled before it is asked.
        if (segments[0].bytes.empty()) {
            if (Has(functions, I2C_FUNC_SMBUS_QUICK)) {
                return {I2cTransferCall::SmbusQuick, {}};
            }
            return none(smbus + "not \"quick write\", which the address alone needs: not sent");
        }
        // The size is passed whole because bytes[0] takes the role of Adr. The message below
        // subtracts 1 to get the data bytes, which cannot wrap since an empty write has already
        // returned.
        if (ChooseWriteCall(functions, segments[0].bytes.size()) != I2cWriteCall::None) {
            return {I2cTransferCall::Write, {}};
        }
        return none(smbus + "none of the SMBus writes " +
                    i2cdev::SmbusNames(segments[0].bytes.size() - 1) + " a write of " +
                    std::to_string(segments[0].bytes.size()) + " bytes needs: not sent");
    }
    const bool registerRead = segments.size() == 2 && !segments[0].IsRead() && segments[1].IsRead();
    const bool plainRead = segments.size() == 1 && segments[0].IsRead();
    if (!registerRead && !plainRead) {
        return none(smbus +
                    "an SMBus call is a single write or a register read (at most one "
                    "register address byte, then a repeated START and the read): this "
                    "transfer needs plain I2C: not sent");
    }
    // The command byte is the only room an SMBus read has for a register address, so a two-byte
    // one is refused, and so is an empty write before the read.
    if (registerRead && segments[0].bytes.size() != 1) {
        return none(smbus + "an SMBus read sends exactly one command byte before it; a " +
                    std::to_string(segments[0].bytes.size()) +
                    "-byte register address needs plain I2C: not sent");
    }
    // In both shapes left at this point the last segment is the read.
    const std::size_t count = segments.back().count;
    const std::vector<I2cTransferCall> candidates = SmbusReadCandidates(registerRead, count);
    // The list is empty in just two cases, a read without a register of other than one byte and a
    // register read of more than 32, and each has its own wording.
    if (candidates.empty()) {
        return none(plainRead ? smbus +
                                    "without a register address an SMBus host reads one byte "
                                    "(\"receive byte\"), not " +
                                    std::to_string(count) + ": not sent"
                              : smbus + "\"read I2C block data\" reads at most " +
                                    std::to_string(I2C_SMBUS_BLOCK_MAX) + " bytes, not " +
                                    std::to_string(count) + "; read in parts: not sent");
    }
    // The first candidate the adapter supports wins. A two-byte register read prefers the block
    // read and falls back to "read word data" when only that bit is set.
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

// Because the mark rests on the name, an adapter listed without it can still be treated as an
// SMBus host once opened, when IsSmbusHostAdapter also sees its function bits.
std::vector<std::string> I2cAdapterListing(LinuxSys& sys, std::string_view classDirectory) {
    std::vector<std::string> lines;
    for (const I2cAdapterInfo& a : ListI2cAdapters(sys, classDirectory)) {
        // Printable is applied because the name comes from the driver and may hold control bytes.
        std::string line = "i2c:" + std::to_string(a.number) + "  " +
                           (a.name.empty() ? std::string("(no name)") : Printable(a.name));
        // By name only: a listing opens no device.
        if (IsSmbusHostName(a.name)) {
            line += "  (SMBus host: 0x50-0x57 need --force)";
        }
        lines.push_back(std::move(line));
    }
    // With no adapters the result is this one hint line, so a caller cannot use an empty list as
    // the sign of none.
    if (lines.empty()) {
        lines.push_back("no I2C adapters (i2c-dev not loaded? modprobe i2c-dev)");
    }
    return lines;
}

}  // namespace pcmd
