// The emulator's model of the port, the controller and the bus, where a fault in it would
// make the bus tests above mean nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/bus/sim/ProgrammedRig.h"

namespace pcmd::test {
namespace {

using test::PrintTo;

// The top three bits of ecr pick the port mode, so 0x94 >> 5 and 0x80 >> 5 both give 4, the EPP
// mode, while 0x34 >> 5 gives 1. The low five bits must make no difference.
struct ModeCase {
    const char* name;
    std::uint8_t ecr;
    bool reachesController;
};

class EppModeTest : public ::testing::TestWithParam<ModeCase> {};

// Each row runs the same two writes and two reads in the mode under test, then judges them by what
// the controller holds and by what the reads returned.
TEST_P(EppModeTest, EppCyclesReachTheControllerOnlyInEppMode) {
    const ModeCase& c = GetParam();
    ProgrammedRig rig;
    rig.Write(kEcr, c.ecr);
    rig.Write(kS1, kSelectOwnAddress);
    rig.Write(kS0, 0x3C);
    // Both reads have to come before ECR is set back, otherwise they would go through EPP in every
    // row and prove nothing about the mode.
    const std::uint32_t s0 = rig.Read(kS0);
    const std::uint32_t s1 = rig.Read(kS1);
    // EPP is restored so that the last read of the lost case can reach the controller and show
    // that the S1 write was lost as well as the S0 write.
    rig.Write(kEcr, kEcrEpp);

    if (c.reachesController) {
        EXPECT_EQ(rig.emulator.OwnAddress(), 0x3C);
        EXPECT_EQ(s0, 0x3Cu);
        EXPECT_EQ(s1, kSelectOwnAddress) << "serial interface off: S1 reads back what was written";
    } else {
        EXPECT_EQ(rig.emulator.OwnAddress(), kOwnAddress) << "the write must be lost";
        EXPECT_EQ(s0, 0xFFu);
        EXPECT_EQ(s1, 0xFFu);
        // S1 still holds 0xC1 from the reset: S0 selected, the detection byte in it.
        EXPECT_EQ(rig.Read(kS0), kDetectionByte);
    }
}

// gtest builds the test name from the lambda's result, so each row's name must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, EppModeTest,
    ::testing::Values(ModeCase{"Standard", 0x00, false}, ModeCase{"Byte", 0x34, false},
                      ModeCase{"FifoModes", 0x40, false}, ModeCase{"Ecp", 0x60, false},
                      ModeCase{"Reserved", 0xA0, false}, ModeCase{"Configuration", 0xE0, false},
                      ModeCase{"Epp", 0x80, true}, ModeCase{"EppWithLowBitsSet", 0x94, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The three registers as they must stand after 0xA7 went to S0. The one that was selected holds
// 0xA7 and the others keep what the rig programmed: kOwnAddress, kClock12MHz90kHz and 0.
struct SelectCase {
    const char* name;
    std::uint8_t s1;
    std::uint8_t ownAddress;  // expected S0', S2, S3 after the data cycle
    std::uint8_t clock;
    std::uint8_t vector;
};

class RegisterSelectionTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(RegisterSelectionTest, DataCycleReachesTheRegisterS1Selects) {
    const SelectCase& c = GetParam();
    ProgrammedRig rig;
    rig.Write(kS1, c.s1);
    rig.Write(kS0, 0xA7);
    // In the two rows that select the data register this relies on s0ReadBuffer being off. With
    // that fault set, a byte written outside a transfer does not read back.
    EXPECT_EQ(rig.Read(kS0), 0xA7u) << "read back through the same selection";
    EXPECT_EQ(rig.emulator.OwnAddress(), c.ownAddress);
    EXPECT_EQ(rig.emulator.ClockRegister(), c.clock);
    EXPECT_EQ(rig.emulator.VectorRegister(), c.vector);
    EXPECT_TRUE(rig.emulator.BusTrace().empty()) << "no transfer is open, nothing goes out";
}

// With ESO set, ES2 alone still reaches the vector, but ES2 together with ES1 reaches the data
// register. The data rows therefore expect all three other registers unchanged.
INSTANTIATE_TEST_SUITE_P(
    Selections, RegisterSelectionTest,
    ::testing::Values(SelectCase{"OwnAddress", kSelectOwnAddress, 0xA7, kClock12MHz90kHz, 0},
                      SelectCase{"Clock", kSelectClock, kOwnAddress, 0xA7, 0},
                      SelectCase{"Vector", kPin | kEs2, kOwnAddress, kClock12MHz90kHz, 0xA7},
                      SelectCase{"DataWhenOn", kIdle, kOwnAddress, kClock12MHz90kHz, 0},
                      SelectCase{"VectorWhenOn", kPin | kEso | kEs2, kOwnAddress, kClock12MHz90kHz,
                                 0xA7},
                      // ESO with ES1 is the long-distance mode: its data cycles reach S0.
                      SelectCase{"LongDistanceData", kPin | kEso | kEs1 | kEs2, kOwnAddress,
                                 kClock12MHz90kHz, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmulatorReset, NInitPulseClearsTheControllerAndHoldsItWhileLow) {
    ProgrammedRig rig;
    // Taken after the rig is built and compared as a difference, so the test does not depend on
    // how many resets the set-up itself caused.
    const int resets = rig.emulator.ControllerResets();
    // nInit is active low: writing 0 to the control port pulls the line down and starts the pulse.
    rig.Write(kLpt1Base + kControlOffset, 0x00);
    EXPECT_TRUE(rig.emulator.ControllerInReset());
    EXPECT_EQ(rig.Read(kS1), 0xFFu) << "held in reset, it does not answer";
    // These two writes would load 0x3C as own address if the controller listened. The check for
    // 0x00 after the pulse covers them.
    rig.Write(kS1, kSelectOwnAddress);
    rig.Write(kS0, 0x3C);
    EXPECT_EQ(rig.emulator.ControllerResets(), resets) << "a pulse counts once it is over";

    // Raising nInit ends the pulse, and only this edge adds to the reset count.
    rig.Write(kLpt1Base + kControlOffset, kControlNInit);
    EXPECT_EQ(rig.emulator.ControllerResets(), resets + 1);
    EXPECT_EQ(rig.emulator.OwnAddress(), 0x00);
    EXPECT_EQ(rig.emulator.ClockRegister(), 0x00);
    EXPECT_EQ(rig.Read(kS1), kPin) << "PIN set, every control bit cleared";
    EXPECT_EQ(rig.Read(kS0), 0x00u) << "after reset S1 is 0: the data cycle reaches S0'";
}

// readsPerTransfer is the number of the S1 read at which the byte ends. With 3, the first two
// reads give 0x80 (PIN still set) and the third gives 0x00. A value of 0 acts like 1.
struct StatusCase {
    const char* name;
    std::uint8_t address;
    int readsPerTransfer;
    std::vector<std::uint8_t> statuses;  // S1 reads after START
};

class TransferStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TransferStatusTest, PinAndLrbFollowTheByteOnTheBus) {
    const StatusCase& c = GetParam();
    ProgrammedRig rig;
    rig.emulator.GetFaults().statusReadsPerTransfer = c.readsPerTransfer;
    rig.Write(kS0, c.address);
    // The address must be in S0 before this write, because START sends what S0 holds at that
    // moment.
    rig.Write(kS1, kStart);
    std::vector<std::uint8_t> statuses;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
        statuses.push_back(static_cast<std::uint8_t>(rig.Read(kS1)));
    }
    EXPECT_EQ(statuses, c.statuses);
    rig.Write(kS1, kStop);
    // BB is active low, so a set bit means a free bus. The mask leaves the other status bits out
    // of the check.
    EXPECT_EQ(rig.Read(kS1) & kStatusBb, kStatusBb) << "STOP frees the bus";
}

// No slave answers at 0x30, so once PIN falls LRB stays set and S1 reads 0x08 instead of 0x00. BB
// is 0 in every expected value because the transfer is still open.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferStatusTest,
    ::testing::Values(StatusCase{"AcknowledgedAtOnce", 0xA0, 1, {0x00, 0x00}},
                      StatusCase{"AcknowledgedAfterThreeReads", 0xA0, 3, {0x80, 0x80, 0x00, 0x00}},
                      StatusCase{"NotAcknowledged", 0x30, 2, {0x80, 0x08, 0x08}},
                      StatusCase{"ZeroReadsCountAsOne", 0xA0, 0, {0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmulatorBus, BusHeldBusyKeepsBbLowAndSendsNoStart) {
    ProgrammedRig rig;
    rig.emulator.GetFaults().busHeldBusy = true;
    // A free bus would read 0x81 here; the cleared lowest bit is BB reporting the bus as taken.
    EXPECT_EQ(rig.Read(kS1), 0x80u);
    rig.Write(kS0, 0xA0);
    rig.Write(kS1, kStart);
    EXPECT_TRUE(rig.emulator.BusTrace().empty());
}

// Notes what the bus did to it.
class SpySlave final : public sim::I2cSlave {
  public:
    // The direction bit is masked out, so 0x40 and 0x41 both select this slave.
    bool Matches(std::uint8_t addressByte) const override { return (addressByte & 0xFE) == 0x40; }
    void Begin() override { log += 'B'; }
    // Called for data bytes only. The address shows up as the 'B' of Begin, so "Br" stands for an
    // address and one data byte.
    bool Receive(std::uint8_t) override {
        log += 'r';
        // Acknowledges whatever arrives, so no transfer in these tests is cut short by the slave.
        return true;
    }
    void End() override { log += 'E'; }
    // One letter per call, in the order the bus made them: B for Begin, r for Receive, E for End.
    std::string log;
};

struct EndCase {
    const char* name;
    std::uint8_t s1;  // written after the address and one byte went out, then S0 = 0x40
    std::string log;
    bool busBusy;
};

class TransferEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(TransferEndTest, SlaveSeesHowTheTransferEnds) {
    const EndCase& c = GetParam();
    ProgrammedRig rig;
    auto spy = std::make_shared<SpySlave>();
    rig.emulator.AddSlave(spy);
    rig.Write(kS0, 0x40);
    rig.Write(kS1, kStart);
    // The address has to be finished before the next S0 write, since a byte written while PIN is
    // still 1 is dropped and the 'r' would be missing from the log.
    rig.ReadStatusAfterByte();
    rig.Write(kS0, 0x01);
    rig.ReadStatusAfterByte();
    rig.Write(kS1, c.s1);
    // What this byte becomes depends on c.s1: the address of a new transfer after a START, a
    // second data byte after kIdle, the own address with the serial interface off, and nothing on
    // the bus after a STOP.
    rig.Write(kS0, 0x40);
    EXPECT_EQ(spy->log, c.log);
    EXPECT_EQ(rig.emulator.BusBusy(), c.busBusy);
}

// A repeated START ends the running transfer for the slave even when it is addressed again, hence
// the E before the second B. The log is the same for STOP and START chained, so it does not tell
// those two rows apart.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferEndTest,
    ::testing::Values(EndCase{"Stop", kStop, "BrE", false},
                      EndCase{"SerialInterfaceOff", kSelectOwnAddress, "BrE", false},
                      EndCase{"RepeatedStartToTheSameSlave", kStart, "BrEB", true},
                      // STA with STO while master: STOP, then START with the next S0 write.
                      EndCase{"StopAndStartChain", kStart | kSto, "BrEB", true},
                      EndCase{"IdleKeepsTheTransfer", kIdle, "Brr", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first entry of bytes is the register pointer and must be present, as the test reads
// bytes.front(). registers lists index and expected value, and pointer is where the slave stands
// afterwards.
struct FileCase {
    const char* name;
    std::size_t registerCount;
    std::vector<std::uint8_t> bytes;  // after the address
    std::vector<std::pair<std::size_t, std::uint8_t>> registers;
    std::uint8_t pointer;
};

class RegisterFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(RegisterFileTest, FirstByteSetsThePointerLaterBytesAutoIncrement) {
    const FileCase& c = GetParam();
    ProgrammedRig rig;
    auto file = std::make_shared<sim::RegisterFileSlave>(0x70, c.registerCount);
    rig.emulator.AddSlave(file);
    MessageArray message{};
    // The payload of a message starts at index 2, and the length given to WriteMessage counts from
    // there.
    std::copy(c.bytes.begin(), c.bytes.end(), message.begin() + 2);

    ASSERT_EQ(rig.bus.WriteMessage(0x70, static_cast<std::int8_t>(c.bytes.size()), message),
              kStopWritten);
    for (const auto& [index, value] : c.registers) {
        EXPECT_EQ(file->Register(index), value) << "register " << index;
    }
    EXPECT_EQ(file->Pointer(), c.pointer);
    EXPECT_EQ(rig.slave->Register(c.bytes.front()), 0) << "another slave's address";
}

// Pointers are taken modulo the register count. With 4 registers, pointer 0x06 becomes 2, the 9
// lands in register 2 and the pointer ends at 3. Starting at 2 with three values fills 2, 3 and 0,
// which leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Table, RegisterFileTest,
    ::testing::Values(
        FileCase{"Run", 256, {0x10, 1, 2, 3}, {{0x0F, 0}, {0x10, 1}, {0x11, 2}, {0x12, 3}}, 0x13},
        FileCase{"WrapsAtTheTop", 256, {0xFF, 7, 8}, {{0xFF, 7}, {0x00, 8}}, 0x01},
        FileCase{"WrapsAtASmallCount", 4, {0x02, 1, 2, 3}, {{2, 1}, {3, 2}, {0, 3}}, 0x01},
        FileCase{"PointerBeyondTheCount", 4, {0x06, 9}, {{2, 9}}, 0x03},
        FileCase{"PointerOnly", 256, {0x42}, {{0x42, 0}}, 0x42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterFile, EveryMessageStartsWithANewPointer) {
    ProgrammedRig rig;
    MessageArray message{};
    message[2] = 0x05;
    message[3] = 0x11;
    ASSERT_EQ(rig.bus.WriteMessage(0xA0, 2, message), kStopWritten);
    message[2] = 0x09;
    message[3] = 0x22;
    // The first message left the pointer at 0x06. If it carried over, 0x09 would be stored in that
    // register.
    ASSERT_EQ(rig.bus.WriteMessage(0xA0, 2, message), kStopWritten);
    EXPECT_EQ(rig.slave->Register(0x05), 0x11);
    EXPECT_EQ(rig.slave->Register(0x06), 0x00) << "0x09 was a pointer, not data";
    EXPECT_EQ(rig.slave->Register(0x09), 0x22);
}

struct PortCase {
    const char* name;
    std::uint32_t port;
    bool valid;
};

class PortSetTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortSetTest, OnlyTheSystemsPortsAnswer) {
    const PortCase& c = GetParam();
    sim::Emulator emulator;
    // Chosen above 0xFF, the highest value a byte read can return, so a variable still above 0xFF
    // proves that no read has written to it.
    std::uint32_t value = 0xDEAD;
    EXPECT_FALSE(emulator.SetPortVal(c.port, 0, 1)) << "before the library is open";
    EXPECT_FALSE(emulator.GetPortVal(c.port, &value, 1));
    ASSERT_TRUE(emulator.InitializeWinIo());
    EXPECT_EQ(emulator.GetPortVal(c.port, &value, 1), c.valid);
    EXPECT_EQ(value <= 0xFF, c.valid) << "a refused read leaves the variable alone";
    EXPECT_EQ(emulator.SetPortVal(c.port, 0, 1), c.valid);
    EXPECT_FALSE(emulator.GetPortVal(c.port, &value, 2)) << "only byte-wide access";
    // The two entries are the byte-wide read and write made while the library was open. The
    // accesses before opening and the two-byte read were refused, so they add nothing even for a
    // valid port.
    EXPECT_EQ(emulator.PortTrace().size(), c.valid ? 2u : 0u) << "refused accesses are not traced";
    emulator.ShutdownWinIo();
    EXPECT_FALSE(emulator.SetPortVal(c.port, 0, 1)) << "after the library is closed";
}

// The rows sit on the edges of three ranges, 0x378 to 0x37F, 0x778 to 0x77A and 0x3F0 to 0x3F1,
// and on the ports just outside them.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortSetTest,
    ::testing::Values(PortCase{"Data", 0x378, true}, PortCase{"Status", 0x379, true},
                      PortCase{"EppData", 0x37C, true}, PortCase{"LastOfBase", 0x37F, true},
                      PortCase{"PastBase", 0x380, false}, PortCase{"BelowBase", 0x377, false},
                      PortCase{"BeforeEcrSet", 0x777, false}, PortCase{"EcpFifo", 0x778, true},
                      PortCase{"Ecr", 0x77A, true}, PortCase{"PastEcr", 0x77B, false},
                      PortCase{"ConfigIndex", 0x3F0, true}, PortCase{"ConfigData", 0x3F1, true},
                      PortCase{"BelowConfig", 0x3EF, false}, PortCase{"PastConfig", 0x3F2, false},
                      PortCase{"Zero", 0x0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmulatorLibrary, UnavailableLibraryRefusesEverything) {
    sim::Emulator emulator;
    emulator.GetFaults().libraryUnavailable = true;
    EXPECT_FALSE(emulator.InitializeWinIo());
    // Records that the call was made, not that it succeeded.
    EXPECT_TRUE(emulator.InitializeCalled());
    std::uint32_t value = 0;
    EXPECT_FALSE(emulator.GetPortVal(0x378, &value, 1));
    EXPECT_FALSE(emulator.SetPortVal(0x378, 0x55, 1));
    EXPECT_TRUE(emulator.PortTrace().empty());
}

// The failed-access knob: exactly the access it names fails, counted from when it is set, and
// only when told so does that access still reach the controller.
class FailedAccessTest : public ::testing::TestWithParam<bool> {};

TEST_P(FailedAccessTest, OnlyTheNamedAccessFails) {
    const bool reaches = GetParam();
    ProgrammedRig rig;
    // Written before the fault is armed, so that it does not use up one of the counted accesses.
    rig.Write(kS1, kSelectOwnAddress);
    rig.emulator.GetFaults().failedAccessReaches = reaches;
    // Counting starts at 0 with the next access, reads and writes alike, so 1 names the second
    // one.
    rig.emulator.GetFaults().failedAccess = 1;
    std::uint32_t value = 0;
    EXPECT_TRUE(rig.emulator.GetPortVal(kS0, &value, 1)) << "access 0";
    EXPECT_FALSE(rig.emulator.SetPortVal(kS0, 0x3C, 1)) << "access 1";
    // The caller sees a failure either way. Only the register tells whether the refused write took
    // effect: 0x3C if it did, kOwnAddress if not.
    EXPECT_EQ(rig.emulator.OwnAddress(), reaches ? 0x3C : kOwnAddress);
    EXPECT_TRUE(rig.emulator.SetPortVal(kS0, 0x2A, 1)) << "access 2";
    EXPECT_TRUE(rig.emulator.SetPortVal(kS0, 0x2B, 1)) << "it fails once only";
    EXPECT_EQ(rig.emulator.OwnAddress(), 0x2B);
    // Set again, it counts afresh.
    rig.emulator.GetFaults().failedAccess = 0;
    EXPECT_FALSE(rig.emulator.GetPortVal(kS0, &value, 1));
    EXPECT_TRUE(rig.emulator.GetPortVal(kS0, &value, 1));
}

INSTANTIATE_TEST_SUITE_P(Emulator, FailedAccessTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Reaches" : "NeverHappens");
});

TEST(EmulatorTrace, HoldsEveryBusEventInOrder) {
    ProgrammedRig rig;
    MessageArray message{};
    message[2] = 0x01;
    ASSERT_EQ(rig.bus.WriteMessage(0xA0, 1, message), kStopWritten);
    // The last field is the acknowledge, which matters for Byte events; START and STOP carry 0 and
    // false.
    EXPECT_EQ(rig.emulator.BusTrace(),
              (std::vector<sim::BusEvent>{{sim::BusEvent::Kind::Start, 0, false},
                                          {sim::BusEvent::Kind::Byte, 0xA0, true},
                                          {sim::BusEvent::Kind::Byte, 0x01, true},
                                          {sim::BusEvent::Kind::Stop, 0, false}}));
    rig.emulator.ClearTrace();
    EXPECT_TRUE(rig.emulator.BusTrace().empty());
    EXPECT_TRUE(rig.emulator.PortTrace().empty());
}

// A run of any length holds a bounded trace, whose tail is the run's own: the same rig
// without the bound would have ended with the same entries.
TEST(EmulatorTrace, KeepsTheNewestEntriesWithinItsLimit) {
    ProgrammedRig bounded;
    ProgrammedRig whole;
    bounded.emulator.SetTraceLimit(40);
    // Far more than this run produces, so nothing is trimmed and the full trace can serve as the
    // reference.
    whole.emulator.SetTraceLimit(1'000'000);
    MessageArray message{};
    message[2] = 0x01;
    message[3] = 0x02;
    for (int i = 0; i < 25; ++i) {
        // A different data byte each round keeps the rounds apart, so a tail taken from the wrong
        // round would not compare equal.
        message[3] = static_cast<std::uint8_t>(i);
        for (ProgrammedRig* rig : {&bounded, &whole}) {
            rig->bus.ResetController(kTestPattern);
            ASSERT_EQ(rig->bus.WriteMessage(0xA0, 2, message), kStopWritten);
        }
        // A trace may grow to twice its limit before it is trimmed, so the bound is 80 entries and
        // not 40. It is checked every round because an overshoot could be gone by the end.
        EXPECT_LE(bounded.emulator.PortTrace().size(), 2 * 40u);
        EXPECT_LE(bounded.emulator.BusTrace().size(), 2 * 40u);
    }
    const auto tail = [](const auto& all, std::size_t n) {
        return std::vector(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
    };
    // tail() steps back 40 entries from the end, which is only valid if that many exist. ASSERT
    // stops the test before it would step past the beginning.
    ASSERT_GE(bounded.emulator.PortTrace().size(), 40u);
    ASSERT_GE(bounded.emulator.BusTrace().size(), 40u);
    EXPECT_EQ(tail(bounded.emulator.PortTrace(), 40), tail(whole.emulator.PortTrace(), 40));
    EXPECT_EQ(tail(bounded.emulator.BusTrace(), 40), tail(whole.emulator.BusTrace(), 40));
    // Each round gives START, the address, two bytes and STOP, and the controller reset adds no
    // bus event: 125 in all, enough to force trimming at a limit of 40.
    EXPECT_EQ(whole.emulator.BusTrace().size(), 25u * 5u);
}

// The emulator as it comes bounds its traces by itself, without a window to trim them.
TEST(EmulatorTrace, TheDefaultLimitHoldsOverALongRun) {
    ProgrammedRig rig;
    const std::size_t limit = sim::Emulator::kTraceLimit;
    ASSERT_EQ(rig.emulator.TraceLimit(), limit);
    std::uint32_t value = 0;
    // Each read adds one port entry, so three times the limit is sure to pass the point at twice
    // the limit where trimming must have happened.
    for (std::size_t i = 0; i < 3 * limit; ++i) {
        ASSERT_TRUE(rig.emulator.GetPortVal(static_cast<std::uint32_t>(kS1), &value, 1));
    }
    // Trimming must leave at least the newest limit entries, and the next check keeps the size
    // below double that.
    EXPECT_GE(rig.emulator.PortTrace().size(), limit);
    EXPECT_LT(rig.emulator.PortTrace().size(), 2 * limit);
}

struct DescriptionCase {
    const char* name;
    std::uint32_t base;
    bool controllerAbsent;
    bool withSlave;
    std::string text;
};

class EmulatorDescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(EmulatorDescriptionTest, NamesThePortControllerAndSlaves) {
    const DescriptionCase& c = GetParam();
    sim::Emulator emulator(c.base);
    emulator.GetFaults().controllerAbsent = c.controllerAbsent;
    if (c.withSlave) {
        // Given with the read bit set on purpose of the expected text: the description names the
        // slave by its write address, 0xA0.
        emulator.AddSlave(std::make_shared<sim::RegisterFileSlave>(0xA1));
    }
    EXPECT_EQ(emulator.Description(), c.text);
}

// The slaves are listed even when the controller is absent, and the base address is printed as
// passed to the constructor.
INSTANTIATE_TEST_SUITE_P(
    Table, EmulatorDescriptionTest,
    ::testing::Values(
        DescriptionCase{
            "WithSlave", 0x378, false, true,
            "Port: simulated at 0x378 with a PCF8584; I2C slaves: register file at 0xA0"},
        DescriptionCase{"NoSlaves", 0x378, false, false,
                        "Port: simulated at 0x378 with a PCF8584 and no I2C slaves"},
        DescriptionCase{"ControllerAbsent", 0x278, true, true,
                        "Port: simulated at 0x278 with no PCF8584; I2C slaves: register file at "
                        "0xA0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pcmd::test
