#include "files/TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "files/FileSupport.h"

namespace pcmd::saving {

namespace {

// Bytes of the target's name that the temporary file's name repeats, well below NAME_MAX.
constexpr std::size_t kTemporaryNameKept = 200;

// Hex digits of the random part of a temporary file's name.
constexpr std::size_t kRandomSuffixLength = 16;

std::string RandomSuffix() {
    unsigned char bytes[kRandomSuffixLength / 2] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's generator the name is easier to guess, but O_EXCL still keeps
        // every other file out.
        static std::uint64_t serial = 0;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::uint64_t mix = (static_cast<std::uint64_t>(now.tv_nsec) ^
                                   static_cast<std::uint64_t>(now.tv_sec) << 30 ^
                                   static_cast<std::uint64_t>(::getpid()) << 40) +
                                  0x9E3779B97F4A7C15ull * ++serial;
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

// What every temporary file of a save of name begins with: the name, or for a long one its
// start and a hash of the whole, so that no other name's temporary files begin so.
std::string TemporaryPrefix(const std::string& name) {
    if (name.size() <= kTemporaryNameKept) {
        return "." + name + ".save-";
    }
    std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return "." + name.substr(0, kTemporaryNameKept) + "~" + hex + ".save-";
}

}  // namespace

std::string TemporaryName(const std::string& name) {
    return TemporaryPrefix(name) + RandomSuffix();
}

namespace {

// Whether entry is the name of one of the temporary files a save of name makes.
bool IsTemporaryOf(std::string_view entry, const std::string& prefix) {
    if (!entry.starts_with(prefix) || entry.size() != prefix.size() + kRandomSuffixLength) {
        return false;
    }
    return entry.substr(prefix.size()).find_first_not_of("0123456789abcdef") ==
           std::string_view::npos;
}

}  // namespace

void RemoveLeftovers(int folder, const std::string& target) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    const std::string prefix = TemporaryPrefix(target);
    while (const dirent* entry = ::readdir(entries)) {
        const char* name = entry->d_name;
        struct stat named {};
        if (!IsTemporaryOf(name, prefix) ||
            ::fstatat(listing, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid() || named.st_nlink != 1) {
            continue;
        }
        Fd held(::openat(listing, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!held.Valid() || ::fstat(held.Get(), &opened) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev || ::flock(held.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Still that file by that name: a save that renamed it away takes the name with it.
        struct stat again {};
        if (::fstatat(listing, name, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
            again.st_ino == named.st_ino && again.st_dev == named.st_dev) {
            ::unlinkat(listing, name, 0);
        }
    }
    ::closedir(entries);
}

bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int OpenUnnamed(int folder, mode_t mode, const SaveCalls& calls) {
    return calls.openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

int OpenNamedTemporary(int folder, const std::string& target, std::string& name,
                       const SaveCalls& calls) {
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        name = TemporaryName(target);
        const int fd =
            calls.openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         kPrivateMode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

int LinkUnnamed(int fd, int folder, const std::string& name, const SaveCalls& calls) {
    if (calls.linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno == EEXIST) {
        return -1;
    }
    // Linking by descriptor needs a capability; the /proc name of the descriptor does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return calls.linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace pcmd::saving
