/*
 * Checks how port-register accesses turn into ppdev system calls, by running PpdevPortLibrary on a
 * fake that logs the calls as text and can be told what to return or fail with. A test opens the
 * port, makes accesses and compares the logged lines, in order, with an expected list; the log is
 * often cleared in between to keep earlier steps out of the comparison. The EPP mode and the line
 * direction carry over from one access to the next, so the order of accesses decides which ioctls
 * appear. The last group puts a BusAdapter on top and checks port set-up, resets and a message.
 */
#include "bus/linux/PpdevPortLibrary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>

#include "bus/BusAdapter.h"
#include "bus/Registers.h"
#include "tests/bus/kernel/FakeLinuxSys.h"
#include "tests/bus/linux/RegisterAccess.h"
#include "tests/support/SteppingCounter.h"

namespace pcmd {
namespace {

using test::FakeLinuxSys;
using test::Read;
using test::RefusedRead;
using test::RefusedWrite;
using test::Write;
using Calls = std::vector<std::string>;

// Also the key under which an open error is planted in the fake, and part of the expected "open"
// lines, which spell the path out: change them together.
constexpr const char* kDevice = "/dev/parport0";
// The data-line byte of the controller's reset, as the window uses it.
constexpr std::uint8_t kPattern = 0xFD;

// Drops the open and claim calls from the log, so that expected lists start at the first access. A
// failed open is reported here and gives nullptr, so callers must check the result before using
// it. The fake has to outlive the library, whose destructor still makes release and close calls
// through it.
std::unique_ptr<PpdevPortLibrary> OpenOn(FakeLinuxSys& sys) {
    auto ports = PpdevPortLibrary::Open(sys, kDevice, kLpt1Base);
    EXPECT_TRUE(ports) << ports.error();
    sys.calls.clear();
    return ports ? std::move(ports).value() : nullptr;
}

// Exclusive access is requested before the claim, and the order is part of the check.
// InitializeWinIo then succeeds without a step of its own, because Open has already done the work.
TEST(PpdevOpenTest, OpensNonBlockingAndClaimsExclusively) {
    FakeLinuxSys sys;
    auto ports = PpdevPortLibrary::Open(sys, kDevice, kLpt1Base);
    ASSERT_TRUE(ports) << ports.error();
    EXPECT_EQ(sys.calls,
              (Calls{"open /dev/parport0 O_RDWR|O_NONBLOCK", "ioctl PPEXCL", "ioctl PPCLAIM"}));
    EXPECT_TRUE((*ports)->InitializeWinIo());
    EXPECT_EQ((*ports)->Description(), "Port: ppdev /dev/parport0");
}

// One step of Open made to fail. The calls list is the complete log, so it also proves that no
// later step is tried after the failing one.
struct OpenFailureCase {
    const char* failing;  // "open" or an ioctl name
    int error;
    Calls calls;
};

class PpdevOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(PpdevOpenFailureTest, AFailedStepClosesTheDeviceAndKeepsTheReason) {
    const OpenFailureCase& c = GetParam();
    FakeLinuxSys sys;
    if (std::string(c.failing) == "open") {
        sys.openErrors[kDevice] = c.error;
    } else {
        sys.ioctlErrors[c.failing] = c.error;
    }
    const auto opened = PpdevPortLibrary::Open(sys, kDevice, kLpt1Base);
    // Checked straight after Open, before the string work below could overwrite errno. For the
    // ioctl cases it also shows that the clean-up's close does not replace the error of the step
    // that failed.
    EXPECT_EQ(errno, c.error) << "the caller explains the failure by errno";
    EXPECT_FALSE(opened);
    const std::string& why = opened.error();
    EXPECT_EQ(sys.calls, c.calls);
    // The message has to name both the failing step and the system's text for the error.
    EXPECT_NE(why.find(c.failing), std::string::npos) << why;
    EXPECT_NE(why.find(std::strerror(c.error)), std::string::npos) << why;
}

// A failed open has no descriptor to close, so its list ends there; a failure at either ioctl ends
// with "close". A failed claim is followed by no PPRELEASE, since nothing was claimed.
INSTANTIATE_TEST_SUITE_P(
    Steps, PpdevOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"open", EACCES, {"open /dev/parport0 O_RDWR|O_NONBLOCK"}},
        OpenFailureCase{"open", ENOENT, {"open /dev/parport0 O_RDWR|O_NONBLOCK"}},
        OpenFailureCase{
            "PPEXCL", EBUSY, {"open /dev/parport0 O_RDWR|O_NONBLOCK", "ioctl PPEXCL", "close"}},
        OpenFailureCase{
            "PPCLAIM",
            ENXIO,
            {"open /dev/parport0 O_RDWR|O_NONBLOCK", "ioctl PPEXCL", "ioctl PPCLAIM", "close"}}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) {
        // The errno keeps the names unique, as "open" occurs twice: EACCES, 13 on Linux, gives
        // "openErrno13". GoogleTest rejects duplicate names.
        return std::string(info.param.failing) + "Errno" + std::to_string(info.param.error);
    });

// A sequence of accesses made on one open port and the complete log it must leave. The name
// becomes the test's suffix, so it may hold only letters and digits and must be unique.
struct TranslationCase {
    const char* name;
    std::vector<test::RegisterAccess> accesses;
    Calls calls;
};

class PpdevTranslationTest : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(PpdevTranslationTest, RegisterAccessesBecomeTheseCalls) {
    FakeLinuxSys sys;
    // Three different values, so that a read answered from the wrong register shows up as a wrong
    // byte: 0x0C can only be control, 0x78 status and 0x81 an EPP read().
    sys.controlRegister = 0x0C;
    sys.statusRegister = 0x78;
    sys.readValue = 0x81;
    auto ports = OpenOn(sys);
    ASSERT_NE(ports, nullptr);
    // The same library object serves the whole sequence, so its remembered mode and direction are
    // tested too. Three reads of 0x37B give one PPSETMODE, one PPDATADIR and three "read" lines.
    for (const test::RegisterAccess& access : GetParam().accesses) {
        test::ExpectAccess(*ports, access);
    }
    EXPECT_EQ(sys.calls, GetParam().calls);
}

// With the base at 0x378, 0x379 is status, 0x37A control, 0x37B the EPP address cycle, 0x37C the
// EPP data cycle and 0x77A (base + 0x402) the ECR. The ECR's top three bits select the mode: 0x34
// >> 5 = 1 gives BYTE, 0x80 >> 5 = 4 gives EPP, 0x00 gives COMPAT, while 0x60 (3) and 0xE0 (7) are
// refused. Refused accesses leave the log empty. 0x10378 checks that a port number is not cut to
// 16 bits, which would make it 0x378.
INSTANTIATE_TEST_SUITE_P(
    Registers, PpdevTranslationTest,
    ::testing::Values(
        TranslationCase{"DataWrite", {Write(0x378, 0xFD)}, {"ioctl PPWDATA 0xFD"}},
        TranslationCase{"DataWriteKeepsLowByte", {Write(0x378, 0x1AA)}, {"ioctl PPWDATA 0xAA"}},
        TranslationCase{"DataReadBack",
                        {Write(0x378, 0x55), Read(0x378, 0x55)},
                        {"ioctl PPWDATA 0x55", "ioctl PPRDATA"}},
        TranslationCase{"ControlRead", {Read(0x37A, 0x0C)}, {"ioctl PPRCONTROL"}},
        TranslationCase{"NInitPulse",
                        {Write(0x37A, 0x08), Write(0x37A, 0x04)},
                        {"ioctl PPWCONTROL 0x08", "ioctl PPWCONTROL 0x04"}},
        TranslationCase{"StatusRead", {Read(0x379, 0x78)}, {"ioctl PPRSTATUS"}},
        TranslationCase{"StatusIsReadOnly", {RefusedWrite(0x379, 0x00)}, {}},
        TranslationCase{
            "AddressCycleWrite", {Write(0x37B, 0xC5)}, {"ioctl PPSETMODE EPP|ADDR", "write 0xC5"}},
        TranslationCase{
            "DataCycleWrite", {Write(0x37C, 0x1C)}, {"ioctl PPSETMODE EPP", "write 0x1C"}},
        TranslationCase{"AddressCycleRead",
                        {Read(0x37B, 0x81)},
                        {"ioctl PPSETMODE EPP|ADDR", "ioctl PPDATADIR reverse", "read"}},
        TranslationCase{
            "StatusPollingSetsTheModeAndDirectionOnce",
            {Read(0x37B, 0x81), Read(0x37B, 0x81), Read(0x37B, 0x81)},
            {"ioctl PPSETMODE EPP|ADDR", "ioctl PPDATADIR reverse", "read", "read", "read"}},
        // As the kernel's ECP+EPP helpers: lines in before a read, out before a write; the
        // claim left them out.
        TranslationCase{"CyclesTurnTheLinesAroundOnlyWhenTheDirectionChanges",
                        {Write(0x37C, 0x41), Read(0x37B, 0x81), Read(0x37B, 0x81),
                         Write(0x37C, 0x42), Write(0x37B, 0xC3), Read(0x37C, 0x81)},
                        {"ioctl PPSETMODE EPP", "write 0x41", "ioctl PPSETMODE EPP|ADDR",
                         "ioctl PPDATADIR reverse", "read", "read", "ioctl PPSETMODE EPP",
                         "ioctl PPDATADIR forward", "write 0x42", "ioctl PPSETMODE EPP|ADDR",
                         "write 0xC3", "ioctl PPSETMODE EPP", "ioctl PPDATADIR reverse", "read"}},
        TranslationCase{"AlternatingCyclesSwitchEachTime",
                        {Write(0x37B, 0x80), Write(0x37C, 0x55), Write(0x37B, 0xA0)},
                        {"ioctl PPSETMODE EPP|ADDR", "write 0x80", "ioctl PPSETMODE EPP",
                         "write 0x55", "ioctl PPSETMODE EPP|ADDR", "write 0xA0"}},
        TranslationCase{"EcrStandardFindsTheLinesDrivenAfterTheClaim",
                        {Write(0x77A, 0x00)},
                        {"ioctl PPSETMODE COMPAT"}},
        TranslationCase{"EcrStandardTwiceSetsTheModeOnce",
                        {Write(0x77A, 0x00), Write(0x77A, 0x00)},
                        {"ioctl PPSETMODE COMPAT"}},
        TranslationCase{"EppReadTurnsTheLinesAroundUntilStandardMode",
                        {Write(0x77A, 0x00), Read(0x37C, 0x81), Write(0x77A, 0x00)},
                        {"ioctl PPSETMODE COMPAT", "ioctl PPSETMODE EPP", "ioctl PPDATADIR reverse",
                         "read", "ioctl PPSETMODE COMPAT", "ioctl PPDATADIR forward"}},
        TranslationCase{"EppWriteLeavesTheLinesDriven",
                        {Write(0x77A, 0x00), Write(0x37B, 0xC1), Write(0x77A, 0x00)},
                        {"ioctl PPSETMODE COMPAT", "ioctl PPSETMODE EPP|ADDR", "write 0xC1",
                         "ioctl PPSETMODE COMPAT"}},
        TranslationCase{"EcrByte", {Write(0x77A, 0x34)}, {"ioctl PPSETMODE BYTE"}},
        TranslationCase{"EcrEppThenDataCycleNeedsNoSecondMode",
                        {Write(0x77A, 0x80), Write(0x37C, 0x55)},
                        {"ioctl PPSETMODE EPP", "write 0x55"}},
        TranslationCase{"EcrEppThenAddressCycle",
                        {Write(0x77A, 0x80), Write(0x37B, 0xC1)},
                        {"ioctl PPSETMODE EPP", "ioctl PPSETMODE EPP|ADDR", "write 0xC1"}},
        TranslationCase{
            "EcrSameModeTwice", {Write(0x77A, 0x34), Write(0x77A, 0x34)}, {"ioctl PPSETMODE BYTE"}},
        TranslationCase{
            "EcrUnsupportedModeFails", {RefusedWrite(0x77A, 0x60), RefusedWrite(0x77A, 0xE0)}, {}},
        TranslationCase{"EcrIsNotReadable", {RefusedRead(0x77A)}, {}},
        TranslationCase{"SuperIoPairIsSkipped",
                        {RefusedWrite(0x3F0, 0x01), RefusedWrite(0x3F1, 0x96), RefusedRead(0x3F1)},
                        {}},
        TranslationCase{"UnreachableRegistersOfThePort",
                        {RefusedWrite(0x37D, 0x00), RefusedRead(0x37F), RefusedWrite(0x778, 0x00),
                         RefusedRead(0x779)},
                        {}},
        TranslationCase{"OtherPortsAreRefused",
                        {RefusedWrite(0x377, 0x00), RefusedWrite(0x380, 0x00), RefusedRead(0x3F2),
                         RefusedWrite(0x278, 0x00), RefusedWrite(0x10378, 0x00)},
                        {}},
        TranslationCase{
            "OnlyByteSizedAccesses",
            {RefusedWrite(0x378, 0x55, 2), RefusedRead(0x37C, 4), RefusedWrite(0x37B, 0xC1, 0)},
            {}}),
    [](const ::testing::TestParamInfo<TranslationCase>& info) { return info.param.name; });

TEST(PpdevShutdownTest, ReturnsToCompatibilityModeBeforeReleaseAndCloseOnce) {
    FakeLinuxSys sys;
    auto ports = OpenOn(sys);
    ASSERT_NE(ports, nullptr);
    // Leaves the port in EPP address mode, so that shutdown has a mode to undo. Being a write, it
    // leaves the lines driven forward.
    ASSERT_TRUE(ports->SetPortVal(0x37B, kIdle, 1));
    sys.calls.clear();

    ports->ShutdownWinIo();
    // The mode change must come first, because the port can no longer be changed once the claim is
    // released.
    EXPECT_EQ(sys.calls, (Calls{"ioctl PPSETMODE COMPAT", "ioctl PPRELEASE", "close"}));
    EXPECT_FALSE(ports->InitializeWinIo());

    sys.calls.clear();
    std::uint32_t value = 0;
    // After shutdown, accesses must fail without reaching the closed descriptor. The second
    // shutdown and the destructor must add nothing either, or the device would be released and
    // closed twice.
    EXPECT_FALSE(ports->SetPortVal(0x37B, kIdle, 1));
    EXPECT_FALSE(ports->GetPortVal(0x37B, &value, 1));
    ports->ShutdownWinIo();
    ports.reset();
    EXPECT_EQ(sys.calls, Calls{}) << "nothing is touched after release";
}

// The destructor must make the same three calls in the same order as an explicit shutdown, so an
// owner that returns early still gives the port back in COMPAT.
TEST(PpdevShutdownTest, DestructionWithoutShutdownStillReleasesInCompatibilityMode) {
    FakeLinuxSys sys;
    auto ports = OpenOn(sys);
    ASSERT_NE(ports, nullptr);
    ASSERT_TRUE(ports->SetPortVal(0x37C, kOwnAddress, 1));
    sys.calls.clear();
    ports.reset();
    EXPECT_EQ(sys.calls, (Calls{"ioctl PPSETMODE COMPAT", "ioctl PPRELEASE", "close"}));
}

// One EPP cycle with scripted results. The defaults describe a failing data-cycle read, so each
// case spells out just what differs from that.
struct CycleFailureCase {
    const char* name = "";
    bool write = false;
    std::deque<int> script = {};  // per read() or write(): a byte / count, or -errno
    bool ok = false;
    std::uint32_t value = 0;  // what a read that works gives
    // How many read() or write() calls must appear in the log. Scripts hold one entry more than a
    // failing case may use: {-EAGAIN, 0x37} with one attempt fails the test if a retry picks up
    // the 0x37.
    int attempts = 0;
    std::uint32_t port = 0x37C;  // S0 (an EPP data cycle); 0x37B is S1 (an address cycle)
};

class PpdevCycleFailureTest : public ::testing::TestWithParam<CycleFailureCase> {};

TEST_P(PpdevCycleFailureTest, AnUnansweredCycleEndsAfterBoundedAttempts) {
    const CycleFailureCase& c = GetParam();
    FakeLinuxSys sys;
    auto ports = OpenOn(sys);
    ASSERT_NE(ports, nullptr);
    (c.write ? sys.writeScript : sys.readScript) = c.script;

    // A marker no single byte can equal: a failed read must leave it untouched, and a successful
    // one must replace all 32 bits, so that 0x37 arrives as 0x37 and not 0xDEADBE37.
    std::uint32_t value = 0xDEADBEEF;
    const bool ok =
        c.write ? ports->SetPortVal(c.port, 0x42, 1) : ports->GetPortVal(c.port, &value, 1);
    EXPECT_EQ(ok, c.ok);
    if (!c.write) {
        EXPECT_EQ(value, c.ok ? c.value : 0xDEADBEEF);
    }
    // Mode and direction are set once before the first attempt; a retry repeats just the read() or
    // write().
    Calls expected{c.port == 0x37C ? "ioctl PPSETMODE EPP" : "ioctl PPSETMODE EPP|ADDR"};
    // The port is freshly claimed, with its lines driven outwards, so a read has to turn them and
    // a write does not.
    if (!c.write) {
        expected.push_back("ioctl PPDATADIR reverse");
    }
    expected.insert(expected.end(), static_cast<std::size_t>(c.attempts),
                    c.write ? "write 0x42" : "read");
    EXPECT_EQ(sys.calls, expected);
}

// The retry rule depends on the error and on the cycle. EINTR is repeated for reads and writes,
// but a write interrupted three times gives up. EAGAIN is retried for the address-cycle read
// alone, with three attempts in total. For a write, a count of 0 fails like an error, and EIO on a
// read ends at once.
INSTANTIATE_TEST_SUITE_P(
    Cycles, PpdevCycleFailureTest,
    ::testing::Values(
        // An S0 read that timed out may have started the next byte: it is never made again.
        CycleFailureCase{
            .name = "DataReadTimedOutIsNotRetried", .script = {-EAGAIN, 0x37}, .attempts = 1},
        // A status read has no side effect: it is tried again.
        CycleFailureCase{.name = "StatusReadTimesOutEveryTime",
                         .script = {-EAGAIN, -EAGAIN, -EAGAIN, 0x55},
                         .attempts = 3,
                         .port = 0x37B},
        CycleFailureCase{.name = "StatusReadAnsweredOnSecondTry",
                         .script = {-EAGAIN, 0x37},
                         .ok = true,
                         .value = 0x37,
                         .attempts = 2,
                         .port = 0x37B},
        CycleFailureCase{.name = "ReadInterruptedThenAnswered",
                         .script = {-EINTR, 0x00},
                         .ok = true,
                         .value = 0x00,
                         .attempts = 2},
        CycleFailureCase{.name = "ReadIoErrorIsNotRetried", .script = {-EIO, 0x55}, .attempts = 1},
        CycleFailureCase{
            .name = "WriteTimedOutIsNotRepeated", .write = true, .script = {0, 1}, .attempts = 1},
        CycleFailureCase{.name = "WriteAgainIsNotRepeated",
                         .write = true,
                         .script = {-EAGAIN, 1},
                         .attempts = 1},
        CycleFailureCase{.name = "WriteInterruptedIsRepeated",
                         .write = true,
                         .script = {-EINTR, 1},
                         .ok = true,
                         .attempts = 2},
        CycleFailureCase{.name = "WriteInterruptedEveryTime",
                         .write = true,
                         .script = {-EINTR, -EINTR, -EINTR, 1},
                         .attempts = 3}),
    [](const ::testing::TestParamInfo<CycleFailureCase>& info) { return info.param.name; });

TEST(PpdevCycleFailureTest, ATimedOutReadReachesTheBusAsFloatingLines) {
    FakeLinuxSys sys;
    auto ports = OpenOn(sys);
    ASSERT_NE(ports, nullptr);
    // One entry for each of the three attempts a status read gets, so the whole read fails and
    // ReadPort has to supply 0xFF itself.
    sys.readScript = {-EAGAIN, -EAGAIN, -EAGAIN};
    EXPECT_EQ(ReadPort(*ports, 0x37B), 0xFF);
}

// The library may remember a mode only after its ioctl succeeded. If it noted EPP|ADDR on the
// failed try, the second write would skip PPSETMODE and go out in the wrong mode. The log shows
// the ioctl twice but one write, so the failed try sent no byte.
TEST(PpdevCycleFailureTest, AFailedModeChangeIsTriedAgainOnTheNextCycle) {
    FakeLinuxSys sys;
    auto ports = OpenOn(sys);
    ASSERT_NE(ports, nullptr);
    sys.ioctlErrors["PPSETMODE"] = EINVAL;
    EXPECT_FALSE(ports->SetPortVal(0x37B, kIdle, 1));
    sys.ioctlErrors.clear();
    EXPECT_TRUE(ports->SetPortVal(0x37B, kIdle, 1));
    EXPECT_EQ(sys.calls,
              (Calls{"ioctl PPSETMODE EPP|ADDR", "ioctl PPSETMODE EPP|ADDR", "write 0xC1"}));
}

TEST(PpdevBusAdapterTest, PortSetUpAndControllerResetProduceTheseCalls) {
    FakeLinuxSys sys;
    sys.controlRegister = 0x0C;
    // Answers the read-back that ends the reset, which is what makes ResetController return the
    // detection byte.
    sys.readValue = kDetectionByte;
    auto ports = OpenOn(sys);
    ASSERT_NE(ports, nullptr);
    test::SteppingCounter counter;
    BusAdapter bus(*ports, counter);
    bus.SetBasePort(kLpt1Base);

    EXPECT_EQ(bus.SetUpPort(), kSetUpDataByte);
    // The data byte is read back with PPRDATA, which is not an EPP cycle, so no PPDATADIR appears
    // and the lines stay driven for the reset that follows.
    EXPECT_EQ(sys.calls, (Calls{"ioctl PPSETMODE BYTE", "ioctl PPSETMODE EPP", "ioctl PPWDATA 0x55",
                                "ioctl PPRDATA"}))
        << "the Super-I/O writes are skipped";

    sys.calls.clear();
    EXPECT_EQ(bus.ResetController(kPattern), kDetectionByte);
    // From c = 0x0C, 0x08 has bit 2 (nInit) clear and 0x04 has it set again, which makes the
    // pulse; the pattern is written before each edge. Address and data cycles alternate from there
    // on, so each one needs its own PPSETMODE. There is no "PPDATADIR forward" at the start, since
    // nothing has turned the lines yet.
    EXPECT_EQ(sys.calls, (Calls{
                             "ioctl PPSETMODE COMPAT",    // ECR: standard mode, lines driven
                             "ioctl PPRCONTROL",          // c = 0x0C
                             "ioctl PPWDATA 0xFD",        // pattern
                             "ioctl PPWCONTROL 0x08",     // nInit low
                             "ioctl PPWDATA 0xFD",        // pattern again
                             "ioctl PPWCONTROL 0x04",     // nInit high
                             "ioctl PPSETMODE EPP",       // ECR: EPP
                             "ioctl PPSETMODE EPP|ADDR",  // S1 = 0x80
                             "write 0x80",                //
                             "ioctl PPSETMODE EPP",       // S0' = 0x55
                             "write 0x55",                //
                             "ioctl PPSETMODE EPP|ADDR",  // S1 = 0xA0
                             "write 0xA0",                //
                             "ioctl PPSETMODE EPP",       // S2 = 0x1C
                             "write 0x1C",                //
                             "ioctl PPSETMODE EPP|ADDR",  // S1 = 0xC1
                             "write 0xC1",                //
                             "ioctl PPSETMODE EPP",       // S0 = 0x55, read back
                             "write 0x55",                //
                             "ioctl PPDATADIR reverse",   // lines in for the read
                             "read",                      //
                         }));

    // The read-back turned the lines around: the next reset must drive its pattern again.
    sys.calls.clear();
    bus.ResetController(kPattern);
    // Guards the iterator range below, which would run past the end of a shorter log.
    ASSERT_GE(sys.calls.size(), 3u);
    // The direction has to change back before the pattern is written, or the data lines would
    // still be inputs. Comparing three entries is enough, as the rest of the sequence was checked
    // above.
    EXPECT_EQ(Calls(sys.calls.begin(), sys.calls.begin() + 3),
              (Calls{"ioctl PPSETMODE COMPAT", "ioctl PPDATADIR forward", "ioctl PPRCONTROL"}));

    sys.calls.clear();
    ports->ShutdownWinIo();
    EXPECT_EQ(sys.calls, (Calls{"ioctl PPSETMODE COMPAT", "ioctl PPRELEASE", "close"}));
}

TEST(PpdevBusAdapterTest, AnAbsentControllerIsNotFoundWithoutHanging) {
    FakeLinuxSys sys;
    auto ports = OpenOn(sys);
    ASSERT_NE(ports, nullptr);
    sys.readValue = 0;
    // Far more time-outs than needed: a reset makes one data-cycle read, and such a read is not
    // retried after EAGAIN.
    sys.readScript.assign(64, -EAGAIN);  // no adapter answers an EPP cycle
    test::SteppingCounter counter;
    BusAdapter bus(*ports, counter);
    bus.SetBasePort(kLpt1Base);
    // What "Reset PCF" runs: a reset, the port set-up after a failed one, the second reset.
    EXPECT_NE(bus.ResetController(kPattern), kDetectionByte);
    // The result is not checked; the call is there to put the port through set-up between the two
    // resets.
    bus.SetUpPort();
    EXPECT_NE(bus.ResetController(kPattern), kDetectionByte);
}

// Under ppdev a cycle the adapter does not answer comes back as EAGAIN: the message ends there
// with STOP, names the byte whose cycle timed out, and the status is read afterwards to clear
// the time-out bit.
TEST(PpdevBusAdapterTest, AnEppTimeoutWhileSendingIsNamed) {
    FakeLinuxSys sys;
    auto ports = OpenOn(sys);
    ASSERT_NE(ports, nullptr);
    test::SteppingCounter counter;
    BusAdapter bus(*ports, counter);
    bus.SetBasePort(kLpt1Base);
    std::optional<TransferReport> report;
    // Keeps the latest report by overwriting the earlier one. std::get throws if the adapter
    // delivers another kind of BusReport, which would fail the test.
    bus.SetObserver([&report](const BusReport& r) { report = std::get<TransferReport>(r); });
    // Bus free, the address acknowledged; then the adapter stops answering.
    sys.readScript = {kStatusPin | kStatusBb, 0x00};
    // A status read takes up to three attempts, so 3 * kWaitTimedOut entries cover a wait that
    // polls to its limit with every poll failing.
    sys.readScript.insert(sys.readScript.end(), 3 * kWaitTimedOut, -EAGAIN);
    MessageArray message{};
    // The two bytes to send sit at indices 2 and 3, matching the count of 2 passed to
    // WriteMessage.
    message[2] = 0x10;
    message[3] = 0x55;

    EXPECT_EQ(bus.WriteMessage(0xA0, 2, message), kNoStop);
    ASSERT_TRUE(report.has_value());
    // The position here is 1 although the failed byte is bytes[0]: the two do not count from the
    // same start.
    EXPECT_EQ(report->eppTimedOutAt, 1);
    EXPECT_EQ(report->bytes[0].outcome, ByteOutcome::CycleFailed)
        << "the wait's failed status read ends the message at once";
    EXPECT_EQ(report->bytes[1].outcome, ByteOutcome::Skipped);
    // A failed cycle is kept apart from a wait that ran out, so this field stays empty.
    EXPECT_FALSE(report->timedOutByte.has_value());
    EXPECT_TRUE(report->stopSent);
    // The first entry is the last failed status read. STOP is an address cycle like that read, so
    // the lines must be turned but no PPSETMODE comes between them.
    const Calls tail(sys.calls.end() - 4, sys.calls.end());
    EXPECT_EQ(tail, (Calls{"read", "ioctl PPDATADIR forward", "write 0xC3", "ioctl PPRSTATUS"}))
        << "STOP, then the status read that clears the time-out bit";
}

}  // namespace
}  // namespace pcmd
