#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/BusMaster.h"
#include "bus/kernel/LinuxSys.h"
#include "core/Result.h"

// Any Linux I2C adapter as a bus master, through the kernel's i2c-dev interface (/dev/i2c-N).
namespace pcmd {

// Where the kernel lists the i2c-dev devices: one directory i2c-N per adapter, with its name.
inline constexpr std::string_view kI2cDevClassDirectory = "/sys/class/i2c-dev";

// "/dev/i2c-N".
std::string I2cDevicePath(int number);

// The adapters under classDirectory (entries i2c-N with a file "name"), by number. An entry
// whose name cannot be read is listed with an empty name.
std::vector<I2cAdapterInfo> ListI2cAdapters(
    LinuxSys& sys, std::string_view classDirectory = kI2cDevClassDirectory);

// True where the kernel's name for the adapter may be an SMBus host controller of a PC's
// chipset or a graphics card's DDC/AUX channel: where memory modules' SPD EEPROMs and monitors'
// EDID EEPROMs sit at 7-bit 0x50..0x57. "SMBus" anywhere in the name counts, and so does an
// empty name (one that could not be read): an unknown adapter is guarded.
bool IsSmbusHostName(std::string_view name);
// The same by name and function bits: an adapter without plain I2C (I2C_FUNC_I2C) is an SMBus
// host whatever its name.
bool IsSmbusHostAdapter(std::string_view name, unsigned long functions);

// The 7-bit address ranges kept out of reach unless forced.
bool IsReservedAddress(std::uint8_t address7);
// The hazard of writing to the 7-bit address on the named adapter, smbusHost saying whether it
// is (or may be) an SMBus host; nothing when there is none.
std::optional<Hazard> I2cHazard(std::uint8_t address7, std::string_view adapterName,
                                bool smbusHost);

// A failed I2C transfer's errno in words, for what it means on the bus: "no acknowledge (i2c-dev
// cannot tell which byte was refused)", "time-out: ...", "bus busy: ...", or the system's text.
std::string I2cErrorText(int error);
// Whether the errno says a slave did not acknowledge, or that something else failed.
FailureKind I2cErrorKind(int error);

// Said with a message that was not acknowledged: the kernel reports a whole message's outcome.
inline constexpr std::string_view kI2cDevWholeMessageNote =
    "i2c-dev cannot tell which byte was refused";

// The most bytes after the address i2c-dev takes in one message.
inline constexpr std::size_t kI2cMaxBytes = 8192;

// How a message reaches the adapter, chosen by its function bits and the message's length.
enum class I2cWriteCall : std::uint8_t {
    Rdwr,           // I2C_RDWR: one plain I2C write message
    SmbusByte,      // "send byte": Adr only
    SmbusByteData,  // "write byte data": Adr as the command, one data byte
    SmbusWordData,  // "write word data": Adr as the command, two data bytes, low byte first
    SmbusI2cBlock,  // "write I2C block data": Adr as the command, the data bytes as the block
    None,           // the adapter can do none of these for this length
};
I2cWriteCall ChooseWriteCall(unsigned long functions, std::size_t bytesAfterAddress);

// The hazard of a transfer to the 7-bit address on an adapter of this name. Reserved addresses
// as for a write. At 0x50..0x57 on an SMBus host reading is harmless, and so is a single
// register address byte written just before the first read with no STOP between; any other
// write (a longer one before a read, a write after a read, the register pointer alone with its
// STOP) is the hazard a message there has.
std::optional<Hazard> I2cTransferHazard(std::uint8_t address7, std::string_view adapterName,
                                        bool smbusHost, const I2cTransfer& transfer);

// How a transfer reaches the adapter.
enum class I2cTransferCall : std::uint8_t {
    Rdwr,                // I2C_RDWR: every segment one message, read segments with I2C_M_RD
    Write,               // a single write segment: the write call ChooseWriteCall gives
    SmbusQuick,          // "quick write": the address alone
    SmbusReadByte,       // "receive byte": one byte, no register address
    SmbusReadByteData,   // "read byte data": one register address byte, one byte read
    SmbusReadWordData,   // "read word data": one register address byte, two bytes, low first
    SmbusReadI2cBlock,   // "read I2C block data": one register address byte, 1..32 bytes
    SmbusBlockData,      // "read block data": one register address byte, the count the slave sends
    SmbusBlockProcCall,  // "block process call": the register, the count and the block written,
                         // then the count the slave sends and its bytes
    None,                // cannot be expressed on this adapter
};
struct I2cTransferChoice {
    I2cTransferCall call = I2cTransferCall::None;
    std::string why;  // None: why, in a sentence that ends "not sent"
};
// The call for a transfer on an adapter with these functions: I2C_RDWR where the adapter does
// plain I2C, else the SMBus call that puts exactly these bytes on the wire, as the function
// bits allow.
I2cTransferChoice ChooseTransferCall(unsigned long functions, const I2cTransfer& transfer);
// The most segments one I2C_RDWR takes.
inline constexpr std::size_t kI2cMaxSegments = 42;

// One adapter. Opens /dev/i2c-N with O_RDWR and keeps it open for the run; every message goes
// through I2C_SLAVE (never I2C_SLAVE_FORCE, so an address a kernel driver holds stays
// refused) and then one I2C_RDWR message or one I2C_SMBUS write.
class I2cDevBusMaster final : public BusMaster {
  public:
    using Pause = std::function<void(std::chrono::milliseconds)>;

    // name: the kernel's name of the adapter (for the safety rules and the window). pause
    // waits after every message; by default it sleeps.
    I2cDevBusMaster(LinuxSys& sys, int number, std::string name, Pause pause = {},
                    std::string classDirectory = std::string(kI2cDevClassDirectory));
    ~I2cDevBusMaster() override;
    I2cDevBusMaster(const I2cDevBusMaster&) = delete;
    I2cDevBusMaster& operator=(const I2cDevBusMaster&) = delete;

    // Opens the device (closing it first) and asks for its functions; where either fails, what
    // failed and what to do.
    Status Open();
    bool IsOpen() const { return fd_ >= 0; }
    unsigned long Functions() const { return functions_; }
    int Number() const { return number_; }
    const std::string& AdapterName() const { return adapterName_; }

    // "i2c-N".
    std::string Name() const override;
    std::optional<int> AdapterNumber() const override { return number_; }
    void Start() override {}
    // Opens the adapter when it is not open yet.
    void Prepare() override;
    void Write(const I2cMessage& message, bool force) override;
    // One I2C_RDWR, or the one SMBus call the shape and the function bits allow; a transfer
    // neither can express is refused unsent, and so is one with a hazard unless forced.
    TransferReport Transfer(const I2cTransfer& transfer, bool force) override;
    // Opens the adapter again and asks for its functions: Found when both work and the functions
    // allow the window's messages, CannotSend when they allow none, else NotFound.
    CheckResult Check() override;
    std::optional<Hazard> HazardOf(const I2cMessage& message) const override;
    std::optional<Hazard> TransferHazard(const I2cTransfer& transfer) const override;
    // What ChooseTransferCall refuses with the adapter's functions; nothing before it is open.
    Status Carries(const I2cTransfer& transfer) const override;
    void SetObserver(BusObserver observer) override { observer_ = std::move(observer); }

  private:
    void Close();
    // Runs the transfer; 0, the errno of the call that failed, or a negative value when the
    // driver did fewer messages than it was given; *done is the number it did.
    int Run(I2cWriteCall call, const I2cMessage& message, int* done);
    // Runs the transfer, filling read into the segments' bytes; 0 or the errno.
    int Run(I2cTransferCall call, const I2cTransfer& transfer,
            std::vector<std::vector<std::uint8_t>>* read);
    // Opens the device when it is not open and, where slaveNeeded, sets the slave address for
    // an SMBus call (or a call that needs the kernel's check); why nothing was sent, with the
    // failed call's errno in *error.
    Status Ready(bool slaveNeeded, std::uint8_t address7, std::optional<int>* error);
    // Transfer and Write: the adapter opened, the hazard refused unless forced, the call
    // chosen, the slave address set, the call made and the report settled. message words
    // the failures as for a window's message.
    TransferReport Send(const I2cTransfer& transfer, bool force, bool message);

    LinuxSys& sys_;
    int number_;
    std::string name_;  // "i2c-N", made once: every report carries it
    std::string adapterName_;
    Pause pause_;
    std::string classDirectory_;
    int fd_ = -1;
    unsigned long functions_ = 0;
    // Whether the adapter opened is (or may be) an SMBus host, by its name and functions.
    bool smbusHost_ = true;
    BusObserver observer_;
};

// The adapters of this machine through sys: lists them under classDirectory, opens them on
// /dev/i2c-N.
class I2cDevCatalog final : public BusCatalog {
  public:
    explicit I2cDevCatalog(LinuxSys& sys, I2cDevBusMaster::Pause pause = {},
                           std::string classDirectory = std::string(kI2cDevClassDirectory))
        : sys_(sys), pause_(std::move(pause)), classDirectory_(std::move(classDirectory)) {}

    std::vector<I2cAdapterInfo> Adapters() override;
    Result<std::unique_ptr<BusMaster>> Open(int number) override;
    std::unique_ptr<BusMaster> Master(int number) override;

  private:
    LinuxSys& sys_;
    I2cDevBusMaster::Pause pause_;
    std::string classDirectory_;
};

// Adapter number on the real system: opened and checked, or what failed and how to fix it.
Result<std::unique_ptr<BusMaster>> OpenI2cBusMaster(LinuxSys& sys, int number);

// The adapters as lines for a port listing: "i2c:1  i2c-tiny-usb at bus 001 device 005", and a
// line saying how to get them when there are none.
std::vector<std::string> I2cAdapterListing(LinuxSys& sys,
                                           std::string_view classDirectory = kI2cDevClassDirectory);

}  // namespace pcmd
