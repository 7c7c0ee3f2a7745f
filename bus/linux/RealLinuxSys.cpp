#include "bus/linux/RealLinuxSys.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PCMD_HAVE_PORT_IO 1
#endif

namespace pcmd {

namespace {

class SystemCalls final : public LinuxSys {
  public:
    int Ioperm(unsigned long from, unsigned long count, int turnOn) override {
#ifdef PCMD_HAVE_PORT_IO
        return ioperm(from, count, turnOn);
#else
        (void)from;
        (void)count;
        (void)turnOn;
        errno = ENOSYS;
        return -1;
#endif
    }

    std::uint8_t Inb(std::uint16_t port) override {
#ifdef PCMD_HAVE_PORT_IO
        return inb(port);
#else
        (void)port;
        return 0xFF;
#endif
    }

    void Outb(std::uint8_t value, std::uint16_t port) override {
#ifdef PCMD_HAVE_PORT_IO
        outb(value, port);
#else
        (void)value;
        (void)port;
#endif
    }

    int Open(const std::string& path, int flags) override {
        return open(path.c_str(), flags | O_CLOEXEC);
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        return ioctl(fd, request, argument);
    }
    ssize_t Read(int fd, void* buffer, std::size_t size) override {
        return read(fd, buffer, size);
    }
    ssize_t Write(int fd, const void* buffer, std::size_t size) override {
        return write(fd, buffer, size);
    }
    int Close(int fd) override {
        return close(fd);
    }

    bool HoldsCapabilities() override {
        __user_cap_header_struct header{};
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (syscall(SYS_capget, &header, data) != 0) {
            return true;
        }
        for (const __user_cap_data_struct& set : data) {
            if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) {
                return true;
            }
        }
        return false;
    }

    int ClearCapabilities() override {
        __user_cap_header_struct header{};
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        // Version 3 keeps each set in two 32-bit words; all zero is the empty set.
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        return static_cast<int>(syscall(SYS_capset, &header, data));
    }

    int SetNoNewPrivileges() override {
        return prctl(PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L);
    }

    bool RootOrInGroup(const std::string& group) override {
        if (getuid() == 0) {
            return true;
        }
        std::vector<char> buffer(4096);
        struct group entry {};
        struct group* found = nullptr;
        int error = 0;
        while ((error = getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE) {
            buffer.resize(buffer.size() * 2);
        }
        if (error != 0 || found == nullptr) {
            return false;
        }
        const gid_t id = found->gr_gid;
        if (getgid() == id || getegid() == id) {
            return true;
        }
        const int count = getgroups(0, nullptr);
        if (count <= 0) {
            return false;
        }
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = getgroups(count, groups.data());
        return got > 0 &&
               std::find(groups.begin(), groups.begin() + got, id) != groups.begin() + got;
    }

    // The small files of /proc and /sys, read whole by the system calls themselves: a C++ file
    // stream would set up the run-time's locales for the one adapter name a command reads.
    std::optional<std::string> ReadFile(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        std::string contents;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) {
                break;
            }
            contents.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return contents;
    }

    std::vector<std::string> ListDirectory(const std::string& path) override {
        std::vector<std::string> names;
        DIR* directory = opendir(path.c_str());
        if (directory == nullptr) {
            return names;
        }
        while (const dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(directory);
        return names;
    }
};

}  // namespace

LinuxSys& RealLinuxSys() {
    static SystemCalls calls;
    return calls;
}

}  // namespace pcmd
