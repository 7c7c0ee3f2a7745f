#include "bus/linux/RealLinuxSys.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace pcmd {
namespace {

// The real layer against the running kernel: what the back ends rely on beyond the port calls.
class RealLinuxSysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the string must be writable and holds
        // the real path only after the call.
        std::string pattern = ::testing::TempDir() + "pcmd-linux-sys-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        directory_ = pattern;
    }
    void TearDown() override {
        // unlink does not remove directories and rmdir needs an empty one, so a test that makes a
        // subdirectory has to remove it itself.
        for (const std::string& name : RealLinuxSys().ListDirectory(directory_)) {
            unlink((directory_ + "/" + name).c_str());
        }
        rmdir(directory_.c_str());
    }

    std::string directory_;
};

TEST_F(RealLinuxSysTest, ReadsAWholeFileWithTabsAndNoFinalNewlineAsProcShowsIt) {
    const std::string path = directory_ + "/base-addr";
    std::ofstream(path, std::ios::binary) << "888\t1912";
    EXPECT_EQ(RealLinuxSys().ReadFile(path), "888\t1912");
    EXPECT_EQ(RealLinuxSys().ReadFile(directory_ + "/missing"), std::nullopt);
}

TEST_F(RealLinuxSysTest, ListsEntriesWithoutDotAndDotDot) {
    std::ofstream(directory_ + "/parport0") << "";
    ASSERT_EQ(mkdir((directory_ + "/default").c_str(), 0700), 0);
    auto names = RealLinuxSys().ListDirectory(directory_);
    // Directory entries come in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"default", "parport0"}));
    rmdir((directory_ + "/default").c_str());
    EXPECT_TRUE(RealLinuxSys().ListDirectory(directory_ + "/missing").empty());
}

TEST_F(RealLinuxSysTest, AFailedOpenReportsTheReasonInErrno) {
    errno = 0;
    EXPECT_EQ(RealLinuxSys().Open(directory_ + "/parport9", O_RDWR | O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(RealLinuxSysTest, OpenWriteReadAndCloseOneByte) {
    const std::string path = directory_ + "/byte";
    std::ofstream(path) << "";
    const int fd = RealLinuxSys().Open(path, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::uint8_t out = 0xC5;
    EXPECT_EQ(RealLinuxSys().Write(fd, &out, 1), 1);
    // Reading and writing share one file offset. After the write it stands at 1, where a read
    // would find the end of the file and return 0.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    std::uint8_t in = 0;
    EXPECT_EQ(RealLinuxSys().Read(fd, &in, 1), 1);
    EXPECT_EQ(in, out);
    // The flags passed to Open do not include O_CLOEXEC, so the layer has to set close-on-exec
    // itself.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "the port must not leak into children";
    EXPECT_EQ(RealLinuxSys().Close(fd), 0);
}

// Membership as the kernel gives it to this process: its groups are in, any other group and
// an unknown one are out, except for root, who is always in.
TEST(RealLinuxSysGroupTest, TheProcessGroupsOrRoot) {
    const bool root = getuid() == 0;
    std::vector<gid_t> mine(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    mine.resize(static_cast<std::size_t>(
        std::max(getgroups(static_cast<int>(mine.size()), mine.data()), 0)));
    mine.push_back(getgid());
    mine.push_back(getegid());
    bool checkedOther = false;
    setgrent();
    while (const group* entry = getgrent()) {
        const bool member = std::find(mine.begin(), mine.end(), entry->gr_gid) != mine.end();
        if (!member && checkedOther) {
            continue;
        }
        checkedOther = checkedOther || !member;
        EXPECT_EQ(RealLinuxSys().RootOrInGroup(entry->gr_name), member || root) << entry->gr_name;
    }
    endgrent();
    EXPECT_TRUE(checkedOther || root) << "no group this user is outside of";
    EXPECT_EQ(RealLinuxSys().RootOrInGroup("pcmd-no-such-group"), root);
}

// Whether the process holds a capability, as /proc/self/status gives its sets in hex.
bool StatusShowsCapabilities() {
    std::ifstream status("/proc/self/status");
    bool any = false;
    for (std::string line; std::getline(status, line);) {
        for (const char* set : {"CapInh:", "CapPrm:", "CapEff:"}) {
            if (line.starts_with(set)) {
                any = any || std::strtoull(line.c_str() + std::strlen(set), nullptr, 16) != 0;
            }
        }
    }
    return any;
}

// Runs in its own process under CTest; it leaves this test process without any capability.
TEST(RealLinuxSysPrivilegeTest, DropsEveryCapabilityAndForbidsNewOnes) {
    EXPECT_EQ(RealLinuxSys().HoldsCapabilities(), StatusShowsCapabilities());
    ASSERT_EQ(RealLinuxSys().ClearCapabilities(), 0) << std::strerror(errno);
    EXPECT_FALSE(RealLinuxSys().HoldsCapabilities());
    EXPECT_FALSE(StatusShowsCapabilities());
    ASSERT_EQ(RealLinuxSys().SetNoNewPrivileges(), 0) << std::strerror(errno);

    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    std::fill(std::begin(data), std::end(data), __user_cap_data_struct{~0u, ~0u, ~0u});
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    for (const auto& word : data) {
        EXPECT_EQ(word.effective, 0u);
        EXPECT_EQ(word.permitted, 0u);
        EXPECT_EQ(word.inheritable, 0u);
    }
    EXPECT_EQ(prctl(PR_GET_NO_NEW_PRIVS, 0L, 0L, 0L, 0L), 1);
}

}  // namespace
}  // namespace pcmd
