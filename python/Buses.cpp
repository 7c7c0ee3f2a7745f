/*
 * Opens a bus by number or by name, turns what became of a transfer into an error, and adds and
 * checks SMBus packet error codes. OpenNamedBus picks the way from the name and gives an OpenBus,
 * which keeps alive the master, whatever the master runs on, and the lock that callers hold around
 * Run. A transfer's outcome comes back as a report, and FailureOf turns it into a CallError with a
 * fault and an errno. For packet error checking, WithPec changes the transfer before it is run and
 * CheckPec takes the code off the bytes read afterwards. Buses opened on one simulator share its
 * lock, clock and chips, while a real bus gets a lock of its own.
 */
#include "python/Buses.h"

#include <fcntl.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "bus/BusAdapter.h"
#include "bus/Hex.h"
#include "bus/PcfBusMaster.h"
#include "bus/PortChoice.h"
#include "bus/Registers.h"
#include "bus/TransferReport.h"
#include "bus/kernel/I2cDev.h"
#include "bus/kernel/MonotonicCounter.h"
#include "bus/linux/ParportListing.h"
#include "bus/linux/PpdevPortLibrary.h"
#include "bus/linux/RealLinuxSys.h"
#include "core/ByteText.h"

namespace pcmd::python {

namespace {

constexpr std::string_view kSimName = "sim";
constexpr std::string_view kSimI2cPrefix = "sim:i2c:";
constexpr std::string_view kDevicePrefix = "/dev/i2c-";
// The kernel numbers its adapters well below this.
constexpr unsigned kMostAdapterNumber = 1U << 20;

// A manual clock moves on by this much at each counter query, so a busy wait ends.
constexpr std::chrono::nanoseconds kManualQueryStep{1000};
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// Several errno values fall together into one fault, so callers put the original number into the
// CallError as well. ENXIO and EREMOTEIO both mean no acknowledge, matching the two numbers
// ByteFailure uses for an address and for a data byte. A number not listed becomes AdapterError.
Fault FaultOfErrno(int error) {
    switch (error) {
        case ENXIO:
        case EREMOTEIO:
            return Fault::NotAcknowledged;
        case EAGAIN:
            return Fault::ArbitrationLost;
        case ETIMEDOUT:
            return Fault::TimedOut;
        case EBUSY:
            return Fault::BusBusy;
        case EIO:
            return Fault::BusError;
        case EOPNOTSUPP:
            return Fault::NotSupported;
        case EINVAL:
            return Fault::Invalid;
        case ENOENT:
            return Fault::NoSuchBus;
        case EACCES:
        case EPERM:
            return Fault::NoPortAccess;
        default:
            return Fault::AdapterError;
    }
}

// The report's own failure text wins, and the fallback is used when there is none. Callers that
// pass an empty fallback have checked report.failure first.
std::string Words(const TransferReport& report, std::string_view fallback) {
    return report.source + ": " + (report.failure ? *report.failure : std::string(fallback));
}

// The first byte of a segment that did not go as meant, as a failure.
std::optional<CallError> ByteFailure(const TransferReport& report, const ByteReport& address,
                                     const std::vector<ByteReport>& bytes) {
    // Judges one byte and gives nothing when it is no failure. The index counts from 0 and the
    // message from 1, so index 2 is reported as "byte 3"; for the address the index is not used.
    const auto of = [&report](const ByteReport& byte, bool isAddress,
                              std::size_t index) -> std::optional<CallError> {
        const std::string where =
            isAddress ? std::string("the address") : "byte " + std::to_string(index + 1);
        switch (byte.outcome) {
            case ByteOutcome::NotAcknowledged:
                // The errno tells a missing device from one that stopped taking data: ENXIO at the
                // address, EREMOTEIO at a later byte.
                return CallError(Fault::NotAcknowledged, isAddress ? ENXIO : EREMOTEIO,
                                 report.source + ": no acknowledge at " + where);
            // A byte that was skipped is reported like one whose wait ran out, so both reach the
            // caller as a time-out.
            case ByteOutcome::NotCompleted:
            case ByteOutcome::Skipped:
                return CallError(Fault::TimedOut, ETIMEDOUT,
                                 report.source + ": the wait for " + where + " timed out");
            case ByteOutcome::ArbitrationLost:
                return CallError(Fault::ArbitrationLost, EAGAIN,
                                 report.source + ": arbitration lost at " + where);
            case ByteOutcome::BusError:
                return CallError(
                    Fault::BusError, EIO,
                    report.source + ": bus error (misplaced START or STOP) at " + where);
            case ByteOutcome::CycleFailed:
                return CallError(
                    Fault::AdapterError, EIO,
                    report.source + ": the adapter did not answer an EPP cycle of " + where);
            // Unknown is not taken for a failure here; FailureOf goes on to its later cases, which
            // still end in an error.
            case ByteOutcome::Acknowledged:
            case ByteOutcome::Unknown:
                break;
        }
        return std::nullopt;
    };
    // The address goes first and the bytes follow in order, so the error names the earliest place
    // that went wrong.
    if (auto failed = of(address, true, 0)) {
        return failed;
    }
    const bool reading = IsReadAddress(address);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A read ends with the master's own "no acknowledge" on its last byte.
        if (reading && bytes[i].outcome == ByteOutcome::NotAcknowledged) {
            // The test does not look at the index, so a "no acknowledge" is passed over at any
            // byte of a read, while the other outcomes are still judged.
            continue;
        }
        if (auto failed = of(bytes[i], false, i)) {
            return failed;
        }
    }
    return std::nullopt;
}

// A counter on the simulator's clock: the steady one as the program has it, or the manual one,
// which a wait moves on instead of sleeping.
class ManualCounter final : public PerformanceCounter {
  public:
    explicit ManualCounter(SimClock& clock) : clock_(clock) {}
    // One count is one nanosecond at this frequency, so the clock's nanoseconds serve as counts
    // without conversion.
    bool QueryPerformanceFrequency(std::int64_t* frequency) override {
        *frequency = kNanosecondsPerSecond;
        return true;
    }
    bool QueryPerformanceCounter(std::int64_t* count) override {
        // The clock is moved before it is read, so each query gives a later count than the last.
        // Two queries in a row are 1000 counts apart, which is what lets a loop that polls until a
        // deadline come to its end.
        clock_.Sleep(kManualQueryStep);
        *count = clock_.Elapsed().count();
        return true;
    }
    // The count is a point in time, not a length. With the clock at 5000 and a count of 8000 it
    // moves on by 3000; a count already reached changes nothing.
    void SleepBefore(std::int64_t count) override {
        const std::int64_t now = clock_.Elapsed().count();
        if (count > now) {
            clock_.Sleep(std::chrono::nanoseconds(count - now));
        }
    }

  private:
    // Held by reference, so the clock must outlive the counter.
    SimClock& clock_;
};

// The PCF8584 behind a port library: the driver and the master over it, started as the
// command line starts it.
struct PcfParts {
    // The callback writes through this, so the object must stay where it was built; StartPcf makes
    // it in place with make_shared. The ports and the counter come in by reference and must
    // outlive it.
    PcfParts(PortLibrary& ports, PerformanceCounter& counter)
        : adapter(ports, counter,
                  [this](std::string_view text, std::string_view) {
                      counterFailed = std::string(text);
                  }),
          master(adapter) {}
    // Declared before the adapter because members are built in this order: the adapter's
    // constructor may already call back, and the text must land in a finished object.
    std::optional<std::string> counterFailed;
    BusAdapter adapter;
    // Built over the adapter, so it comes after it and is destroyed before it.
    PcfBusMaster master;
};

// The ports must be open already. A counter failure noted while the parts were built is raised
// before Start, so the master is not started without a clock to time its pauses.
std::shared_ptr<PcfParts> StartPcf(PortLibrary& ports, PerformanceCounter& counter) {
    auto parts = std::make_shared<PcfParts>(ports, counter);
    if (parts->counterFailed) {
        throw CallError(
            Fault::AdapterError, EIO,
            *parts->counterFailed + " (no usable clock for the reset pulse and pauses)");
    }
    parts->master.Start();
    return parts;
}

// The machine's or the simulator's i2c-dev adapter N, opened.
std::shared_ptr<I2cDevBusMaster> OpenI2cDev(LinuxSys& sys, int number,
                                            const I2cDevBusMaster::Pause& pause) {
    // Stays empty when the listing has no adapter of this number. The open below is tried all the
    // same, and its result decides.
    std::string name;
    for (const I2cAdapterInfo& adapter : ListI2cAdapters(sys)) {
        if (adapter.number == number) {
            name = adapter.name;
        }
    }
    auto master = std::make_shared<I2cDevBusMaster>(sys, number, name, pause);
    // The errno is ENODEV whatever the reason was; the reason itself is in the text.
    if (const Status opened = master->Open(); !opened) {
        throw CallError(Fault::AdapterError, ENODEV, opened.error());
    }
    return master;
}

// The pointer leads to the mutex but shares ownership of the whole simulator, so the mutex cannot
// go away while a bus still holds it. Every bus made with it on the same simulator waits for the
// same mutex.
std::shared_ptr<std::timed_mutex> LockOf(const std::shared_ptr<Simulator>& simulator) {
    return {simulator, &simulator->Lock()};
}

// The lock is held from opening the ports until the bus is built, since the count of port users
// and the emulator belong to all buses on this simulator.
std::unique_ptr<OpenBus> OpenSimulatedPcf(const std::shared_ptr<Simulator>& simulator) {
    const std::lock_guard hold(simulator->Lock());
    if (!simulator->OpenPorts()) {
        throw CallError(Fault::NoPortAccess, EACCES, "sim: " + simulator->Emulator().Description());
    }
    std::shared_ptr<PcfParts> parts;
    try {
        parts = StartPcf(simulator->Emulator(), simulator->Counter());
    } catch (...) {
        // Gives back the use counted by OpenPorts. Without it the count would stay one too high
        // and closing the other buses would never shut the ports.
        simulator->ClosePorts();
        throw;
    }
    // A plain pointer is enough: the OpenBus owns the simulator too, and its destructor runs the
    // closing function before its members go. That destructor holds the simulator's lock by then,
    // so the closing function must not take it again.
    Simulator* raw = simulator.get();
    return std::make_unique<OpenBus>(simulator, LockOf(simulator), parts, parts->master,
                                     PcfFunctions(), [raw] { raw->ClosePorts(); });
}

std::unique_ptr<OpenBus> OpenPpdev(const PortChoice& choice) {
    LinuxSys& sys = RealLinuxSys();
    // A device named by the caller is used as it is; the search by port address is made when the
    // name is empty.
    const std::optional<std::string> device =
        choice.device.empty() ? FindParportDevice(sys, kLpt1Base) : choice.device;
    if (!device) {
        throw CallError(Fault::AdapterError, ENODEV,
                        "no parallel port at 0x378 known to the kernel (modprobe parport_pc, "
                        "check the BIOS)");
    }
    Result<std::unique_ptr<PpdevPortLibrary>> claimed =
        PpdevPortLibrary::Open(sys, *device, kLpt1Base);
    if (!claimed) {
        // Copied at once, because building the message below may change errno.
        const int error = errno;
        throw CallError(FaultOfErrno(error), error,
                        claimed.error() + (error == EACCES ? " (join group lp)" : ""));
    }
    std::unique_ptr<PpdevPortLibrary> opened = std::move(claimed).value();
    // Built in this order and taken down the other way: the master before its port library.
    struct Real {
        std::unique_ptr<PpdevPortLibrary> ports;
        MonotonicCounter counter;
        std::shared_ptr<PcfParts> parts;
    };
    // Made on the heap and then filled in, as StartPcf takes references to the ports and the
    // counter and both must keep their addresses. The OpenBus holds it as its keep-alive object,
    // so the plain pointer in the closing function is still good when that runs.
    auto real = std::make_shared<Real>();
    real->ports = std::move(opened);
    real->parts = StartPcf(*real->ports, real->counter);
    BusMaster& master = real->parts->master;
    return std::make_unique<OpenBus>(nullptr, nullptr, real, master, PcfFunctions(),
                                     [raw = real.get()] { raw->ports->ShutdownWinIo(); });
}

}  // namespace

// An empty result means that the transfer was fully acknowledged. Otherwise the causes are tried
// in a fixed order, those the report states outright before those worked out from its bytes, and
// the first match wins. With systemError set to ENXIO, for example, the result is NotAcknowledged
// with ENXIO, whatever the bytes say. A report that matches nothing still gives AdapterError, so
// no incomplete transfer passes as a success.
std::optional<CallError> FailureOf(const TransferReport& report) {
    if (FullyAcknowledged(report)) {
        return std::nullopt;
    }
    if (report.systemError) {
        return CallError(FaultOfErrno(*report.systemError), *report.systemError,
                         Words(report, std::strerror(*report.systemError)));
    }
    if (report.noAccess) {
        return CallError(Fault::NoPortAccess, EACCES, report.source + ": " + *report.noAccess);
    }
    // EPERM can stand for a refused port as well, so the fault and not the number tells the two
    // apart.
    if (report.failure && report.failureKind == FailureKind::NeedsForce) {
        return CallError(Fault::NeedsForce, EPERM, Words(report, "") + " (pass force=True)");
    }
    if (report.busBusy) {
        return CallError(Fault::BusBusy, EBUSY,
                         report.source + ": the bus never became free (another master holds it)");
    }
    if (report.eppTimedOutAt) {
        return CallError(Fault::AdapterError, EIO,
                         report.source + ": the adapter did not answer an EPP cycle of byte " +
                             std::to_string(*report.eppTimedOutAt));
    }
    if (report.failure && !report.started) {
        // Turned down before the bus was touched: a transfer this master cannot put on its bus.
        return CallError(Fault::NotSupported, EOPNOTSUPP, Words(report, ""));
    }
    // The first segment is walked before the repeated ones, in the order of the report, so the
    // first failed byte is the one named.
    if (report.started) {
        if (auto failed = ByteFailure(report, report.address, report.bytes)) {
            return failed;
        }
        for (const SegmentReport& s : report.repeated) {
            if (auto failed = ByteFailure(report, s.address, s.bytes)) {
                return failed;
            }
        }
    }
    // Reached when the transfer was started and the failure says "no acknowledge", but no single
    // byte accounted for it. ENXIO is given, as for an address.
    if (report.failure && report.failureKind == FailureKind::NotAcknowledged) {
        return CallError(Fault::NotAcknowledged, ENXIO, Words(report, ""));
    }
    return CallError(Fault::AdapterError, EIO, Words(report, "the transfer did not end with STOP"));
}

// The manual clock also starts from the present steady time, so Now gives ordinary time points in
// both modes. It then stands still until Sleep or Advance moves it.
SimClock::SimClock(bool manual) : manual_(manual), start_(std::chrono::steady_clock::now()) {}

std::chrono::steady_clock::time_point SimClock::Now() const {
    return manual_ ? start_ + moved_ : std::chrono::steady_clock::now();
}

// On the manual clock this returns at once with the time already passed. On the steady one the
// thread really sleeps, and a time of zero or less is skipped.
void SimClock::Sleep(std::chrono::nanoseconds time) {
    if (manual_) {
        moved_ += time;
    } else if (time.count() > 0) {
        std::this_thread::sleep_for(time);
    }
}

// False means that the clock runs by itself and was left unchanged.
bool SimClock::Advance(std::chrono::nanoseconds time) {
    if (!manual_) {
        return false;
    }
    moved_ += time;
    return true;
}

// No chip list gives one chip of each known kind at its default address, whereas an empty list
// gives none from here. An unknown kind throws, so no simulator comes into being. The clock
// functions handed out capture this, so a simulator must not be copied or moved to another place.
Simulator::Simulator(bool manualClock, const std::optional<std::vector<ChipPlace>>& chips)
    : clock_(manualClock),
      counter_(manualClock ? std::unique_ptr<PerformanceCounter>(new ManualCounter(clock_))
                           : std::unique_ptr<PerformanceCounter>(new MonotonicCounter())),
      slaves_(sim::AddSimulatorSlaves(emulator_, [this] { return clock_.Now(); })) {
    std::vector<ChipPlace> places;
    if (chips) {
        places = *chips;
    } else {
        for (const sim::ChipKind& kind : sim::ChipKinds()) {
            places.push_back({std::string(kind.kind), kind.defaultAddress});
        }
    }
    for (const ChipPlace& place : places) {
        auto chip = sim::MakeChip(place.kind, place.dev, [this] { return clock_.Now(); });
        if (!chip) {
            std::string kinds;
            for (const sim::ChipKind& kind : sim::ChipKinds()) {
                kinds += (kinds.empty() ? "" : ", ") + std::string(kind.kind);
            }
            throw std::invalid_argument("no chip kind \"" + place.kind + "\" (the kinds: " + kinds +
                                        ")");
        }
        // Added before the move, which hands this variable's value over to chips_.
        emulator_.AddSlave(chip);
        chips_.push_back(std::move(chip));
    }
}

// Counts the users, and the first one starts the emulator. With two buses the count goes 0, 1, 2
// with one start, and then 2, 1, 0 with one shutdown at the end. A failed start leaves the count
// at 0, so the next call tries again. Neither this nor ClosePorts takes the lock; the caller holds
// it.
bool Simulator::OpenPorts() {
    if (portUsers_ == 0 && !emulator_.InitializeWinIo()) {
        return false;
    }
    ++portUsers_;
    return true;
}

// A call with no user left does nothing, so the count cannot go below zero.
void Simulator::ClosePorts() {
    if (portUsers_ > 0 && --portUsers_ == 0) {
        emulator_.ShutdownWinIo();
    }
}

// Made at the first call and kept until the program ends, so buses opened without a simulator of
// their own meet the same chips and state. It runs on the steady clock.
std::shared_ptr<Simulator> DefaultSimulator() {
    static const std::shared_ptr<Simulator> simulator = std::make_shared<Simulator>(false);
    return simulator;
}

// CRC-8, highest bit first. The crc passed in is the state so far, so a message can be fed in
// pieces, starting from 0. For the single byte 0x01 from 0, seven shifts give 0x80; the eighth
// pushes the top bit out and leaves 0x07.
std::uint8_t SmbusPec(std::uint8_t crc, std::span<const std::uint8_t> bytes) {
    constexpr std::uint8_t kPolynomial = 0x07;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // The shift is done in int, and the cast drops the ninth bit.
            crc =
                static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ kPolynomial : crc << 1);
        }
    }
    return crc;
}

namespace {

// The code over every byte the transfer puts on the wire or reads, up to (not with) the last
// byte read when the transfer ends with a read.
std::uint8_t PecOf(const I2cTransfer& transfer, const std::vector<std::uint8_t>& read) {
    std::uint8_t crc = 0;
    // The bytes of all read segments lie one after another in read, and this is how many are used
    // up. With reads of 2 and 3 bytes, the first takes bytes 0 and 1 and the second starts at 2.
    std::size_t taken = 0;
    for (const I2cSegment& s : transfer.segments) {
        // The direction bit is set anew for each segment, since a repeated START sends the address
        // again: 0xA0 before a write, 0xA1 before a read.
        const std::uint8_t address =
            static_cast<std::uint8_t>((transfer.address & ~kReadBit) | (s.IsRead() ? kReadBit : 0));
        crc = SmbusPec(crc, std::span(&address, 1));
        if (s.IsRead()) {
            // A read that came up short counts with the bytes that did arrive. As taken never
            // passes read.size(), the subtraction cannot wrap.
            const std::size_t n = std::min(s.count, read.size() - taken);
            crc = SmbusPec(crc, std::span(read.data() + taken, n));
            taken += n;
        } else {
            crc = SmbusPec(crc, s.bytes);
        }
    }
    return crc;
}

}  // namespace

// The transfer must have at least one segment. Ending with a read, it asks for one byte more,
// which will be the slave's code: a read of 2 becomes a read of 3. Ending with a write, it carries
// the code as its last byte. The caller's transfer is left as it was.
I2cTransfer WithPec(const I2cTransfer& transfer) {
    I2cTransfer sent = transfer;
    I2cSegment& last = sent.segments.back();
    if (last.IsRead()) {
        ++last.count;
    } else {
        last.bytes.push_back(PecOf(transfer, {}));
    }
    return sent;
}

// Takes the transfer as WithPec made it, not the one first asked for, and a report that FailureOf
// has already passed. The caller gets the data without the code: of 3 bytes read, the last is
// compared and 2 are returned.
std::vector<std::uint8_t> CheckPec(const I2cTransfer& sent, const TransferReport& report) {
    std::vector<std::uint8_t> read = BytesRead(report);
    // After a final write the code went out to the slave, so there is none among the bytes read to
    // compare.
    if (!sent.segments.back().IsRead()) {
        return read;
    }
    if (read.empty()) {
        throw CallError(Fault::BadPec, EBADMSG, report.source + ": no packet error code read");
    }
    const std::uint8_t code = read.back();
    read.pop_back();
    I2cTransfer asked = sent;
    // Takes back the byte WithPec added, so the code is worked out over the data alone.
    --asked.segments.back().count;
    const std::uint8_t want = PecOf(asked, read);
    if (code != want) {
        throw CallError(Fault::BadPec, EBADMSG,
                        report.source + ": packet error code " + HexNumber(code, 2) + " read, " +
                            HexNumber(want, 2) + " expected");
    }
    return read;
}

unsigned long PcfFunctions() {
    // What the controller does as the kernel's algorithm for it does: plain I2C, every SMBus
    // call of fixed length, packet error checking computed here as the kernel computes it,
    // and the block reads whose count the slave sends first.
    return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA |
           I2C_FUNC_SMBUS_BLOCK_PROC_CALL;
}

unsigned long I2cDevFunctions(unsigned long adapter) {
    // The fixed-length calls are offered even where the adapter does not list them, since they can
    // be made from plain I2C messages. The two block calls depend on the adapter's own bits, as
    // there the slave sends the length.
    if ((adapter & I2C_FUNC_I2C) != 0) {
        // Plain I2C, the SMBus calls of fixed length, and the block reads the adapter does.
        return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL |
               (adapter & (I2C_FUNC_SMBUS_READ_BLOCK_DATA | I2C_FUNC_SMBUS_BLOCK_PROC_CALL));
    }
    // An SMBus host: the calls whose bytes one of its own transactions puts on the wire. A
    // block write's count byte goes out as the first byte of an I2C block.
    unsigned long functions =
        adapter & (I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
                   I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_I2C_BLOCK |
                   I2C_FUNC_SMBUS_READ_BLOCK_DATA | I2C_FUNC_SMBUS_BLOCK_PROC_CALL);
    // The packet error checking bit is not among those kept for an SMBus host, so SMBus::SetPec
    // refuses to switch it on there.
    if ((adapter & I2C_FUNC_SMBUS_WRITE_I2C_BLOCK) != 0) {
        functions |= I2C_FUNC_SMBUS_WRITE_BLOCK_DATA;
    }
    return functions;
}

// Keeps the newest kMaxRows reports in a ring that grows as needed, with first_ the oldest entry
// and size_ the number in use.
void ReportLog::Add(const BusReport& report) {
    const auto now = std::chrono::system_clock::now();
    if (size_ < BusLog::kMaxRows) {
        // Appending is right only while the entries lie in order from slot 0 and fill the whole
        // vector. An empty ring takes this way too, so the remainder below is not taken by zero.
        if (ring_.size() < BusLog::kMaxRows && first_ == 0 && size_ == ring_.size()) {
            ring_.push_back({now, report});
            ++size_;
            return;
        }
        // The slot after the newest entry, going round at the end: with 4 slots, first_ 3 and
        // size_ 2, the entries are in 3 and 0 and the next goes into 1.
        Entry& slot = ring_[(first_ + size_) % ring_.size()];
        slot.time = now;
        slot.report = report;
        ++size_;
        return;
    }
    // Full: the oldest slot takes the newest report.
    Entry& slot = ring_[first_];
    slot.time = now;
    slot.report = report;
    // The slot just overwritten held the oldest report, so the next one along is now the oldest
    // and size_ stays the same.
    first_ = (first_ + 1) % ring_.size();
}

// The row is made when it is asked for, so Add does no more than store the report and its time.
BusLogRow ReportLog::Row(std::size_t index) const {
    const Entry& entry = At(index);
    return MakeBusLogRow(entry.report, entry.time);
}

BusLog ReportLog::Rows() const {
    BusLog rows;
    for (std::size_t i = 0; i < size_; ++i) {
        rows.Add(At(i).report, At(i).time);
    }
    return rows;
}

// Without a lock passed in, the bus makes its own. The master is held by reference, so keep must
// own it, or own what contains it.
OpenBus::OpenBus(std::shared_ptr<Simulator> simulator, std::shared_ptr<std::timed_mutex> lock,
                 std::shared_ptr<void> keep, BusMaster& master, unsigned long functions,
                 std::function<void()> closed)
    : simulator_(std::move(simulator)),
      lock_(lock ? std::move(lock) : std::make_shared<std::timed_mutex>()),
      keep_(std::move(keep)),
      master_(master),
      functions_(functions),
      closed_(std::move(closed)) {
    master_.SetObserver(Observer());
}

// Waits for a call still running under the lock, so a thread that holds the lock must not destroy
// the bus. The observer is taken off first and the closing function runs next, while keep_ still
// holds the master and its ports, because members go after this body.
OpenBus::~OpenBus() {
    const std::lock_guard hold(*lock_);
    master_.SetObserver({});
    if (closed_) {
        closed_();
    }
}

// Does not lock: the caller holds Lock() for the whole call, as Locked does. How the transfer went
// is in the report, which FailureOf reads.
TransferReport OpenBus::Run(const I2cTransfer& transfer, bool force) {
    master_.Prepare();
    return master_.Transfer(transfer, force);
}

std::unique_ptr<OpenBus> OpenI2cNumber(int number) {
    // Opened once here for the errno the kernel gives (no such adapter, no permission), as
    // smbus2's own open raises it; the master opens it again for good.
    const std::string path = I2cDevicePath(number);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved before the strings below are built, which may change errno. A missing device node
        // gives ENOENT and so NoSuchBus; a refused one gives NoPortAccess and the hint about the
        // group.
        const int error = errno;
        const bool denied = error == EACCES || error == EPERM;
        throw CallError(FaultOfErrno(error), error,
                        path + ": " + std::strerror(error) +
                            (denied ? " (join group i2c: sudo adduser $USER i2c, then log in "
                                      "again)"
                                    : ""));
    }
    ::close(fd);
    std::shared_ptr<I2cDevBusMaster> master = OpenI2cDev(RealLinuxSys(), number, {});
    return std::make_unique<OpenBus>(nullptr, nullptr, master, *master,
                                     I2cDevFunctions(master->Functions()));
}

// The names are tried from the most particular on: "sim" as a whole, then the two prefixes, then
// the port choices. A name that cannot be understood throws std::invalid_argument, while a
// well-formed name whose bus cannot be had throws CallError.
std::unique_ptr<OpenBus> OpenNamedBus(std::string_view name,
                                      const std::shared_ptr<Simulator>& given) {
    const std::shared_ptr<Simulator> simulator = given ? given : DefaultSimulator();
    if (name == kSimName) {
        return OpenSimulatedPcf(simulator);
    }
    if (name.starts_with(kSimI2cPrefix)) {
        const std::optional<unsigned> number =
            ParsePrefixedNumber(name, kSimI2cPrefix, kMostAdapterNumber);
        if (!number) {
            throw std::invalid_argument("\"" + std::string(name) +
                                        "\": sim:i2c: takes an adapter number, e.g. sim:i2c:0");
        }
        const std::lock_guard hold(simulator->Lock());
        const auto& adapters = simulator->I2cSys().Adapters();
        const bool known = std::any_of(adapters.begin(), adapters.end(), [&](const auto& a) {
            return a.number == static_cast<int>(*number);
        });
        // Checked before the open, so an unknown number gives NoSuchBus with ENOENT and not the
        // ENODEV of OpenI2cDev.
        if (!known) {
            throw CallError(Fault::NoSuchBus, ENOENT,
                            std::string(name) +
                                ": the simulator has adapters sim:i2c:0 (plain "
                                "I2C) and sim:i2c:1 (an SMBus host) only");
        }
        // The OpenBus holds the simulator along with the master, so the pointer stays good for the
        // master's pauses. These go to the simulator's clock, and on a manual one they take no
        // real time.
        Simulator* raw = simulator.get();
        std::shared_ptr<I2cDevBusMaster> master =
            OpenI2cDev(simulator->I2cSys(), static_cast<int>(*number),
                       [raw](std::chrono::milliseconds time) { raw->Clock().Sleep(time); });
        auto bus = std::make_unique<OpenBus>(simulator, LockOf(simulator), master, *master,
                                             I2cDevFunctions(master->Functions()));
        // With a manual clock the pauses return at once, which lets Locked keep the GIL when the
        // lock is free.
        bus->SetNeverWaits(simulator->Clock().Manual());
        return bus;
    }
    if (name.starts_with(kDevicePrefix)) {
        const std::optional<unsigned> number =
            ParsePrefixedNumber(name, kDevicePrefix, kMostAdapterNumber);
        if (!number) {
            throw std::invalid_argument("\"" + std::string(name) + "\": not an i2c-dev device");
        }
        return OpenI2cNumber(static_cast<int>(*number));
    }
    const Result<PortChoice> choice = ParsePortChoice(name);
    if (!choice) {
        throw std::invalid_argument(
            "\"" + std::string(name) +
            "\": a bus is an i2c-dev number, \"/dev/i2c-N\", \"sim\", \"sim:i2c:N\", "
            "\"ppdev:/dev/parportN\" or \"auto\" (" +
            choice.error() + ")");
    }
    switch (choice->way) {
        // The name is understood but refused before any port is touched.
        case PortChoice::Way::Raw:
            throw CallError(Fault::NoPortAccess, EPERM, std::string(kNoRawPortIo));
        case PortChoice::Way::I2c:
            return OpenI2cNumber(static_cast<int>(choice->i2cBus));
        case PortChoice::Way::Auto:
        case PortChoice::Way::Ppdev:
            break;
    }
    // "auto" is ppdev here: the raw way is not offered.
    return OpenPpdev(*choice);
}

}  // namespace pcmd::python
