#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/WindowLoader.h"

namespace pcmd {
namespace {

// A folder of this test's own below /tmp, removed afterwards.
class TrustedPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/pcmd-trust.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
        ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }
    std::string File(const std::string& name, mode_t mode = 0644) {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path) << "x";
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string folder_;
};

TEST_F(TrustedPathTest, OnlyAFileThatNobodyElseCanHavePutThereIsTrusted) {
    const unsigned me = ::getuid();
    EXPECT_TRUE(IsTrustedPath(File("window.so"), me));
    EXPECT_FALSE(IsTrustedPath(File("group-writable.so", 0664), me));
    EXPECT_FALSE(IsTrustedPath(File("world-writable.so", 0646), me));
    EXPECT_FALSE(IsTrustedPath("relative/window.so", me));
    EXPECT_FALSE(IsTrustedPath(folder_ + "/missing.so", me));
    EXPECT_FALSE(IsTrustedPath(folder_, me)) << "a folder is no library";
    const std::string link = folder_ + "/link.so";
    ASSERT_EQ(::symlink(File("target.so").c_str(), link.c_str()), 0);
    EXPECT_FALSE(IsTrustedPath(link, me));
    // A folder on the way that others may write to, without the sticky bit.
    const std::string open = folder_ + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    std::ofstream(open + "/window.so") << "x";
    EXPECT_FALSE(IsTrustedPath(open + "/window.so", me));
    // The same folder sticky, as /tmp is: its owners' entries stay theirs.
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    ::chmod((open + "/window.so").c_str(), 0644);
    EXPECT_TRUE(IsTrustedPath(open + "/window.so", me));
}

TEST(WindowLibraryCandidates, TheBuildTreesProgramUsesItsOwnLibraryOnly) {
    const WindowLibrary library{"/build/app/libw.so", "/build/app/prog",
                                "/usr/local/lib/pc/libw.so", "../lib/pc/libw.so"};
    EXPECT_EQ(WindowLibraryCandidates(library, "/build/app/prog"),
              std::vector<std::string>{"/build/app/libw.so"});
    // Installed under another prefix: beside the program first, never a path from elsewhere.
    EXPECT_EQ(WindowLibraryCandidates(library, "/usr/bin/prog"),
              (std::vector<std::string>{"/usr/bin/../lib/pc/libw.so", "/usr/local/lib/pc/libw.so",
                                        "/build/app/libw.so"}));
    EXPECT_EQ(WindowLibraryCandidates(library, ""),
              (std::vector<std::string>{"/usr/local/lib/pc/libw.so", "/build/app/libw.so"}));
}

}  // namespace
}  // namespace pcmd
