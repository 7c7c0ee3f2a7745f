// The i2c-dev bus master over a scripted fake of the system calls: which call each adapter's
// function bits lead to, with its exact arguments; each errno's outcome; the safety rules; the
// adapter listing from sysfs trees made by the test.
#include "bus/kernel/I2cDev.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus/TransferReport.h"
#include "bus/linux/RealLinuxSys.h"

namespace pcmd::test {
namespace {

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Writes pairs of digits with single spaces between them and none at the ends, so 0x10, 0x11 gives
// "10 11" and a count of 0 gives an empty string. The expected call lines in the tables rely on
// exactly this spacing.
std::string Bytes(const std::uint8_t* data, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        text += (i == 0 ? "" : " ") + std::string(hex);
    }
    return text;
}

// Names the SMBus transaction for the log. A type without a name here becomes "other", which
// matches no expected line, so an unplanned transaction fails the test instead of passing
// unnoticed.
const char* SmbusSizeName(std::uint32_t size) {
    switch (size) {
        case I2C_SMBUS_BYTE:
            return "BYTE";
        case I2C_SMBUS_BYTE_DATA:
            return "BYTE_DATA";
        case I2C_SMBUS_WORD_DATA:
            return "WORD_DATA";
        case I2C_SMBUS_I2C_BLOCK_DATA:
            return "I2C_BLOCK_DATA";
        default:
            return "other";
    }
}

// An i2c-dev device as the kernel shows it, answering from a script; every call is one line
// of text with the arguments the kernel would read.
class FakeI2cSys final : public LinuxSys {
  public:
    // Given for each successful open, so a reopened device has the same number as before; the open
    // and close lines in the log are what tell the two apart.
    static constexpr int kFd = 9;

    std::vector<std::string> calls;
    std::map<std::string, int> openErrors;   // by path
    std::map<std::string, int> ioctlErrors;  // by request name, every time
    std::deque<int> transferErrors;          // one per I2C_RDWR / I2C_SMBUS; 0 = success
    std::optional<int> rdwrDone;             // messages I2C_RDWR says it did; all by default
    // By default the adapter offers both plain I2C and the SMBus transactions. A test for another
    // adapter sets this before the master's first open, because the bits are asked for then and
    // not again for each message.
    unsigned long functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<std::string>> directories;

    // Port access has no part in an I2C transfer, so these and the plain Read and Write below
    // exist to satisfy the interface. They leave no log line. Ioperm, Read and Write fail, so a
    // master that came to depend on them would see an error.
    int Ioperm(unsigned long, unsigned long, int) override { return Fail(ENOSYS); }
    std::uint8_t Inb(std::uint16_t) override { return 0xFF; }
    void Outb(std::uint8_t, std::uint16_t) override {}

    int Open(const std::string& path, int flags) override {
        calls.push_back("open " + path + ((flags & O_ACCMODE) == O_RDWR ? " O_RDWR" : " other"));
        if (const auto it = openErrors.find(path); it != openErrors.end()) {
            return Fail(it->second);
        }
        return kFd;
    }

    // Works in a fixed order: the log line is built from the arguments, then a lasting error by
    // request name is looked up, then the next transfer result is taken, and last the answer is
    // given. A failing request is therefore still logged with its full arguments, and one that
    // fails by name uses up no entry of transferErrors.
    int Ioctl(int fd, unsigned long request, void* argument) override {
        std::string line = fd == kFd ? "" : "bad-fd ";
        std::string name;
        switch (request) {
            case I2C_FUNCS:
                name = "I2C_FUNCS";
                line += name;
                break;
            case I2C_SLAVE:
                name = "I2C_SLAVE";
                // I2C_SLAVE takes the 7-bit address as the argument's own value, not through a
                // pointer, so it is converted to a number here; dereferencing it would read from
                // address 0x50 or the like.
                line += name + " " +
                        Hex(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument)));
                break;
            // Recognised by name so that a test can search the log for FORCE and prove that the
            // master did not take an address away from a kernel driver.
            case I2C_SLAVE_FORCE:
                name = "I2C_SLAVE_FORCE";
                line += name;
                break;
            case I2C_RDWR: {
                name = "I2C_RDWR";
                const auto* data = static_cast<const i2c_rdwr_ioctl_data*>(argument);
                line += name + " nmsgs " + std::to_string(data->nmsgs);
                // The buffers belong to the caller and are valid during the call, so their bytes
                // are copied into text now. A read would carry I2C_M_RD, which is bit 0 of the
                // flags, so "flags 0x00" in an expected line proves a write to a 7-bit address.
                // The fake puts nothing into read buffers.
                for (std::uint32_t i = 0; i < data->nmsgs; ++i) {
                    const i2c_msg& m = data->msgs[i];
                    line += ": addr " + Hex(m.addr) + " flags " + Hex(m.flags) + " len " +
                            std::to_string(m.len) + " buf " + Bytes(m.buf, m.len);
                }
                break;
            }
            case I2C_SMBUS: {
                name = "I2C_SMBUS";
                const auto* data = static_cast<const i2c_smbus_ioctl_data*>(argument);
                line += name + (data->read_write == I2C_SMBUS_WRITE ? " write" : " read") +
                        " command " + Hex(data->command) + " " + SmbusSizeName(data->size);
                // The data is a union, and the size says which member holds the value, so just
                // that member is read. Sending a single byte has no data at all: the byte travels
                // in the command field and the pointer is null, which has to be tested before the
                // rest.
                if (data->data == nullptr) {
                    line += " no data";
                } else if (data->size == I2C_SMBUS_BYTE_DATA) {
                    line += " byte " + Hex(data->data->byte);
                } else if (data->size == I2C_SMBUS_WORD_DATA) {
                    // Holds the six characters of a value such as 0x1211 and the terminator. The
                    // word is shown as a number and not as bytes, which makes the byte order
                    // chosen by the master visible.
                    char word[8];
                    std::snprintf(word, sizeof word, "0x%04X", data->data->word);
                    line += std::string(" word ") + word;
                } else if (data->size == I2C_SMBUS_I2C_BLOCK_DATA) {
                    // The first element of a block is its length and the data starts at the
                    // second: a length of 2 followed by 0x11 and 0x12 is logged as "block 2: 11
                    // 12".
                    line += " block " + std::to_string(data->data->block[0]) + ": " +
                            Bytes(data->data->block + 1, data->data->block[0]);
                }
                break;
            }
            default:
                name = "request-" + std::to_string(request);
                line += name;
                break;
        }
        calls.push_back(line);
        if (const auto it = ioctlErrors.find(name); it != ioctlErrors.end()) {
            return Fail(it->second);
        }
        if (request == I2C_FUNCS) {
            *static_cast<unsigned long*>(argument) = functions;
        }
        // One entry is used for each transfer, and 0 is an entry too. With {ENODEV, 0} the first
        // transfer fails and the second succeeds; once the queue is empty, transfers succeed.
        // Opening and addressing the device use no entry, so the queue lines up with the messages
        // sent.
        if ((request == I2C_RDWR || request == I2C_SMBUS) && !transferErrors.empty()) {
            const int error = transferErrors.front();
            transferErrors.pop_front();
            if (error != 0) {
                return Fail(error);
            }
        }
        // A combined transfer reports a count on success, unlike I2C_SMBUS, which gives 0 below.
        // Setting rdwrDone to 0 therefore makes a call that returns no error and yet did nothing,
        // a case the master has to notice by comparing counts.
        if (request == I2C_RDWR) {
            // The kernel gives the number of messages it did.
            return rdwrDone.value_or(
                static_cast<int>(static_cast<const i2c_rdwr_ioctl_data*>(argument)->nmsgs));
        }
        return 0;
    }

    ssize_t Read(int, void*, std::size_t) override { return Fail(EINVAL); }
    ssize_t Write(int, const void*, std::size_t) override { return Fail(EINVAL); }
    int Close(int fd) override {
        calls.push_back(fd == kFd ? "close" : "close bad-fd");
        return 0;
    }
    int ClearCapabilities() override { return 0; }
    int SetNoNewPrivileges() override { return 0; }
    bool RootOrInGroup(const std::string&) override { return false; }

    std::optional<std::string> ReadFile(const std::string& path) override {
        const auto it = files.find(path);
        // A name file that was not registered gives nullopt, which is not the same answer as an
        // empty name.
        return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::vector<std::string> ListDirectory(const std::string& path) override {
        const auto it = directories.find(path);
        return it == directories.end() ? std::vector<std::string>{} : it->second;
    }

    // Makes the adapter visible in the listing without touching how Open behaves, so a test can
    // have an adapter listed whose device file is absent. The name ends in a newline, as a sysfs
    // attribute does, and the listing has to drop it before the name is compared or shown.
    void AddAdapter(int number, const std::string& name) {
        const std::string entry = "i2c-" + std::to_string(number);
        directories["/sys/class/i2c-dev"].push_back(entry);
        files["/sys/class/i2c-dev/" + entry + "/name"] = name + "\n";
    }

  private:
    static int Fail(int error) {
        errno = error;
        return -1;
    }
};

// A master on adapter 1 of the fake, its reports and pauses recorded.
struct Rig {
    // The callbacks capture this Rig's address, so a Rig must stay where it was built and is not
    // to be copied or moved. Building it opens nothing: a test can still change the fake's
    // function bits and errors before its first message.
    explicit Rig(std::string name = "i2c-tiny-usb at bus 001 device 005")
        : master(sys, 1, std::move(name),
                 [this](std::chrono::milliseconds ms) { pauses.push_back(ms.count()); }) {
        master.SetObserver([this](const BusReport& r) { reports.push_back(r); });
    }

    // The calls after opening (open, I2C_FUNCS) and the one report of a single Write.
    std::vector<std::string> Write(const I2cMessage& message, bool force = false) {
        master.Write(message, force);
        std::vector<std::string> after;
        for (const std::string& c : sys.calls) {
            // The log is not cleared here, so a second message on the same Rig also returns the
            // lines of the first unless the test clears sys.calls in between. Just the opening
            // lines are dropped; a close stays and would break the comparison, which is wanted.
            if (!c.starts_with("open") && c != "I2C_FUNCS") {
                after.push_back(c);
            }
        }
        return after;
    }
    // Valid after a message has been written. With no report at all there is no last element, and
    // if the last one came from Check, std::get throws because the variant holds a
    // DetectionReport.
    const TransferReport& Report() const { return std::get<TransferReport>(reports.back()); }

    // Members are built in this order and destroyed in reverse, so the fake and both record lists
    // exist before the master that uses them and outlast it. Moving master further up would hand
    // it objects not yet constructed.
    FakeI2cSys sys;
    std::vector<long> pauses;
    std::vector<BusReport> reports;
    I2cDevBusMaster master;
};

// The address is in the 8-bit form with the direction in bit 0, so 0x40 reaches the kernel as
// 0x20. The bytes count up from 0x10: three of them are 10 11 12. Since no two are alike in these
// short messages, a swapped, lost or repeated byte shows in the log.
I2cMessage Message(std::uint8_t address, std::size_t bytes) {
    I2cMessage m{address, {}};
    for (std::size_t i = 0; i < bytes; ++i) {
        m.bytes.push_back(static_cast<std::uint8_t>(0x10 + i));
    }
    return m;
}

// One adapter and one message length with the calls they must lead to. An empty list of calls
// means that the adapter cannot carry the message and that the write must fail with nothing sent.
struct CallCase {
    const char* name;
    unsigned long functions;
    std::size_t bytes;               // after the address: Adr and the data bytes
    std::vector<std::string> calls;  // after open and I2C_FUNCS
};

// GoogleTest finds this through the namespace of the type and prints the case's name in a failure,
// in place of a dump of the object's bytes. The same holds for the other PrintTo functions below.
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteCallTest : public ::testing::TestWithParam<CallCase> {};

// Runs one message through a fresh master and compares the whole list of calls, so an extra call
// is an error just as a wrong one is. The report has to agree with the calls: a failure exactly
// when nothing was sent.
TEST_P(WriteCallTest, FunctionBitsChooseTheCall) {
    const CallCase& c = GetParam();
    Rig rig;
    rig.sys.functions = c.functions;
    // Dev 40: outside the memory modules' range, where an SMBus host needs no --force.
    EXPECT_EQ(rig.Write(Message(0x40, c.bytes)), c.calls);
    const bool sent = !c.calls.empty();
    EXPECT_EQ(rig.Report().failure.has_value(), !sent);
    if (!sent) {
        EXPECT_NE(rig.Report().failure->find("can do neither plain I2C nor the SMBus"),
                  std::string::npos)
            << *rig.Report().failure;
        // The pause follows a transfer that was tried. Here none was, so waiting would be time
        // lost.
        EXPECT_TRUE(rig.pauses.empty());
    }
}

// This set has the SMBus writes of a byte, a word and a block, but not the I2C_FUNC_I2C bit that
// raw messages need.
constexpr unsigned long kSmbusOnly = I2C_FUNC_SMBUS_EMUL;  // an SMBus host: no plain I2C

// The rows fix an order of preference. Plain I2C wins where it is offered. Without it, the first
// byte becomes the SMBus command and the rest the data: one byte goes as byte data, or as a block
// of 1 if that is missing; two go as a block even where word writes exist. A word is the fallback,
// and as SMBus sends its low byte first, 0x11 then 0x12 must be packed as 0x1211. A message is not
// split or shortened to fit: with byte data alone, two data bytes are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteCallTest,
    ::testing::Values(
        CallCase{"PlainI2c",
                 I2C_FUNC_I2C,
                 3,
                 {"I2C_SLAVE 0x20", "I2C_RDWR nmsgs 1: addr 0x20 flags 0x00 len 3 buf 10 11 12"}},
        CallCase{"PlainI2cIsPreferredOverSmbus",
                 I2C_FUNC_I2C | kSmbusOnly,
                 2,
                 {"I2C_SLAVE 0x20", "I2C_RDWR nmsgs 1: addr 0x20 flags 0x00 len 2 buf 10 11"}},
        CallCase{"AdrAloneIsSendByte",
                 I2C_FUNC_SMBUS_WRITE_BYTE,
                 1,
                 {"I2C_SLAVE 0x20", "I2C_SMBUS write command 0x10 BYTE no data"}},
        CallCase{"OneDataByteIsWriteByteData",
                 kSmbusOnly,
                 2,
                 {"I2C_SLAVE 0x20", "I2C_SMBUS write command 0x10 BYTE_DATA byte 0x11"}},
        CallCase{"OneDataByteAsABlockWithoutByteData",
                 I2C_FUNC_SMBUS_WRITE_I2C_BLOCK,
                 2,
                 {"I2C_SLAVE 0x20", "I2C_SMBUS write command 0x10 I2C_BLOCK_DATA block 1: 11"}},
        CallCase{"TwoDataBytesAsABlock",
                 kSmbusOnly,
                 3,
                 {"I2C_SLAVE 0x20", "I2C_SMBUS write command 0x10 I2C_BLOCK_DATA block 2: 11 12"}},
        CallCase{"TwoDataBytesAsAWordLowByteFirst",
                 I2C_FUNC_SMBUS_WRITE_WORD_DATA,
                 3,
                 {"I2C_SLAVE 0x20", "I2C_SMBUS write command 0x10 WORD_DATA word 0x1211"}},
        CallCase{"FourteenDataBytesAsABlock",
                 kSmbusOnly,
                 15,
                 {"I2C_SLAVE 0x20",
                  "I2C_SMBUS write command 0x10 I2C_BLOCK_DATA block 14: 11 "
                  "12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E"}},
        CallCase{"ByteDataOnlyCannotCarryTwoDataBytes", I2C_FUNC_SMBUS_WRITE_BYTE_DATA, 3, {}},
        CallCase{"SendByteOnlyCannotCarryData", I2C_FUNC_SMBUS_WRITE_BYTE, 2, {}},
        CallCase{"ReadsOnlyAreNoUse",
                 I2C_FUNC_SMBUS_READ_BYTE | I2C_FUNC_SMBUS_READ_BYTE_DATA |
                     I2C_FUNC_SMBUS_READ_I2C_BLOCK,
                 2,
                 {}},
        CallCase{"NoFunctionsAtAll", 0, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends the shortest and the longest message through one master, so that the first shows the
// opening and the second shows that the open device is used again.
TEST(I2cDevTest, ExactArgumentsOfAOneByteAndAFifteenByteMessage) {
    Rig rig;
    // Dev A1: the 7-bit address is 0x50 and the direction a write, whatever bit 0 said.
    EXPECT_EQ(rig.Write({0xA1, {0x10}}),
              (std::vector<std::string>{"I2C_SLAVE 0x50",
                                        "I2C_RDWR nmsgs 1: addr 0x50 flags 0x00 len 1 buf 10"}));
    // Opened once, read-write, and asked for its functions once; kept open for the next.
    EXPECT_EQ(rig.sys.calls.front(), "open /dev/i2c-1 O_RDWR");
    EXPECT_EQ(rig.sys.calls[1], "I2C_FUNCS");
    // Clearing the log lets the next comparison see the second message by itself and lets the raw
    // count below mean something.
    rig.sys.calls.clear();
    I2cMessage longest{
        0x40,
        {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0xFF}};
    EXPECT_EQ(rig.Write(longest),
              (std::vector<std::string>{"I2C_SLAVE 0x20",
                                        "I2C_RDWR nmsgs 1: addr 0x20 flags 0x00 len 15 buf 00 "
                                        "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D FF"}));
    // Write leaves opening lines out of what it returns, so the unfiltered log is counted: two
    // entries are the address and the transfer, with no second open or I2C_FUNCS hidden between
    // them.
    EXPECT_EQ(rig.sys.calls.size(), 2u);
    const TransferReport& r = rig.Report();
    EXPECT_EQ(r.source, "i2c-1");
    // The report keeps the 8-bit address the caller gave, 0x40, although the kernel was given
    // 0x20. As the transfer succeeded as a whole, the address and the data bytes all count as
    // acknowledged.
    EXPECT_EQ(r.address, (ByteReport{0x40, ByteOutcome::Acknowledged, 0}));
    ASSERT_EQ(r.bytes.size(), 15u);
    EXPECT_EQ(r.bytes[14], (ByteReport{0xFF, ByteOutcome::Acknowledged, 0}));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.stopSent);
    EXPECT_EQ(r.failure, std::nullopt);
    EXPECT_EQ(r.code, std::nullopt);
    // One pause of 20 ms after each of the two messages, recorded by the callback instead of being
    // waited for.
    EXPECT_EQ(rig.pauses, (std::vector<long>{20, 20}));
}

// One way for a message to fail and all that its report must then say. The last two fields have
// defaults that suit a plain error, so a row names them only when the failure is of another kind
// or is known to have stayed off the bus.
struct ErrorCase {
    const char* name;
    std::string failingCall;  // "I2C_SLAVE", "short" (I2C_RDWR did no message), or the transfer
    int error;
    std::string failure;
    bool started;
    // False when the kernel already refused the address, so that the log ends with I2C_SLAVE and
    // no transfer follows.
    bool transferTried;
    FailureKind kind = FailureKind::Error;
    bool unsent = false;  // the call was turned down before the bus: nothing sent
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorOutcomeTest : public ::testing::TestWithParam<ErrorCase> {};

// Sends a two-byte message to 0x50 with one fault planted, then checks the text, the kind and what
// is known about the bus. The expected text is compared in full, so rewording a message in the
// master means changing its row.
TEST_P(ErrorOutcomeTest, EachErrnoHasItsOutcome) {
    const ErrorCase& c = GetParam();
    Rig rig;
    // The fault goes where the real one would arise: a refused address in the lasting errors, a
    // short count in rdwrDone, and the others in the queue of transfer results. For "short" the
    // errno in the row is not used, because that call returns without an error.
    if (c.failingCall == "I2C_SLAVE") {
        rig.sys.ioctlErrors["I2C_SLAVE"] = c.error;
    } else if (c.failingCall == "short") {
        rig.sys.rdwrDone = 0;
    } else {
        rig.sys.transferErrors.push_back(c.error);
    }
    const std::vector<std::string> calls = rig.Write({0xA0, {0x10, 0x55}});
    // Two calls are I2C_SLAVE and I2C_RDWR; one means that it stopped after I2C_SLAVE.
    EXPECT_EQ(calls.size(), c.transferTried ? 2u : 1u);
    const TransferReport& r = rig.Report();
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.failureKind, c.kind);
    // In the table this is true for ENXIO, EREMOTEIO and EAGAIN: a missing acknowledge or a lost
    // arbitration can happen only once a transfer has begun. The remaining errors do not prove a
    // start, so the report must not claim one.
    EXPECT_EQ(r.started, c.started);
    EXPECT_FALSE(r.stopSent);
    // The kernel tells the whole message's outcome only: no byte is marked.
    EXPECT_EQ(r.address.outcome, ByteOutcome::Unknown);
    for (const ByteReport& b : r.bytes) {
        EXPECT_EQ(b.outcome, ByteOutcome::Unknown);
    }
    // A failed transfer is followed by the pause as a good one is, since it may have reached the
    // device. A refused address is not.
    EXPECT_EQ(rig.pauses.size(), c.transferTried ? 1u : 0u);
    // Only a refusal before the bus is "not sent": a scan drops a method, a dump reads shorter,
    // on that alone. A time-out or an I/O error may have reached the bus.
    EXPECT_EQ(RefusedUnsent(r), !c.transferTried || c.unsent);
}

const std::string kNote = " (i2c-dev cannot tell which byte was refused)";
constexpr FailureKind kNotAcknowledged = FailureKind::NotAcknowledged;

// Only a missing acknowledge is a refusal; every other errno says what failed instead.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorOutcomeTest,
    ::testing::Values(
        ErrorCase{"Enxio", "transfer", ENXIO, "no acknowledge" + kNote, true, true,
                  kNotAcknowledged},
        ErrorCase{"Eremoteio", "transfer", EREMOTEIO, "no acknowledge" + kNote, true, true,
                  kNotAcknowledged},
        ErrorCase{"Eagain", "transfer", EAGAIN,
                  "arbitration lost: another master took the bus (i2c-dev cannot tell at which "
                  "byte)",
                  true, true},
        ErrorCase{"Etimedout", "transfer", ETIMEDOUT,
                  "time-out: the adapter gave up on the transfer (a slave holding the clock low, "
                  "or a stuck bus)",
                  false, true},
        // From the transfer EBUSY is the SMBus host's busy bus, not an address a driver holds.
        ErrorCase{"EbusyOfTheTransfer", "transfer", EBUSY,
                  "bus busy: the adapter found the bus in use for too long", false, true},
        ErrorCase{"Eio", "transfer", EIO,
                  "I/O error: the adapter's driver reported a failure on the bus", false, true},
        ErrorCase{"Eproto", "transfer", EPROTO,
                  "protocol error: a slave answered outside the protocol", false, true},
        ErrorCase{"AnyOtherIsItsText", "transfer", ENOMEM, std::strerror(ENOMEM), false, true},
        ErrorCase{"EopnotsuppIsRefusedUnsent", "transfer", EOPNOTSUPP,
                  "the adapter cannot do this transfer", false, true, FailureKind::CannotCarry,
                  true},
        ErrorCase{"EmsgsizeIsRefusedUnsent", "transfer", EMSGSIZE,
                  "the message is too long for the adapter", false, true, FailureKind::CannotCarry,
                  true},
        // I2C_RDWR without an error that did fewer messages than it was given.
        ErrorCase{"NoMessageDone", "short", 0,
                  "the adapter's driver reported 0 of 1 messages done and no error: the message "
                  "may not have gone out",
                  false, true},
        ErrorCase{"AddressHeldByADriver", "I2C_SLAVE", EBUSY,
                  "refused by the kernel: address in use by a kernel driver: nothing sent", false,
                  false},
        ErrorCase{"AddressRefusedByTheKernel", "I2C_SLAVE", EINVAL,
                  "I2C_SLAVE 0x50: " + std::string(std::strerror(EINVAL)) + ": nothing sent", false,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// ENODEV means that the open descriptor is of no more use. The master must close it at once and
// open the device anew for the next message, so an adapter plugged in again works without a
// restart.
TEST(I2cDevTest, AGoneAdapterIsOpenedAgainForTheNextMessage) {
    Rig rig;
    rig.sys.transferErrors = {ENODEV, 0};
    rig.master.Write({0xA0, {0x10}}, false);
    EXPECT_EQ(rig.Report().failure, "the adapter is gone (unplugged, or its driver unloaded)");
    EXPECT_EQ(rig.Report().failureKind, FailureKind::Error);
    rig.master.Write({0xA0, {0x10}}, false);
    // The raw log is compared here because Rig::Write would filter out the second open, the very
    // thing to be shown. The close stands between the two messages, so the old descriptor is given
    // up before a new one is asked for.
    EXPECT_EQ(rig.sys.calls, (std::vector<std::string>{
                                 "open /dev/i2c-1 O_RDWR", "I2C_FUNCS", "I2C_SLAVE 0x50",
                                 "I2C_RDWR nmsgs 1: addr 0x50 flags 0x00 len 1 buf 10", "close",
                                 "open /dev/i2c-1 O_RDWR", "I2C_FUNCS", "I2C_SLAVE 0x50",
                                 "I2C_RDWR nmsgs 1: addr 0x50 flags 0x00 len 1 buf 10"}));
    EXPECT_EQ(rig.Report().failure, std::nullopt);
}

// One adapter and address with the hazard expected for a write there. An absent hazard means that
// the message goes out without being forced.
struct SafetyCase {
    const char* name;
    std::string adapter;
    std::uint8_t dev;
    std::optional<Hazard::Kind> hazard;
    // Also what must be sent unforced when there is no hazard, because forcing changes whether a
    // message is sent and not how.
    std::vector<std::string> forcedCalls;  // what --force lets through
    unsigned long functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
};

void PrintTo(const SafetyCase& c, std::ostream* os) {
    *os << c.name;
}

class SafetyTest : public ::testing::TestWithParam<SafetyCase> {};

// Sends the same message twice, first unforced and then forced. A row with a hazard must see the
// first refused with its reason and the second sent; a row without one must see the same calls
// both times.
TEST_P(SafetyTest, RefusedUnlessForced) {
    const SafetyCase& c = GetParam();
    Rig rig(c.adapter);
    rig.sys.functions = c.functions;
    const I2cMessage message{c.dev, {0x00, 0x12}};
    // Before the adapter is open its function bits are unknown: the SPD range is guarded.
    EXPECT_TRUE(rig.master.HazardOf({0xA0, {0x00, 0x12}}));
    // As Send does before asking for the hazard: the adapter is opened and its bits read.
    rig.master.Prepare();
    EXPECT_EQ(rig.sys.calls, (std::vector<std::string>{"open /dev/i2c-1 O_RDWR", "I2C_FUNCS"}));
    const std::optional<Hazard> hazard = rig.master.HazardOf(message);
    EXPECT_EQ(hazard.has_value(), c.hazard.has_value());
    if (hazard && c.hazard) {
        EXPECT_EQ(hazard->kind, *c.hazard);
    }

    const std::vector<std::string> unforced = rig.Write(message, false);
    if (c.hazard) {
        // Refused before any address or message reaches the adapter.
        EXPECT_TRUE(unforced.empty());
        // The two entries are the open and I2C_FUNCS from Prepare. The raw count is checked as
        // well because the filtered list would not show a needless reopening.
        EXPECT_EQ(rig.sys.calls.size(), 2u);
        ASSERT_TRUE(rig.Report().failure);
        EXPECT_NE(rig.Report().failure->find("not sent without --force or a confirmation"),
                  std::string::npos);
        EXPECT_FALSE(rig.Report().started);
        EXPECT_TRUE(rig.pauses.empty());
    } else {
        EXPECT_EQ(unforced, c.forcedCalls);
    }
    // Without this the forced write would also return the lines left by an unforced one that went
    // through.
    rig.sys.calls.clear();
    EXPECT_EQ(rig.Write(message, true), c.forcedCalls);
    EXPECT_EQ(rig.Report().failure, std::nullopt);
    // Forcing overrides this program's own refusal and nothing more. I2C_SLAVE_FORCE would also
    // push past a kernel driver that holds the address, which could upset that driver, so it must
    // not appear.
    for (const std::string& call : rig.sys.calls) {
        EXPECT_EQ(call.find("FORCE"), std::string::npos) << call;
    }
}

// The word SMBus in this name is what marks the adapter as a host whose 0x50 to 0x57 may be memory
// modules.
const std::string kI801 = "SMBus I801 adapter at efa0";

struct SpdTransferCase {
    const char* name;
    I2cTransfer transfer;  // at Dev A0 (7-bit 0x50)
    bool hazard;
};

void PrintTo(const SpdTransferCase& c, std::ostream* os) {
    *os << c.name;
}

class SpdTransferTest : public ::testing::TestWithParam<SpdTransferCase> {};

// At 0x50..0x57 on an SMBus host only reads pass unforced, after at most one register address
// byte: every other write reaches the EEPROM's cells.
TEST_P(SpdTransferTest, OnlyOnePointerByteBeforeAReadPasses) {
    const SpdTransferCase& c = GetParam();
    // The address is passed in its 7-bit form, 0x50, next to a transfer that holds the 8-bit form
    // 0xA0. The two describe one device and have to agree.
    const std::optional<Hazard> hazard = I2cTransferHazard(0x50, kI801, true, c.transfer);
    EXPECT_EQ(hazard.has_value(), c.hazard);
    if (hazard) {
        EXPECT_EQ(hazard->kind, Hazard::Kind::MemoryEeprom);
    }
    // Away from the EEPROMs' addresses nothing of this is a hazard.
    I2cTransfer elsewhere = c.transfer;
    // 0xB0 is 0x58 shifted left by one, the first address past the guarded range. The same
    // segments have to pass there, which shows that the refusal comes from the address and the
    // shape together.
    elsewhere.address = 0xB0;
    EXPECT_FALSE(I2cTransferHazard(0x58, kI801, true, elsewhere));
    // Refused unsent through the master too, saying why.
    Rig rig(kI801);
    // Opening beforehand and clearing the log leaves it empty, so an empty log after a refused
    // transfer proves that not even the address was set.
    rig.master.Prepare();
    rig.sys.calls.clear();
    const TransferReport report = rig.master.Transfer(c.transfer, false);
    if (c.hazard) {
        EXPECT_TRUE(rig.sys.calls.empty());
        ASSERT_TRUE(report.failure);
        // This kind tells a caller that the transfer can be repeated with force, unlike an error
        // of the adapter.
        EXPECT_EQ(report.failureKind, FailureKind::NeedsForce);
        EXPECT_NE(report.failure->find("SPD EEPROM"), std::string::npos) << *report.failure;
    } else {
        // The text is streamed only if the check fails, and then the failure has a value, so an
        // empty optional is not dereferenced on the good path.
        EXPECT_FALSE(report.failure) << *report.failure;
    }
}

using Seg = I2cSegment;

// The limit comes from how a small EEPROM takes a write: the first byte sets the cell pointer and
// any further byte is stored. Writing 0x10 and then reading gives the contents of cell 0x10 and
// changes nothing, whereas 0x10, 0x55 puts 0x55 into that cell before the read. Two bytes meant as
// a wide pointer look just the same on the wire, so they are refused too. Also refused are a write
// after the read, a second write, a write with no read behind it and a write of no bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, SpdTransferTest,
    ::testing::Values(
        SpdTransferCase{"PointerThenRead", {0xA0, {Seg::Write({0x10}), Seg::Read(1)}}, false},
        SpdTransferCase{"PointerThenLongRead", {0xA0, {Seg::Write({0x10}), Seg::Read(256)}}, false},
        SpdTransferCase{"ReadAlone", {0xA0, {Seg::Read(2)}}, false},
        SpdTransferCase{
            "TwoReads", {0xA0, {Seg::Write({0x10}), Seg::Read(1), Seg::Read(1)}}, false},
        SpdTransferCase{
            "DataByteBeforeARead", {0xA0, {Seg::Write({0x10, 0x55}), Seg::Read(1)}}, true},
        SpdTransferCase{"DataBytesBeforeARead",
                        {0xA0, {Seg::Write({0x10, 0x55, 0x66, 0x77, 0x88}), Seg::Read(1)}},
                        true},
        SpdTransferCase{"TwoPointerBytes", {0xA0, {Seg::Write({0x10, 0x11}), Seg::Read(1)}}, true},
        SpdTransferCase{"WriteAfterTheRead",
                        {0xA0, {Seg::Write({0x10}), Seg::Read(1), Seg::Write({0x55})}},
                        true},
        SpdTransferCase{"TwoWritesBeforeARead",
                        {0xA0, {Seg::Write({0x10}), Seg::Write({0x11}), Seg::Read(1)}},
                        true},
        SpdTransferCase{"PointerAloneWithItsStop", {0xA0, {Seg::Write({0x10})}}, true},
        SpdTransferCase{"QuickWrite", {0xA0, {Seg::Write({})}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The calls for the message SafetyTest sends, whose bytes are 0x00 and 0x12; a change to that
// message has to be made here too. It covers plain I2C, so rows for an adapter without it spell
// out their SMBus calls.
std::vector<std::string> Sent(unsigned address7) {
    const std::string a = Hex(address7);
    return {"I2C_SLAVE " + a, "I2C_RDWR nmsgs 1: addr " + a + " flags 0x00 len 2 buf 00 12"};
}

// Addresses are in 8-bit form and are halved to find the range. 0xAF drops its read bit and
// becomes 0x57, still guarded, while 0x9E gives 0x4F and 0xB0 gives 0x58, just outside. Likewise
// 0x0E and 0xF0 are the reserved neighbours 0x07 and 0x78 of the ordinary range 0x08 to 0x77.
// Reserved addresses need force on a USB adapter as well, but the EEPROM range depends on the
// adapter: by its name, by a name that is empty, or by function bits without plain I2C.
INSTANTIATE_TEST_SUITE_P(
    Table, SafetyTest,
    ::testing::Values(
        SafetyCase{"SpdOnAnSmbusHost", kI801, 0xA0, Hazard::Kind::MemoryEeprom, Sent(0x50)},
        SafetyCase{"SpdLastAddressWithTheReadBit", kI801, 0xAF, Hazard::Kind::MemoryEeprom,
                   Sent(0x57)},
        SafetyCase{"AboveSpdOnAnSmbusHost", kI801, 0xB0, std::nullopt, Sent(0x58)},
        SafetyCase{"BelowSpdOnAnSmbusHost", kI801, 0x9E, std::nullopt, Sent(0x4F)},
        SafetyCase{"SpdOnPiix4", "SMBus PIIX4 adapter port 0 at 0b00", 0xA4,
                   Hazard::Kind::MemoryEeprom, Sent(0x52)},
        SafetyCase{"EdidOnAGraphicsDdc", "i915 gmbus dpb", 0xA0, Hazard::Kind::MemoryEeprom,
                   Sent(0x50)},
        SafetyCase{"EdidOnADisplayPortAux", "AUX A/DDI A/PHY A", 0xA0, Hazard::Kind::MemoryEeprom,
                   Sent(0x50)},
        SafetyCase{"SpdAddressOnAUsbAdapter", "i2c-tiny-usb at bus 001 device 005", 0xA0,
                   std::nullopt, Sent(0x50)},
        // "SMBus" anywhere in the name: the SiS96x driver puts it second.
        SafetyCase{"SpdOnSis96x", "SiS96x SMBus adapter at 0x0c00", 0xA0,
                   Hazard::Kind::MemoryEeprom, Sent(0x50)},
        SafetyCase{"SpdLastAddressOnSis96x", "SiS96x SMBus adapter at 0x0c00", 0xAE,
                   Hazard::Kind::MemoryEeprom, Sent(0x57)},
        SafetyCase{"SpdAddressOnAUsbSmbusBridge", "CP2112 SMBus Bridge on hidraw0", 0xA0,
                   Hazard::Kind::MemoryEeprom, Sent(0x50)},
        SafetyCase{"SmbusInLowerCase", "nforce2 smbus adapter", 0xA2, Hazard::Kind::MemoryEeprom,
                   Sent(0x51)},
        // A name that could not be read is listed empty.
        SafetyCase{"SpdOnAnAdapterWhoseNameCannotBeRead", "", 0xA0, Hazard::Kind::MemoryEeprom,
                   Sent(0x50)},
        // No plain I2C in the function bits: an SMBus host whatever the name says.
        SafetyCase{"SpdOnAnAdapterWithoutPlainI2c",
                   "i2c-tiny-usb at bus 001 device 005",
                   0xA0,
                   Hazard::Kind::MemoryEeprom,
                   {"I2C_SLAVE 0x50", "I2C_SMBUS write command 0x00 BYTE_DATA byte 0x12"},
                   kSmbusOnly},
        SafetyCase{"AboveSpdWithoutPlainI2c",
                   "i2c-tiny-usb at bus 001 device 005",
                   0xB0,
                   std::nullopt,
                   {"I2C_SLAVE 0x58", "I2C_SMBUS write command 0x00 BYTE_DATA byte 0x12"},
                   kSmbusOnly},
        SafetyCase{"FirstOrdinaryAddress", "i2c-tiny-usb", 0x10, std::nullopt, Sent(0x08)},
        SafetyCase{"LastOrdinaryAddress", "i2c-tiny-usb", 0xEE, std::nullopt, Sent(0x77)},
        SafetyCase{"LastLowReservedAddress", "i2c-tiny-usb", 0x0E, Hazard::Kind::ReservedAddress,
                   Sent(0x07)},
        SafetyCase{"FirstHighReservedAddress", "i2c-tiny-usb", 0xF0, Hazard::Kind::ReservedAddress,
                   Sent(0x78)},
        SafetyCase{"LastHighReservedAddress", "i2c-tiny-usb", 0xFF, Hazard::Kind::ReservedAddress,
                   Sent(0x7F)},
        // No driver can hold the general call: plain I2C goes out without I2C_SLAVE.
        SafetyCase{"GeneralCall",
                   "i2c-tiny-usb",
                   0x00,
                   Hazard::Kind::ReservedAddress,
                   {"I2C_RDWR nmsgs 1: addr 0x00 flags 0x00 len 2 buf 00 12"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What sysfs lists, which step fails, and the whole text expected. An empty text stands for a
// successful open.
struct OpenCase {
    const char* name;
    std::vector<int> adapters;  // listed in sysfs
    std::optional<int> openError;
    std::optional<int> functionsError;
    std::string why;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTest, FailuresSayWhatAndWhatToDo) {
    const OpenCase& c = GetParam();
    FakeI2cSys sys;
    // The fake's Open does not look at this list, so listing and opening can disagree, as they do
    // where /dev lacks a node that sysfs knows.
    for (const int n : c.adapters) {
        sys.AddAdapter(n, "adapter " + std::to_string(n));
    }
    if (c.openError) {
        sys.openErrors["/dev/i2c-0"] = *c.openError;
    }
    if (c.functionsError) {
        sys.ioctlErrors["I2C_FUNCS"] = *c.functionsError;
    }
    const Result<std::unique_ptr<BusMaster>> master = OpenI2cBusMaster(sys, 0);
    EXPECT_EQ(!master.ok(), !c.why.empty());
    // Compared on success too, where the error text has to be empty.
    EXPECT_EQ(master.error(), c.why);
    // A device that opened but would not answer is closed again.
    const auto opens = std::count_if(sys.calls.begin(), sys.calls.end(),
                                     [](const std::string& s) { return s.starts_with("open"); });
    const auto closes = std::count(sys.calls.begin(), sys.calls.end(), "close");
    // If the device opened but I2C_FUNCS failed, closes must equal opens, or a descriptor would
    // leak. In the other rows no close may appear: a failed open has nothing to close, and after a
    // good one the master is still alive here and holds its descriptor.
    EXPECT_EQ(closes, c.functionsError && !c.openError ? opens : 0);
}

// ENOENT has three meanings, told apart by the listing. With no adapters the driver is probably
// not loaded; with 1 and 3 listed, number 0 does not exist and the choices are named; with 0
// itself listed, just its device file is missing. The remaining errors give the system's own text,
// with advice added for a refused permission.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenTest,
    ::testing::Values(
        OpenCase{"Opens", {0}, std::nullopt, std::nullopt, ""},
        OpenCase{"NoI2cDevDriver",
                 {},
                 ENOENT,
                 std::nullopt,
                 "/dev/i2c-0: No such file or directory: load the driver with modprobe i2c-dev "
                 "(and the adapter's own driver); no I2C adapter is known to i2c-dev yet"},
        OpenCase{"NoSuchAdapter",
                 {1, 3},
                 ENOENT,
                 std::nullopt,
                 "/dev/i2c-0: No such file or directory: there is no adapter i2c-0; the "
                 "adapters are i2c:1, i2c:3 (see --list-ports)"},
        // Listed in sysfs, no node in /dev: a container or chroot.
        OpenCase{"DeviceFileMissing",
                 {0, 3},
                 ENOENT,
                 std::nullopt,
                 "/dev/i2c-0: No such file or directory: the kernel has adapter i2c-0 but its "
                 "device file is missing here (a container or chroot?): make /dev/i2c-0 "
                 "(character device 89, 0) or bind the host's /dev"},
        OpenCase{"NoPermission",
                 {0},
                 EACCES,
                 std::nullopt,
                 "/dev/i2c-0: Permission denied: add the user to group i2c (or give it access "
                 "with a udev rule), then log in again"},
        OpenCase{"OtherOpenError",
                 {0},
                 EIO,
                 std::nullopt,
                 "/dev/i2c-0: " + std::string(std::strerror(EIO))},
        OpenCase{"NoAnswerToFuncs",
                 {0},
                 std::nullopt,
                 ENOTTY,
                 "/dev/i2c-0: the adapter does not answer I2C_FUNCS: " +
                     std::string(std::strerror(ENOTTY))}),
    [](const auto& info) { return std::string(info.param.name); });

// A check must see the adapter as it is now, so each one starts with a new open and does not trust
// a descriptor kept from before. The third check meets a missing device file and must report that,
// although the two before it succeeded.
TEST(I2cDevTest, CheckOpensAgainAndReportsWhatItFound) {
    Rig rig;
    rig.sys.functions = I2C_FUNC_I2C;
    EXPECT_EQ(rig.master.Check(), CheckResult::Found);
    EXPECT_EQ(rig.master.Check(), CheckResult::Found);
    rig.sys.openErrors["/dev/i2c-1"] = ENOENT;
    EXPECT_EQ(rig.master.Check(), CheckResult::NotFound);
    // The close before each reopening shows that the old descriptor is released first. The list
    // ends with the failed open, after which there is nothing to ask or to close.
    EXPECT_EQ(rig.sys.calls,
              (std::vector<std::string>{"open /dev/i2c-1 O_RDWR", "I2C_FUNCS", "close",
                                        "open /dev/i2c-1 O_RDWR", "I2C_FUNCS", "close",
                                        "open /dev/i2c-1 O_RDWR"}));
    ASSERT_EQ(rig.reports.size(), 3u);
    const auto& ok = std::get<DetectionReport>(rig.reports[0]);
    EXPECT_EQ(ok.source, "i2c-1");
    EXPECT_EQ(ok.result, CheckResult::Found);
    EXPECT_EQ(ok.adapter, 1);
    // The fake offers I2C_FUNC_I2C alone, which is bit 0, hence the value 1 written with eight
    // digits.
    EXPECT_EQ(ok.check, "i2c-1 (i2c-tiny-usb at bus 001 device 005) opened, functions 0x00000001");
    const auto& gone = std::get<DetectionReport>(rig.reports[2]);
    EXPECT_EQ(gone.result, CheckResult::NotFound);
    // The adapter's number is reported even when it could not be opened, so the reader still knows
    // which one was tried.
    EXPECT_EQ(gone.adapter, 1);
    ASSERT_TRUE(gone.check);
    EXPECT_TRUE(gone.check->starts_with("/dev/i2c-1: No such file or directory: load the driver"))
        << *gone.check;
    // A message after the failed check says the same and sends nothing.
    rig.master.Write({0x40, {0x01}}, false);
    // With an open as the last entry, neither an address nor a transfer came after it.
    EXPECT_EQ(rig.sys.calls.back(), "open /dev/i2c-1 O_RDWR");
    EXPECT_EQ(rig.Report().failure, gone.check);
    EXPECT_TRUE(rig.pauses.empty());
}

// Function bits with the verdict and the remark they lead to. An empty remark means that messages
// of all the window's lengths can be sent.
struct CheckCase {
    const char* name;
    unsigned long functions;
    CheckResult result;
    std::string says;  // after "opened, functions 0x........"
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckFunctionsTest : public ::testing::TestWithParam<CheckCase> {};

// Opening succeeds in each row, so the verdict rests on the function bits alone: an adapter can be
// present and still be of no use for sending.
TEST_P(CheckFunctionsTest, AnAdapterThatCannotSendTheWindowsMessagesFailsTheCheck) {
    const CheckCase& c = GetParam();
    Rig rig;
    rig.sys.functions = c.functions;
    EXPECT_EQ(rig.master.Check(), c.result);
    const auto& report = std::get<DetectionReport>(rig.reports.back());
    EXPECT_EQ(report.result, c.result);
    ASSERT_TRUE(report.check);
    const std::string opened = "i2c-1 (i2c-tiny-usb at bus 001 device 005) opened, functions ";
    ASSERT_TRUE(report.check->starts_with(opened)) << *report.check;
    // Skips the "0x" and eight digits after the common opening words, ten characters in all, so
    // that rows need not repeat their bits as text.
    EXPECT_EQ(report.check->substr(opened.size() + 10), c.says);
}

// The window sends Adr with 1 to 14 data bytes, so plain I2C or block writes cover everything.
// Sending a single byte does not help, since it carries Adr and no data. Byte data alone covers
// one data byte, and word data adds two; such an adapter still counts as found, with its limit
// stated.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckFunctionsTest,
    ::testing::Values(
        CheckCase{"PlainI2c", I2C_FUNC_I2C, CheckResult::Found, ""},
        CheckCase{"SmbusBlockWrites", I2C_FUNC_SMBUS_WRITE_I2C_BLOCK, CheckResult::Found, ""},
        CheckCase{"QuickOnly", I2C_FUNC_SMBUS_QUICK, CheckResult::CannotSend,
                  ": it cannot send the window's messages (neither plain I2C nor an SMBus write "
                  "of Adr and 1 to 14 data bytes)"},
        CheckCase{"SendByteAndReadsOnly",
                  I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_WRITE_BYTE | I2C_FUNC_SMBUS_READ_BYTE,
                  CheckResult::CannotSend,
                  ": it cannot send the window's messages (neither plain I2C nor an SMBus write "
                  "of Adr and 1 to 14 data bytes)"},
        CheckCase{"NoFunctions", 0, CheckResult::CannotSend,
                  ": it cannot send the window's messages (neither plain I2C nor an SMBus write "
                  "of Adr and 1 to 14 data bytes)"},
        CheckCase{"ByteDataOnly", I2C_FUNC_SMBUS_WRITE_BYTE_DATA, CheckResult::Found,
                  ": it sends messages with 1 data byte only"},
        CheckCase{"ByteAndWordData",
                  I2C_FUNC_SMBUS_WRITE_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_WORD_DATA,
                  CheckResult::Found, ": it sends messages with 1 or 2 data bytes only"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sysfs trees the test makes under a temporary directory, read through the real system calls.
class AdapterListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "pcmd-i2c-dev-XXXXXX";
        // mkdtemp replaces the X characters in the string itself, so it needs the writable buffer.
        // The name it makes is unique, which keeps tests running at the same time out of each
        // other's trees.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        // Set after the directory exists, so TearDown does not remove a path that this test did
        // not make.
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Without a name the directory is made and the file left out, which is how an adapter with an
    // unreadable name is produced.
    void Adapter(const std::string& entry, const std::optional<std::string>& name) {
        std::filesystem::create_directories(root_ + "/" + entry);
        if (name) {
            // The stream is a temporary, so the file is written out and closed by the end of this
            // statement and can be read straight away.
            std::ofstream(root_ + "/" + entry + "/name", std::ios::binary) << *name;
        }
    }

    std::string root_;
};

// Entries are created out of order, with 10 first. Sorting as text would put i2c-10 before i2c-2,
// so the expected order 2, 3, 10 proves that numbers are compared. An entry without a number, one
// with a letter after it and one of another class are left out, while the adapter without a name
// file is kept.
TEST_F(AdapterListingTest, ListsEveryI2cEntryByNumberWithItsName) {
    Adapter("i2c-10", "i2c-tiny-usb at bus 001 device 005\n");
    Adapter("i2c-2", std::string(kI801) + "\n");
    Adapter("i2c-3", std::nullopt);
    Adapter("i2c-", "no number\n");
    Adapter("i2c-1x", "not a number\n");
    Adapter("spi-0", "another class\n");
    EXPECT_EQ(ListI2cAdapters(RealLinuxSys(), root_),
              (std::vector<I2cAdapterInfo>{
                  {2, kI801}, {3, ""}, {10, "i2c-tiny-usb at bus 001 device 005"}}));
    // The nameless adapter carries the same warning as the SMBus host: what cannot be identified
    // is treated as one that may hold memory modules.
    EXPECT_EQ(I2cAdapterListing(RealLinuxSys(), root_),
              (std::vector<std::string>{
                  "i2c:2  SMBus I801 adapter at efa0  (SMBus host: 0x50-0x57 need --force)",
                  "i2c:3  (no name)  (SMBus host: 0x50-0x57 need --force)",
                  "i2c:10  i2c-tiny-usb at bus 001 device 005"}));
}

// A missing directory is not an error but an empty list. The text for people still holds one line,
// so the user sees a way forward and not a blank answer.
TEST_F(AdapterListingTest, NoTreeMeansNoAdaptersAndSaysHowToGetThem) {
    EXPECT_TRUE(ListI2cAdapters(RealLinuxSys(), root_ + "/missing").empty());
    EXPECT_EQ(I2cAdapterListing(RealLinuxSys(), root_ + "/missing"),
              (std::vector<std::string>{"no I2C adapters (i2c-dev not loaded? modprobe i2c-dev)"}));
}

// Uses the fake and not the temporary tree, because the catalogue is given no root and so reads
// the usual sysfs path, which AddAdapter fills.
TEST_F(AdapterListingTest, TheCatalogueNamesTheMasterFromTheListing) {
    FakeI2cSys sys;
    sys.AddAdapter(4, kI801);
    I2cDevCatalog catalog(sys);
    EXPECT_EQ(catalog.Adapters(), (std::vector<I2cAdapterInfo>{{4, kI801}}));
    const Result<std::unique_ptr<BusMaster>> master = catalog.Open(4);
    // Stops the test here if the open failed, since the lines below dereference the result.
    ASSERT_TRUE(master) << master.error();
    EXPECT_EQ((*master)->Name(), "i2c-4");
    // Named after the listing, it knows it is an SMBus host.
    ASSERT_TRUE((*master)->HazardOf({0xA0, {0x00, 0x01}}));
}

}  // namespace
}  // namespace pcmd::test
