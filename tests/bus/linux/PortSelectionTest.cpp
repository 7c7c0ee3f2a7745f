/*
 * Checks how a way to the parallel port is found and chosen: the search of /proc for the port at
 * 888, the choice between raw I/O and ppdev, and the dropping of privileges around it. Each test
 * sets up a fake Linux system, runs one function and then reads the results, the log text and the
 * fake's record of calls. That record is in order, and the tests rely on it: capabilities must be
 * gone before a device is opened. A selection gives a library even when there is no access, and
 * that library then carries the reason. The same selection is run both with its default choice and
 * with one way named by the user.
 */
#include "bus/linux/PortSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include "core/TextOut.h"

#include "bus/Registers.h"
#include "bus/linux/PpdevPortLibrary.h"
#include "tests/bus/kernel/FakeLinuxSys.h"

namespace pcmd {
namespace {

using test::FakeLinuxSys;
using Calls = std::vector<std::string>;

struct FindCase {
    const char* name;
    // The order of the pairs is the order in which the ports are added to the fake, which
    // LowestNumberFirstNotListingOrder depends on.
    std::vector<std::pair<std::string, std::string>> parports;  // entry, base-addr contents
    // Empty when no listed port has the wanted base address.
    std::optional<std::string> device;
};

class FindParportTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindParportTest, ThePortWhoseBaseAddressIs888) {
    FakeLinuxSys sys;
    for (const auto& [name, baseAddr] : GetParam().parports) {
        sys.AddParport(name, baseAddr);
    }
    EXPECT_EQ(FindParportDevice(sys, kLpt1Base), GetParam().device);
}

// The first number in the file is the base, read as a whole decimal number: 8880 begins with 888
// but is another address, and "1912 888" has the right number in the wrong place. Entries must be
// parport followed by a number, so default, parport and parportX are passed over even with a
// matching address. Ports are tried by number, not by text, which would put parport10 ahead of
// parport2.
INSTANTIATE_TEST_SUITE_P(
    Listings, FindParportTest,
    ::testing::Values(
        FindCase{"OnlyPort", {{"parport0", "888\t1912\n"}}, "/dev/parport0"},
        FindCase{"SecondPort",
                 {{"parport0", "632\t1656\n"}, {"parport1", "888\t1912\n"}},
                 "/dev/parport1"},
        FindCase{"OtherBaseOnly", {{"parport0", "632\t1656\n"}}, std::nullopt},
        FindCase{"NoPorts", {}, std::nullopt},
        FindCase{"SecondNumberIsNotTheBase", {{"parport0", "1912\t888\n"}}, std::nullopt},
        FindCase{"LongerNumber", {{"parport0", "8880\t1912\n"}}, std::nullopt},
        FindCase{"HexIsNotDecimal", {{"parport0", "0x378\n"}}, std::nullopt},
        FindCase{"LeadingBlanks", {{"parport0", "  888 1912\n"}}, "/dev/parport0"},
        FindCase{"EmptyFile", {{"parport0", ""}}, std::nullopt},
        FindCase{"DefaultEntryIsNoPort",
                 {{"default", "888\n"}, {"parport3", "888\t1912\n"}},
                 "/dev/parport3"},
        FindCase{"NotAPortNumber", {{"parportX", "888\n"}, {"parport", "888\n"}}, std::nullopt},
        FindCase{"LowestNumberFirstNotListingOrder",
                 {{"parport10", "888\t1912\n"}, {"parport2", "888\t1912\n"}},
                 "/dev/parport2"}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return info.param.name; });

TEST(FindParportTest, AnUnreadableBaseAddressIsSkipped) {
    FakeLinuxSys sys;
    // The directory is filled by hand so that parport0 is listed without a base-addr file. The
    // search must go on to parport1 and not stop at the first failed read.
    sys.directories["/proc/sys/dev/parport"] = {"parport0", "parport1"};
    sys.files["/proc/sys/dev/parport/parport1/base-addr"] = "888\t1912\n";
    EXPECT_EQ(FindParportDevice(sys, kLpt1Base), "/dev/parport1");
}

// The calls of a complete raw grant, in order: 0x378 to 0x37F, 0x778 to 0x77A, and 0x3F0 to 0x3F1.
// The comparison is exact, so a change to the ranges or their order in the library must be made
// here too.
const Calls kRawGrant = {"ioperm 0x378 8 on", "ioperm 0x778 3 on", "ioperm 0x3F0 2 on"};

enum class Chosen { kRaw, kPpdev, kNone };

// The defaults describe a machine without raw I/O or a listed port, whose user is in the group, so
// a row names only what differs. Designated initializers must follow the order of the members, so
// moving a member here breaks rows that use it.
struct SelectionCase {
    const char* name = "";
    // The machine: whether raw I/O is permitted, whether /proc lists a port at 888, and the
    // errno of opening and of claiming its device (0: it works).
    bool rawPermitted = false;
    int rawError = EPERM;  // why ioperm refuses when raw I/O is not permitted
    bool inGroup = true;   // root or a member of group packet-command
    bool parportListed = false;
    // Matters only with parportListed, since without a listed port there is no device to open. The
    // same holds for claimError.
    int openError = 0;
    int claimError = 0;
    // What the selection must give.
    Chosen chosen = Chosen::kNone;
    const char* description = "";
    std::vector<const char*> logHas = {};
    std::vector<const char*> logLacks = {};
};

class PortSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

// Runs the default choice on one machine and checks it from four sides: the library that comes
// back, the log, the order of the privileged steps, and what is undone at shutdown.
TEST_P(PortSelectionTest, RawThenPpdevThenNone) {
    const SelectionCase& c = GetParam();
    FakeLinuxSys sys;
    if (!c.rawPermitted) {
        // Refusing the first range is enough to refuse raw I/O, because 0x378 is the range asked
        // for first.
        sys.iopermErrors[0x378] = c.rawError;
    }
    sys.inRawIoGroup = c.inGroup;
    if (c.parportListed) {
        sys.AddParport("parport0", "888\t1912\n");
    }
    if (c.openError) {
        sys.openErrors["/dev/parport0"] = c.openError;
    }
    if (c.claimError) {
        // The claim is a step after the open, so the device opens normally and fails only when it
        // is to be taken.
        sys.ioctlErrors["PPCLAIM"] = c.claimError;
    }
    pcmd::TextString log;
    auto ports = SelectPortLibrary(sys, log);
    ASSERT_NE(ports, nullptr);

    // InitializeWinIo is the caller's test for access: the returned pointer is set in every row
    // and says nothing about success.
    EXPECT_EQ(ports->InitializeWinIo(), c.chosen != Chosen::kNone);
    EXPECT_EQ(ports->Description(), c.description);
    EXPECT_LE(ports->Description().size(), 50u) << "the About box has one short line";
    for (const char* text : c.logHas) {
        EXPECT_NE(log.str().find(text), std::string::npos) << "log lacks: " << text << "\n"
                                                           << log.str();
    }
    for (const char* text : c.logLacks) {
        EXPECT_EQ(log.str().find(text), std::string::npos) << "log has: " << text << "\n"
                                                           << log.str();
    }
    // Without port access the window's box tells what standard error told, line by line,
    // without the program's prefix and the closing line about the box itself.
    if (c.chosen == Chosen::kNone) {
        // Rebuilds the expected text from the log. "PREFIX a", "PREFIX b" and "PREFIX none; the
        // window reports Error WinIo..." on three lines become "a" and "b" on two, with no newline
        // at the end.
        std::string told = log.str();
        const std::string prefix = "packet-command: port access: ";
        // Each pass removes one prefix, so the text shrinks and the loop ends when none is left.
        for (std::size_t at; (at = told.find(prefix)) != std::string::npos;) {
            told.erase(at, prefix.size());
        }
        const std::size_t closing = told.find("\nnone; the window reports Error WinIo");
        ASSERT_NE(closing, std::string::npos) << told;
        // The search starts one past the newline that begins the match, so it finds the newline
        // that ends the closing line. That one must be the last character, or the cut below would
        // also lose lines after it.
        ASSERT_EQ(told.find('\n', closing + 1), told.size() - 1) << "the closing line is last";
        // Cuts at the newline in front of the closing line, so that newline goes too.
        told.resize(closing);
        EXPECT_EQ(ports->WhyUnavailable(), told);
        EXPECT_NE(told.find("ppdev not possible: "), std::string::npos) << told;
    } else {
        EXPECT_EQ(ports->WhyUnavailable(), "");
    }

    // Capabilities go right after the raw attempt, before anything else is opened.
    const auto capset = std::find(sys.calls.begin(), sys.calls.end(), "capset none");
    // Both this check and the one for the next entry must stop the test, as the iterators are read
    // right after them.
    ASSERT_NE(capset, sys.calls.end());
    EXPECT_EQ(std::count(sys.calls.begin(), sys.calls.end(), "capset none"), 1);
    ASSERT_NE(capset + 1, sys.calls.end());
    // Comes directly after the drop, so that no later program start can bring privileges back.
    EXPECT_EQ(*(capset + 1), "no_new_privs");
    // Whatever was called while the capabilities were still held. Only ioperm needs them, so
    // nothing else may appear here.
    const Calls beforeDrop(sys.calls.begin(), capset);
    for (const std::string& call : beforeDrop) {
        // rfind with position 0 looks at the start of the string only, which makes it a test for a
        // prefix.
        EXPECT_EQ(call.rfind("ioperm ", 0), 0u) << "privileged step other than ioperm: " << call;
    }
    // Being permitted is not enough: the full grant is expected only when the user is also in the
    // group.
    if (c.rawPermitted && c.inGroup) {
        EXPECT_EQ(beforeDrop, kRawGrant);
    }
    if (!c.inGroup) {
        EXPECT_EQ(beforeDrop, Calls{}) << "no port is touched for a user outside the group";
    }
    // The group is looked up once in every row, including those where raw I/O would be refused
    // anyway.
    EXPECT_EQ(sys.groupsAsked, std::vector<std::string>{"packet-command"});
    const bool opened = std::any_of(sys.calls.begin(), sys.calls.end(),
                                    [](const std::string& s) { return s.rfind("open ", 0) == 0; });
    // An open that fails is recorded as well: NoneWhenPpdevIsNotLoaded gets ENOENT and still
    // counts as opened. With raw I/O granted, a listed port must stay unopened, and without a
    // listing there is no device to try.
    EXPECT_EQ(opened, !(c.rawPermitted && c.inGroup) && c.parportListed)
        << "ppdev is tried only without raw";

    // Whatever was chosen holds nothing once shut down.
    sys.calls.clear();
    ports->ShutdownWinIo();
    if (c.chosen == Chosen::kPpdev) {
        // The order counts: the mode can be set only while the port is claimed, and the claim is
        // given back before the descriptor is closed. COMPAT leaves the port in the mode other
        // drivers expect.
        EXPECT_EQ(sys.calls, (Calls{"ioctl PPSETMODE COMPAT", "ioctl PPRELEASE", "close"}));
    }
    if (c.chosen == Chosen::kNone) {
        EXPECT_EQ(sys.calls, Calls{});
    }
}

// The same errno means different things at different steps: ENXIO from the claim means that
// another driver holds the port and lp should be unloaded, while ENXIO from open means that no
// driver serves it, so that advice must be absent. Likewise EPERM from ioperm leads to the setcap
// hint, but ENOSYS means the machine has no port I/O, and a capability would not help. A user
// outside the group is sent to the administrator and not told about setcap.
INSTANTIATE_TEST_SUITE_P(
    SetUps, PortSelectionTest,
    ::testing::Values(
        SelectionCase{.name = "RawWhenPermitted",
                      .rawPermitted = true,
                      .parportListed = true,
                      .chosen = Chosen::kRaw,
                      .description = "Port: raw I/O at 0x378",
                      .logHas = {"raw I/O at 0x378", "capabilities dropped"}},
        // The binary could do raw I/O, but the user is not in the group it belongs to.
        SelectionCase{.name = "PpdevOutsideTheRawIoGroup",
                      .rawPermitted = true,
                      .inGroup = false,
                      .parportListed = true,
                      .chosen = Chosen::kPpdev,
                      .description = "Port: ppdev /dev/parport0",
                      .logHas = {"raw I/O not permitted: you are not in group packet-command",
                                 "ask the administrator", "adduser USER packet-command",
                                 "join group lp", "ppdev /dev/parport0"},
                      .logLacks = {"setcap", "raw I/O at"}},
        SelectionCase{.name = "NoneOutsideTheRawIoGroupWithoutAPort",
                      .rawPermitted = true,
                      .inGroup = false,
                      .description = "No port access: no parallel port at 0x378",
                      .logHas = {"not in group packet-command", "base-addr", "Error WinIo"}},
        SelectionCase{
            .name = "PpdevWhenRawIsRefused",
            .parportListed = true,
            .chosen = Chosen::kPpdev,
            .description = "Port: ppdev /dev/parport0",
            .logHas = {"raw I/O not permitted", "setcap cap_sys_rawio+ep", "ppdev /dev/parport0"}},
        SelectionCase{.name = "NoneWithoutAPortAt888",
                      .description = "No port access: no parallel port at 0x378",
                      .logHas = {"raw I/O not permitted", "base-addr", "Error WinIo"}},
        SelectionCase{.name = "NoneWhenPpdevIsNotLoaded",
                      .parportListed = true,
                      .openError = ENOENT,
                      .description = "No port access: ppdev not loaded",
                      .logHas = {"modprobe ppdev", "Error WinIo"}},
        SelectionCase{.name = "NoneWithoutGroupLp",
                      .parportListed = true,
                      .openError = EACCES,
                      .description = "No port access: no permission for /dev/parport0",
                      .logHas = {"group lp", "Error WinIo"}},
        SelectionCase{.name = "NoneWhenLpHoldsThePort",
                      .parportListed = true,
                      .claimError = ENXIO,
                      .description = "No port access: /dev/parport0 busy",
                      .logHas = {"PPCLAIM", "rmmod lp", "Error WinIo"}},
        // open gives ENXIO when no low-level driver serves the port: nothing to unload.
        SelectionCase{.name = "NoneWhenNoDriverServesThePort",
                      .parportListed = true,
                      .openError = ENXIO,
                      .description = "No port access: no port driver for /dev/parport0",
                      .logHas = {"no low-level driver serves this port", "modprobe parport_pc"},
                      .logLacks = {"rmmod lp"}},
        SelectionCase{.name = "PpdevOnAMachineWithoutPortIo",
                      .rawError = ENOSYS,
                      .parportListed = true,
                      .chosen = Chosen::kPpdev,
                      .description = "Port: ppdev /dev/parport0",
                      .logHas = {"raw I/O not possible", "this machine has no port I/O"},
                      .logLacks = {"not permitted", "setcap"}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

using Way = PortChoice::Way;

// Like SelectionCase, but with the user's choice as input and with the attempts made as expected
// results, since a named way must not fall back to another.
struct NamedWayCase {
    const char* name = "";
    // Left out device and i2cBus keep their own defaults. A row for ppdev without a device relies
    // on the search in /proc.
    PortChoice choice = {};
    bool rawPermitted = false;
    bool inGroup = true;             // root or a member of group packet-command
    bool parportListed = false;      // /proc lists parport0 at 888
    // The empty string means that no device is missing. The test looks at the first character, so
    // this must not be a null pointer; the same goes for opens.
    const char* missingDevice = "";  // a device whose open fails with ENOENT
    Chosen chosen = Chosen::kNone;
    const char* description = "";
    // Tells whether ioperm was called at all, not whether it was granted:
    // RawRefusedIsNotReplacedByPpdev sets it although the call is refused.
    bool triesRaw = false;
    const char* opens = "";  // the only device opened, if any
    std::vector<const char*> logHas = {};
};

class NamedWayTest : public ::testing::TestWithParam<NamedWayCase> {};

// Apart from the result, this checks which attempts were made, so that a silent fallback shows
// even where the outcome would look right.
TEST_P(NamedWayTest, OnlyTheNamedWayIsTried) {
    const NamedWayCase& c = GetParam();
    FakeLinuxSys sys;
    if (!c.rawPermitted) {
        sys.iopermErrors[0x378] = EPERM;
    }
    sys.inRawIoGroup = c.inGroup;
    if (c.parportListed) {
        sys.AddParport("parport0", "888\t1912\n");
    }
    if (*c.missingDevice) {
        sys.openErrors[c.missingDevice] = ENOENT;
    }
    pcmd::TextString log;
    auto ports = SelectPortLibrary(sys, log, c.choice);
    ASSERT_NE(ports, nullptr);

    EXPECT_EQ(ports->InitializeWinIo(), c.chosen != Chosen::kNone);
    EXPECT_EQ(ports->Description(), c.description);
    EXPECT_LE(ports->Description().size(), 50u) << "the About box has one short line";
    for (const char* text : c.logHas) {
        EXPECT_NE(log.str().find(text), std::string::npos) << "log lacks: " << text << "\n"
                                                           << log.str();
    }
    // Collects the recorded calls that begin with a prefix, in order. It reads sys by reference,
    // so it sees the record as it is when called.
    const auto starts = [&](const char* prefix) {
        Calls found;
        for (const std::string& call : sys.calls) {
            if (call.rfind(prefix, 0) == 0) {
                found.push_back(call);
            }
        }
        return found;
    };
    EXPECT_EQ(!starts("ioperm 0x378 8 on").empty(), c.triesRaw);
    const Calls opens = starts("open ");
    if (*c.opens) {
        // The whole list is compared, so a second open fails the test too. O_NONBLOCK is part of
        // the expected text.
        EXPECT_EQ(opens, Calls{std::string("open ") + c.opens + " O_RDWR|O_NONBLOCK"});
    } else {
        EXPECT_EQ(opens, Calls{}) << "no device is opened";
    }
    // Privileges go before any device is opened, whichever way was named.
    const auto capset = std::find(sys.calls.begin(), sys.calls.end(), "capset none");
    // Without this stop the loop below would run through the whole record and blame ordinary calls
    // for a drop that did not happen.
    ASSERT_NE(capset, sys.calls.end());
    for (auto call = sys.calls.begin(); call != capset; ++call) {
        EXPECT_EQ(call->rfind("ioperm ", 0), 0u) << "privileged step other than ioperm: " << *call;
    }
}

// The raw rows list a port that ppdev could use, yet nothing is opened. Outside the group, raw I/O
// is not even attempted although the machine permits it. A named device needs no entry in /proc,
// and when /dev/parport9 is missing, the listed parport0 does not take its place. An I2C adapter
// is turned down before either way is tried. The log repeats the choice as it was typed, such as
// "--port ppdev:/dev/parport9" or "--port i2c:1".
INSTANTIATE_TEST_SUITE_P(
    Ways, NamedWayTest,
    ::testing::Values(
        NamedWayCase{.name = "RawWhenPermitted",
                     .choice = {.way = Way::Raw},
                     .rawPermitted = true,
                     .parportListed = true,
                     .chosen = Chosen::kRaw,
                     .description = "Port: raw I/O at 0x378",
                     .triesRaw = true},
        NamedWayCase{.name = "RawRefusedIsNotReplacedByPpdev",
                     .choice = {.way = Way::Raw},
                     .parportListed = true,
                     .description = "No port access: raw I/O not permitted",
                     .triesRaw = true,
                     .logHas = {"setcap cap_sys_rawio+ep", "--port raw names the only way tried"}},
        // Asked for raw I/O without the group: told why and what to do instead, nothing opened.
        NamedWayCase{.name = "RawOutsideTheRawIoGroup",
                     .choice = {.way = Way::Raw},
                     .rawPermitted = true,
                     .inGroup = false,
                     .parportListed = true,
                     .description = "No port access: raw I/O not permitted",
                     .logHas = {"not in group packet-command", "ask the administrator",
                                "or use ppdev: join group lp", "--port raw names the only way"}},
        NamedWayCase{.name = "PpdevEvenWhereRawIsPermitted",
                     .choice = {.way = Way::Ppdev},
                     .rawPermitted = true,
                     .parportListed = true,
                     .chosen = Chosen::kPpdev,
                     .description = "Port: ppdev /dev/parport0",
                     .opens = "/dev/parport0",
                     .logHas = {"ppdev /dev/parport0, claimed exclusively"}},
        NamedWayCase{.name = "PpdevWithoutAPortAt888",
                     .choice = {.way = Way::Ppdev},
                     .rawPermitted = true,
                     .description = "No port access: no parallel port at 0x378",
                     .logHas = {"modprobe parport_pc", "--port ppdev names the only way tried"}},
        NamedWayCase{.name = "PpdevNamedDeviceNeedsNoListing",
                     .choice = {.way = Way::Ppdev, .device = "/dev/parport2"},
                     .chosen = Chosen::kPpdev,
                     .description = "Port: ppdev /dev/parport2",
                     .opens = "/dev/parport2"},
        NamedWayCase{.name = "PpdevNamedDeviceMissing",
                     .choice = {.way = Way::Ppdev, .device = "/dev/parport9"},
                     .rawPermitted = true,
                     .parportListed = true,
                     .missingDevice = "/dev/parport9",
                     .description = "No port access: no /dev/parport9",
                     .opens = "/dev/parport9",
                     .logHas = {"--list-ports", "--port ppdev:/dev/parport9 names the only way"}},
        NamedWayCase{.name = "I2cAdapterIsNoParallelPort",
                     .choice = {.way = Way::I2c, .i2cBus = 1},
                     .rawPermitted = true,
                     .parportListed = true,
                     .description = "No port access: an I2C adapter is no parallel port",
                     .logHas = {"/dev/i2c-1", "not a parallel port",
                                "--port i2c:1 names the only way tried"}}),
    [](const ::testing::TestParamInfo<NamedWayCase>& info) { return info.param.name; });

TEST(PortSelectionTest, AFailedCapabilityDropIsReported) {
    FakeLinuxSys sys;
    // Makes the fake refuse the drop. The failure must reach the log, as the user would otherwise
    // not know that the process kept its capabilities.
    sys.capsetError = EPERM;
    pcmd::TextString log;
    auto ports = SelectPortLibrary(sys, log);
    EXPECT_NE(log.str().find("could not drop capabilities"), std::string::npos) << log.str();
}

// The capability goes at start-up for everyone outside the group, and stays for its members
// until the port library is chosen. A process that holds none has nothing to drop, and its
// user's groups are not looked up.
TEST(PortSelectionTest, TheCapabilityStaysOnlyInTheGroup) {
    // Two facts about the process and its user, then the group lookups and system calls they must
    // lead to.
    struct Case {
        bool holds;
        bool member;
        std::vector<std::string> asked;
        Calls calls;
    };
    // Only a holder outside the group leads to a drop. The rows without capabilities expect no
    // lookup, so the test for held capabilities has to come before the test for membership.
    const Case cases[] = {
        {true, true, {"packet-command"}, {}},
        {true, false, {"packet-command"}, {"capset none"}},
        {false, true, {}, {}},
        {false, false, {}, {}},
    };
    for (const Case& c : cases) {
        // A new fake for each row keeps the lookups and calls of one row out of the next.
        FakeLinuxSys sys;
        sys.holdsCapabilities = c.holds;
        sys.inRawIoGroup = c.member;
        DropRawIoUnlessPermitted(sys);
        EXPECT_EQ(sys.groupsAsked, c.asked) << "holds " << c.holds << ", member " << c.member;
        EXPECT_EQ(sys.calls, c.calls) << "holds " << c.holds << ", member " << c.member;
    }
}

}  // namespace
}  // namespace pcmd
