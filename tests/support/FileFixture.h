#pragma once

// Real files for the file tests: a private folder per test, a tmpfs of its own where the
// process may mount, and a child without root for the checks root would pass.

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pcmd::test {

namespace fs = std::filesystem;

// The uid and gid the unprivileged child runs as.
inline constexpr uid_t kNobody = 65534;

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct Outcome {
    bool ran = false;
    std::string text;
};

// Runs body in a child that has dropped root, since root passes every permission check.
inline Outcome RunUnprivileged(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(2);
        }
        const std::string text = body();
        const ssize_t written = ::write(pipeFds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(pipeFds[1]);
    Outcome outcome;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        outcome.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

class FileFixture : public testing::Test {
  public:
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "packet-file-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        folder_ = pattern;
        // Open to all, so a child without root can reach the files below.
        fs::permissions(folder_,
                        fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    }

    void TearDown() override {
        for (const std::string& mount : mounts_) {
            ::umount2(mount.c_str(), MNT_DETACH);
        }
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(folder_, ignored);
    }

    // A small tmpfs of its own, or nothing when this process may not mount.
    std::optional<std::string> MountTmpfs(const std::string& name, const char* options) {
        const std::string point = Path(name);
        fs::create_directory(point);
        if (::mount("tmpfs", point.c_str(), "tmpfs", 0, options) != 0) {
            return std::nullopt;
        }
        mounts_.push_back(point);
        return point;
    }

    std::string folder_;
    std::vector<std::string> mounts_;
};

}  // namespace pcmd::test
