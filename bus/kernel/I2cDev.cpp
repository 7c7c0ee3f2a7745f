#include "bus/kernel/I2cDev.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>

#include "bus/Hex.h"
#include "bus/Registers.h"
#include "bus/kernel/I2cDevText.h"
#include "bus/kernel/MonotonicCounter.h"

namespace pcmd {

using i2cdev::AdapterText;
using i2cdev::Address7Text;
using i2cdev::OpenFailure;
using i2cdev::SmbusNames;

namespace {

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

// The pause as the parallel port's adapter makes its delays: asleep until shortly before the
// end, then watching the clock, so that it lasts what it says rather than that and a late
// wake-up (a tenth of a millisecond and more on a busy machine, on every message).
void PauseOnTheClock(std::chrono::milliseconds ms) {
    MonotonicCounter counter;
    std::int64_t now = 0;
    if (!counter.QueryPerformanceCounter(&now)) {
        std::this_thread::sleep_for(ms);
        return;
    }
    const std::int64_t end = now + std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count();
    counter.SleepBefore(end);
    while (counter.QueryPerformanceCounter(&now) && now < end) {
    }
}

// The argument of I2C_SLAVE, which the kernel takes by value.
void* ByValue(unsigned long value) {
    // Widening through uintptr_t makes the integer pointer-sized before the cast. The result
    // carries a number and must not be dereferenced.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

// Errors the kernel or the adapter's driver gives for a call it turns down before the bus: the
// call cannot be carried (its kind or its length), nothing was sent.
bool RefusedBeforeTheBus(int error) {
    return error == EOPNOTSUPP || error == EINVAL || error == EMSGSIZE;
}

// Why a transfer with a hazard is not sent without the user's say-so.
std::string RefusalText(const Hazard& hazard, std::uint8_t address7, bool message,
                        const I2cTransfer& transfer) {
    if (hazard.kind == Hazard::Kind::ReservedAddress) {
        return "reserved 7-bit address " + Address7Text(address7) +
               ": not sent without --force or a confirmation";
    }
    std::string what = "7-bit " + Address7Text(address7) +
                       " may be a memory module's SPD EEPROM on this SMBus host";
    if (!message) {
        what += ", and this transfer writes to it";
        if (transfer.ReadCount() > 0) {
            what +=
                " (without --force only one register address byte and then reads pass "
                "there)";
        }
    }
    return what + ": not sent without --force or a confirmation";
}

}  // namespace

I2cDevBusMaster::I2cDevBusMaster(LinuxSys& sys, int number, std::string name, Pause pause,
                                 std::string classDirectory)
    : sys_(sys),
      number_(number),
      name_(I2cAdapterName(number)),
      adapterName_(std::move(name)),
      pause_(std::move(pause)),
      classDirectory_(std::move(classDirectory)) {
    if (!pause_) {
        pause_ = PauseOnTheClock;
    }
}

I2cDevBusMaster::~I2cDevBusMaster() {
    Close();
}

std::string I2cDevBusMaster::Name() const {
    return name_;
}

void I2cDevBusMaster::Close() {
    // Calling this twice does no harm, because the descriptor is marked closed with -1. The
    // destructor and Open rely on that.
    if (fd_ >= 0) {
        sys_.Close(fd_);
        fd_ = -1;
    }
    // The bits belong to the closed device. Zero makes ChooseWriteCall return None until the next
    // successful Open.
    functions_ = 0;
}

Status I2cDevBusMaster::Open() {
    Close();
    const int fd = sys_.Open(I2cDevicePath(number_), O_RDWR);
    if (fd < 0) {
        return Failure{OpenFailure(sys_, errno, number_, classDirectory_)};
    }
    unsigned long functions = 0;
    if (sys_.Ioctl(fd, I2C_FUNCS, &functions) != 0) {
        const int error = errno;
        sys_.Close(fd);
        return Failure{I2cDevicePath(number_) +
                       ": the adapter does not answer I2C_FUNCS: " + std::strerror(error)};
    }
    fd_ = fd;
    functions_ = functions;
    smbusHost_ = IsSmbusHostAdapter(adapterName_, functions_);
    return Status::Done();
}

CheckResult I2cDevBusMaster::Check() {
    const Status opened = Open();
    const bool ok = opened.ok();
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
            report.check = opened.error();
        }
        observer_(report);
    }
    return result;
}

std::optional<Hazard> I2cDevBusMaster::HazardOf(const I2cMessage& message) const {
    // Until the adapter is open its function bits are unknown: it is guarded as an SMBus host.
    const bool smbusHost = fd_ < 0 || smbusHost_;
    return I2cHazard(static_cast<std::uint8_t>(message.address >> 1), adapterName_, smbusHost);
}

void I2cDevBusMaster::Prepare() {
    // Opened before the message's hazard is asked for, which needs the function bits; a failure
    // is reported by the write that follows.
    if (fd_ < 0) {
        (void)Open();
    }
}

// Sends one message and returns 0, an errno value or kShortTransfer. The device must be open, the
// message must hold at least one byte, and for an SMBus call I2C_SLAVE must already have set the
// address, which is not passed here.
int I2cDevBusMaster::Run(I2cWriteCall call, const I2cMessage& message, int* done) {
    *done = 0;
    const auto address7 = static_cast<std::uint16_t>(message.address >> 1);
    const std::vector<std::uint8_t>& bytes = message.bytes;
    int result = 0;
    if (call == I2cWriteCall::Rdwr) {
        // i2c_msg takes a pointer to writable bytes, so the constant message is copied. The copy
        // has to live until the ioctl returns.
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
        // Adr goes out as the command byte, so the data starts at bytes[1] in each case below.
        transfer.command = bytes[0];
        transfer.data = &data;
        switch (call) {
            case I2cWriteCall::SmbusByte:
                transfer.size = I2C_SMBUS_BYTE;
                // "Send byte" has no data after the command, so the data pointer is null.
                transfer.data = nullptr;
                break;
            case I2cWriteCall::SmbusByteData:
                transfer.size = I2C_SMBUS_BYTE_DATA;
                data.byte = bytes[1];
                break;
            case I2cWriteCall::SmbusWordData:
                transfer.size = I2C_SMBUS_WORD_DATA;
                // The first data byte goes in the low half, because SMBus sends a word low byte
                // first. Data 0x34, 0x12 becomes 0x1234 and leaves as 0x34, 0x12.
                data.word = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
                break;
            default:
                transfer.size = I2C_SMBUS_I2C_BLOCK_DATA;
                // block[0] holds the count and the data follows it. A message of 5 bytes gives a
                // count of 4 in block[0] and data in block[1] to block[4]. SmbusCandidates keeps
                // the count within the 32 bytes a block holds.
                data.block[0] = static_cast<std::uint8_t>(bytes.size() - 1);
                std::copy(bytes.begin() + 1, bytes.end(), data.block + 1);
                break;
        }
        result = sys_.Ioctl(fd_, I2C_SMBUS, &transfer);
    }
    if (result >= 0) {
        *done = 1;
    }
    // errno has to be read before any other call can change it.
    return result < 0 ? errno : 0;
}

void I2cDevBusMaster::Write(const I2cMessage& message, bool force) {
    const I2cTransfer transfer{message.address, {I2cSegment::Write(message.bytes)}};
    if (message.bytes.empty() || message.bytes.size() > kI2cMaxBytes) {
        TransferReport report =
            SkeletonReport(message.address, transfer.segments, ByteOutcome::Unknown);
        report.source = Name();
        report.failure = "a message takes 1 to " + std::to_string(kI2cMaxBytes) +
                         " bytes after the address: not sent";
        report.failureKind = FailureKind::CannotCarry;
        if (observer_) {
            observer_(report);
        }
        return;
    }
    Send(transfer, force, true);
}

Status I2cDevBusMaster::Carries(const I2cTransfer& transfer) const {
    if (!IsOpen()) {
        return Status::Done();
    }
    const I2cTransferChoice choice = ChooseTransferCall(functions_, transfer);
    if (choice.call == I2cTransferCall::None) {
        return Failure{AdapterText(number_, adapterName_) + ": " + choice.why};
    }
    return Status::Done();
}

std::optional<Hazard> I2cDevBusMaster::TransferHazard(const I2cTransfer& transfer) const {
    // Until the adapter is open its function bits are unknown: it is guarded as an SMBus host.
    const bool smbusHost = fd_ < 0 || smbusHost_;
    return I2cTransferHazard(static_cast<std::uint8_t>(transfer.address >> 1), adapterName_,
                             smbusHost, transfer);
}

Status I2cDevBusMaster::Ready(bool slaveNeeded, std::uint8_t address7, std::optional<int>* error) {
    if (fd_ < 0) {
        if (Status opened = Open(); !opened) {
            return opened;
        }
    }
    // The kernel refuses an address a driver holds only through I2C_SLAVE; I2C_RDWR alone would
    // write past the driver.
    if (slaveNeeded && sys_.Ioctl(fd_, I2C_SLAVE, ByValue(address7)) != 0) {
        *error = errno;
        return Failure{*error == EBUSY ? "refused by the kernel: " + std::string(kAddressHeld) +
                                             ": nothing sent"
                                       : "I2C_SLAVE " + Address7Text(address7) + ": " +
                                             std::strerror(**error) + ": nothing sent"};
    }
    return Status::Done();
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
        // The messages on the stack for as many as the kernel takes in one call; a longer
        // transfer still goes to the kernel whole, which gives its error for it.
        std::array<i2c_msg, I2C_RDWR_IOCTL_MAX_MSGS> onStack;
        std::vector<i2c_msg> onHeap;
        if (segments.size() > onStack.size()) {
            onHeap.resize(segments.size());
        }
        const std::span<i2c_msg> msgs =
            onHeap.empty() ? std::span(onStack.data(), segments.size()) : std::span(onHeap);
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
        case I2cTransferCall::SmbusBlockData:
            smbus.size = I2C_SMBUS_BLOCK_DATA;
            smbus.command = segments[0].bytes[0];
            break;
        case I2cTransferCall::SmbusBlockProcCall:
            // The count and the block after the command; the answer comes back in the block.
            smbus.read_write = I2C_SMBUS_WRITE;
            smbus.size = I2C_SMBUS_BLOCK_PROC_CALL;
            smbus.command = segments[0].bytes[0];
            std::copy(segments[0].bytes.begin() + 1, segments[0].bytes.end(), data.block);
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
        case I2cTransferCall::SmbusBlockData:
        case I2cTransferCall::SmbusBlockProcCall:
            if (data.block[0] == 0 || data.block[0] > I2C_SMBUS_BLOCK_MAX) {
                return EPROTO;  // a count the kernel should have refused: nothing is data
            }
            // The count byte as the slave sent it, then its bytes.
            out.assign(data.block, data.block + 1 + data.block[0]);
            break;
        default:
            break;
    }
    return 0;
}

TransferReport I2cDevBusMaster::Transfer(const I2cTransfer& transfer, bool force) {
    return Send(transfer, force, false);
}

TransferReport I2cDevBusMaster::Send(const I2cTransfer& transfer, bool force, bool message) {
    const auto address7 = static_cast<std::uint8_t>(transfer.address >> 1);
    TransferReport report =
        SkeletonReport(transfer.address, transfer.segments, ByteOutcome::Unknown);
    report.source = Name();
    const auto finish = [&](std::optional<std::string> failure,
                            FailureKind kind = FailureKind::Error) {
        report.failure = std::move(failure);
        report.failureKind = kind;
        if (observer_) {
            observer_(report);
        }
        return report;
    };
    if (Status open = Ready(false, address7, &report.systemError); !open) {
        return finish(open.error());
    }
    const I2cTransferChoice choice = ChooseTransferCall(functions_, transfer);
    if (choice.call == I2cTransferCall::None) {
        const std::size_t length =
            transfer.segments.empty() ? 0 : transfer.segments[0].bytes.size();
        return finish(message
                          ? AdapterText(number_, adapterName_) +
                                " can do neither plain I2C nor the SMBus " +
                                SmbusNames(length - 1) + " a message of " + std::to_string(length) +
                                " bytes after the address needs (functions " +
                                HexNumber(static_cast<std::uint32_t>(functions_), 8) + "): not sent"
                          : AdapterText(number_, adapterName_) + ": " + choice.why,
                      FailureKind::CannotCarry);
    }
    // What even --force could not send is said first.
    if (const std::optional<Hazard> hazard = TransferHazard(transfer); hazard && !force) {
        return finish(RefusalText(*hazard, address7, message, transfer), FailureKind::NeedsForce);
    }
    // No driver holds the general call: I2C_RDWR needs no check for it.
    const bool slaveNeeded = choice.call != I2cTransferCall::Rdwr || address7 != kGeneralCall;
    if (Status ready = Ready(slaveNeeded, address7, &report.systemError); !ready) {
        return finish(ready.error());
    }
    std::vector<std::vector<std::uint8_t>> read;
    const auto begin = std::chrono::steady_clock::now();
    const int error = Run(choice.call, transfer, &read);
    // The transfer's own time, as the parallel port's reports give it: without the pause.
    report.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - begin);
    if (transfer.EndsWithWrite()) {
        pause_(kPauseAfterMessage);
    }
    if (error == kShortTransfer) {
        report.attempted = true;
        return finish(message ? "the adapter's driver reported 0 of 1 messages done and no "
                                "error: the message may not have gone out"
                              : "the adapter's driver did not do every segment and reported no "
                                "error: the transfer may not have gone out");
    }
    if (error != 0) {
        // Whether a START went out is known only where the error says a byte was refused; only
        // a call the kernel or the driver turned down before the bus is known unsent.
        report.started = error == ENXIO || error == EREMOTEIO || error == EAGAIN;
        report.attempted = !RefusedBeforeTheBus(error);
        report.systemError = error;
        if (error == ENODEV) {
            // The adapter is gone (unplugged): the next transfer opens it again.
            Close();
        }
        return finish(I2cErrorText(error),
                      report.attempted ? I2cErrorKind(error) : FailureKind::CannotCarry);
    }
    report.attempted = true;
    report.started = true;
    report.stopSent = true;
    const auto settle = [](ByteReport& a, std::vector<ByteReport>& bytes,
                           const std::vector<std::uint8_t>& values) {
        a.outcome = ByteOutcome::Acknowledged;
        const bool reading = IsReadAddress(a);
        bytes.resize(values.size());  // a block read: as many as the slave's count gave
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
    // The one adapter's name, as the listing reads it, without reading every other adapter's.
    const std::string name(TrimmedAttribute(
        sys_.ReadFile(classDirectory_ + "/i2c-" + std::to_string(number) + "/name").value_or("")));
    return std::make_unique<I2cDevBusMaster>(sys_, number, name, pause_, classDirectory_);
}

Result<std::unique_ptr<BusMaster>> I2cDevCatalog::Open(int number) {
    std::unique_ptr<BusMaster> master = Master(number);
    if (Status opened = static_cast<I2cDevBusMaster&>(*master).Open(); !opened) {
        return Failure{opened.error()};
    }
    return master;
}

Result<std::unique_ptr<BusMaster>> OpenI2cBusMaster(LinuxSys& sys, int number) {
    I2cDevCatalog catalog(sys);
    return catalog.Open(number);
}

}  // namespace pcmd
