#include "bus/linux/ParportListing.h"

#include <gtest/gtest.h>

#include "tests/bus/kernel/FakeLinuxSys.h"

namespace pcmd {
namespace {

using test::FakeLinuxSys;

struct ProcPort {
    std::string name;
    std::optional<std::string> baseAddr;
    std::optional<std::string> modes;
};

struct ListingCase {
    const char* name;
    std::vector<ProcPort> proc;
    std::vector<std::string> dev;
    std::vector<std::string> lines;
};

class ParportListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ParportListingTest, OneLinePerPortLowestNumberFirst) {
    const ListingCase& c = GetParam();
    FakeLinuxSys sys;
    for (const ProcPort& port : c.proc) {
        sys.directories["/proc/sys/dev/parport"].push_back(port.name);
        const std::string entry = "/proc/sys/dev/parport/" + port.name;
        if (port.baseAddr) {
            sys.files[entry + "/base-addr"] = *port.baseAddr;
        }
        if (port.modes) {
            sys.files[entry + "/modes"] = *port.modes;
        }
    }
    sys.directories["/dev"] = c.dev;
    std::vector<std::string> lines;
    for (const ParportEntry& port : ListParportEntries(sys)) {
        lines.push_back(FormatParportEntry(port));
    }
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ParportListingTest,
    ::testing::Values(
        ListingCase{"None", {}, {"null", "tty"}, {}},
        ListingCase{"AdapterPortWithEpp",
                    {{"parport0", "888\t1912\n", "PCSPP,TRISTATE,COMPAT,EPP,ECP\n"}},
                    {"parport0", "null"},
                    {"/dev/parport0  base 0x378  extended 0x778  modes "
                     "PCSPP,TRISTATE,COMPAT,EPP,ECP  EPP yes  adapter port"}},
        ListingCase{"NoEcpRegistersNoEppNoPpdev",
                    {{"parport0", "632\t-1\n", "PCSPP,TRISTATE\n"}},
                    {},
                    {"/dev/parport0  base 0x278  modes PCSPP,TRISTATE  EPP no  "
                     "no device node (modprobe ppdev)"}},
        ListingCase{"UnreadableFiles",
                    {{"parport1", std::nullopt, std::nullopt}},
                    {"parport1"},
                    {"/dev/parport1  base unknown  modes unknown  EPP no"}},
        ListingCase{"SortedByNumberAndOtherEntriesLeftOut",
                    {{"parport10", "632\n", "PCSPP\n"},
                     {"default", "888\n", "EPP\n"},
                     {"parport2", "888 1912\n", "EPP\n"}},
                    {"parport2", "parport10"},
                    {"/dev/parport2  base 0x378  extended 0x778  modes EPP  EPP yes  adapter port",
                     "/dev/parport10  base 0x278  modes PCSPP  EPP no"}},
        ListingCase{"EppNameMustMatchWhole",
                    {{"parport0", "888\n", "PCSPP,EPP2\n"}},
                    {"parport0"},
                    {"/dev/parport0  base 0x378  modes PCSPP,EPP2  EPP no  adapter port"}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pcmd
