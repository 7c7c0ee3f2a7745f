#include "bus/linux/PortDiagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/Registers.h"
#include "bus/linux/PpdevPortLibrary.h"
#include "bus/linux/RawPortLibrary.h"
#include "bus/linux/UnavailablePortLibrary.h"
#include "tests/bus/kernel/FakeLinuxSys.h"

namespace pcmd {
namespace {

using test::FakeLinuxSys;
using Outcome = CheckStep::Outcome;

constexpr const char* kModes = "/proc/sys/dev/parport/parport0/modes";
constexpr const char* kActive = "/proc/sys/dev/parport/parport0/devices/active";

struct ModesCase {
    const char* name;
    std::optional<std::string> modes;  // the file's contents; nothing: unreadable
    std::optional<bool> eppOffered;
    CheckStep note;
};

class PpdevModesTest : public ::testing::TestWithParam<ModesCase> {};

TEST_P(PpdevModesTest, ShowsTheModesAndWarnsWithoutEpp) {
    const ModesCase& c = GetParam();
    FakeLinuxSys sys;
    sys.AddParport("parport0", "888\t1912\n");
    if (c.modes) {
        sys.files[kModes] = *c.modes;
    }
    const auto ppdev = PpdevPortLibrary::Open(sys, "/dev/parport0", kLpt1Base);
    ASSERT_TRUE(ppdev) << ppdev.error();

    const PortDiagnostics d = DiagnosePort(sys, **ppdev, kLpt1Base);

    EXPECT_EQ(d.access, PortAccessKind::Ppdev);
    EXPECT_FALSE(d.ecrReadable) << "the ECR is the kernel's";
    EXPECT_EQ(d.eppOffered, c.eppOffered);
    EXPECT_EQ(d.notes, std::vector<CheckStep>{c.note});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PpdevModesTest,
    ::testing::Values(
        ModesCase{"WithEpp",
                  "PCSPP,TRISTATE,COMPAT,EPP,ECP\n",
                  true,
                  {Outcome::Ok, "parport0 modes: PCSPP,TRISTATE,COMPAT,EPP,ECP"}},
        ModesCase{"EppLast", "PCSPP,EPP\n", true, {Outcome::Ok, "parport0 modes: PCSPP,EPP"}},
        ModesCase{"WithoutEpp",
                  "PCSPP,TRISTATE,COMPAT\n",
                  false,
                  {Outcome::Warn,
                   "parport0 modes: PCSPP,TRISTATE,COMPAT: no EPP listed, the "
                   "port does no EPP cycles of its own (set EPP or ECP+EPP in "
                   "the BIOS)"}},
        // ECP alone, or a name that merely contains the letters, is not EPP.
        ModesCase{"EcpIsNotEpp",
                  "PCSPP,ECP,EPPX\n",
                  false,
                  {Outcome::Warn,
                   "parport0 modes: PCSPP,ECP,EPPX: no EPP listed, the port "
                   "does no EPP cycles of its own (set EPP or ECP+EPP in the "
                   "BIOS)"}},
        ModesCase{"Unreadable",
                  std::nullopt,
                  std::nullopt,
                  {Outcome::Warn, std::string("parport0 modes: ") + kModes + " cannot be read"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ActiveCase {
    const char* name;
    bool listed;                        // /proc lists a port at 888
    std::optional<std::string> active;  // devices/active; nothing: unreadable
    CheckStep note;
};

class RawActiveDriverTest : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(RawActiveDriverTest, WarnsWhenAKernelDriverUsesThePort) {
    const ActiveCase& c = GetParam();
    FakeLinuxSys sys;
    if (c.listed) {
        sys.AddParport("parport0", "888\t1912\n");
    }
    if (c.active) {
        sys.files[kActive] = *c.active;
    }
    const auto raw = RawPortLibrary::Acquire(sys, kLpt1Base);
    ASSERT_TRUE(raw) << raw.error();

    const PortDiagnostics d = DiagnosePort(sys, **raw, kLpt1Base);

    EXPECT_EQ(d.access, PortAccessKind::Raw);
    EXPECT_TRUE(d.ecrReadable);
    EXPECT_EQ(d.notes, std::vector<CheckStep>{c.note});
}

INSTANTIATE_TEST_SUITE_P(
    Table, RawActiveDriverTest,
    ::testing::Values(ActiveCase{"NoneActive",
                                 true,
                                 "none\n",
                                 {Outcome::Ok, "parport0: no kernel driver is using the port"}},
                      ActiveCase{"LpActive",
                                 true,
                                 "lp0\n",
                                 {Outcome::Warn,
                                  "parport0: the kernel driver lp0 is using the port and its "
                                  "accesses mix with ours (unload it, e.g. rmmod lp)"}},
                      ActiveCase{
                          "Unreadable",
                          true,
                          std::nullopt,
                          {Outcome::Warn, std::string("parport0: ") + kActive + " cannot be read"}},
                      ActiveCase{"NoKernelPort",
                                 false,
                                 std::nullopt,
                                 {Outcome::Ok,
                                  "no kernel port driver claims 0x378: raw I/O has the port to "
                                  "itself"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoPortDiagnostics, CarriesTheFixOfTheReason) {
    FakeLinuxSys sys;
    const UnavailablePortLibrary none("ppdev not loaded", "load the driver: modprobe ppdev");
    const PortDiagnostics d = DiagnosePort(sys, none, kLpt1Base);
    EXPECT_EQ(d.access, PortAccessKind::None);
    EXPECT_EQ(d.fix, "load the driver: modprobe ppdev");
    EXPECT_TRUE(d.notes.empty());
}

}  // namespace
}  // namespace pcmd
