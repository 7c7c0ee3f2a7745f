#include "files/BoundedRead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/WorkerThreads.h"
#include "files/FileSupport.h"
#include "files/PathWalk.h"

namespace pcmd {

namespace {

constexpr std::string_view kCannotRead = "Cannot read";
constexpr std::string_view kNotARegularFile = "Not a regular file";
// Bytes a load reads at a time when the file's size is not known in advance.
constexpr std::size_t kReadChunk = std::size_t{64} << 10;
// Bytes a load takes at most from a file that reports no size.
constexpr std::size_t kUnknownSizeLimit = std::size_t{256} << 20;
// Files from this size on are read in parts on several threads, each part at least
// kBytesPerReader: the buffer's fresh pages cost the reading thread more than the copy itself.
constexpr std::size_t kParallelReadBytes = std::size_t{8} << 20;
constexpr std::size_t kBytesPerReader = std::size_t{4} << 20;

}  // namespace

std::size_t AvailableMemory() {
    // The kernel's own estimate, page cache that can be dropped included.
    if (FILE* meminfo = std::fopen("/proc/meminfo", "re")) {
        char line[128];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, meminfo) != nullptr) {
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        }
        std::fclose(meminfo);
        if (found) {
            return static_cast<std::size_t>(kib) * 1024;
        }
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize)
               : 0;
}

void KeepOnSmallPages(void* data, std::size_t size) {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    // Only whole pages can be asked for; a part page at either end is too small for a huge one.
    // A system without huge pages refuses, which is as good.
    if (end > first) {
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_NOHUGEPAGE);
    }
}

namespace {
FileRead ReadOpened(const Fd& fd, const std::string& path, std::size_t maxBytes, bool streams,
                    const ReadCalls& calls);
}  // namespace

ReadCalls SystemReadCalls() {
    return ReadCalls{.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
        return ::pread(fd, buffer, size, offset);
    }};
}

FileRead ReadFileBytes(const std::string& path, std::size_t maxBytes) {
    return ReadFileBytes(path, maxBytes, SystemReadCalls());
}

FileRead ReadFileBytes(const std::string& path, std::size_t maxBytes, const ReadCalls& calls) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    Fd fd(::open(path.c_str(), kFlags));
    if (!fd.Valid() && errno == ENAMETOOLONG) {
        // Longer than the kernel takes at once, as a save may write it: walked name by name.
        const Result<Target> target = Resolve(path);
        if (!target) {
            return FileFailure(kCannotOpen, path, target.error());
        }
        fd = Fd(::openat(target->folder.Get(), target->name.c_str(), kFlags | O_NOFOLLOW));
    }
    if (!fd.Valid()) {
        return FileFailure(kCannotOpen, path, errno);
    }
    return ReadOpened(fd, path, maxBytes, false, calls);
}

FileRead ReadDescriptorBytes(int descriptor, const std::string& name, std::size_t maxBytes) {
    // A copy of the caller's descriptor, so that the caller's stays open.
    Fd fd(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (!fd.Valid()) {
        return FileFailure(kCannotRead, name, errno);
    }
    return ReadOpened(fd, name, maxBytes, true, SystemReadCalls());
}

namespace {

enum class Parts { kRead, kShort, kFailed };

// Reads the file's first size bytes into buffer in parts, one per thread; kShort when a part
// met the file's end before its own (the file shrank), with error set when a read failed.
Parts ReadInParts(int fd, char* buffer, std::size_t size, const ReadCalls& calls, int& error) {
    const std::size_t parts = std::min<std::size_t>(WorkerCount(), size / kBytesPerReader);
    std::atomic<bool> shorter{false};
    std::atomic<int> failed{0};
    Parallel(static_cast<unsigned>(parts), parts, [&](std::size_t part) {
        std::size_t at = size * part / parts;
        const std::size_t end = size * (part + 1) / parts;
        while (at < end && failed == 0 && !shorter) {
            const ssize_t n = calls.pread(fd, buffer + at, end - at, static_cast<off_t>(at));
            if (n < 0) {
                if (errno != EINTR) {
                    failed = errno;
                }
            } else if (n == 0) {
                shorter = true;
            } else {
                at += static_cast<std::size_t>(n);
            }
        }
    });
    if (failed != 0) {
        error = failed;
        return Parts::kFailed;
    }
    return shorter ? Parts::kShort : Parts::kRead;
}

FileRead ReadOpened(const Fd& fd, const std::string& path, std::size_t maxBytes, bool streams,
                    const ReadCalls& calls) {
    FileBytes result;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return FileFailure(kCannotRead, path, errno);
    }
    // A FIFO or a device may never end: only files (and folders, which report their own
    // error on read) are read, unless the caller hands over a stream to read to its end.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !streams) {
        return FileFailure(kCannotRead, path, kNotARegularFile);
    }
    const auto expected = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    if (expected > maxBytes) {
        return FileFailure(kCannotRead, path, EFBIG);
    }
    // Files that report no length (/proc) may never end, or give gigabytes; a packet file
    // among them is small.
    if (expected == 0) {
        maxBytes = std::min(maxBytes, kUnknownSizeLimit);
    }
    // One byte more than the file's length, so the read that sees the end needs no growth.
    // Files that report no length are read in whole chunks, as some of them demand, until
    // they end or give more than maxBytes.
    const std::size_t bound =
        maxBytes < SIZE_MAX - kReadChunk ? (maxBytes / kReadChunk + 1) * kReadChunk : SIZE_MAX;
    std::size_t capacity = expected > 0 ? expected + 1 : std::min(kReadChunk, bound);
    std::size_t used = 0;
    std::unique_ptr<char[]> buffer;
    try {
        // Small pages: fresh huge ones are slow to touch after idle, which made the read run at a
        // quarter of the speed, and measured warm they gained the sort nothing.
        buffer.reset(new char[capacity]);
        KeepOnSmallPages(buffer.get(), capacity);
        if (S_ISREG(info.st_mode) && expected >= kParallelReadBytes) {
            int error = 0;
            switch (ReadInParts(fd.Get(), buffer.get(), expected, calls, error)) {
                case Parts::kFailed:
                    return FileFailure(kCannotRead, path, error);
                case Parts::kRead:
                    used = expected;
                    break;
                case Parts::kShort:
                    used = 0;
                    break;
            }
            // The rest from where the parts ended: what the file grew by, or all of it again.
            if (::lseek(fd.Get(), static_cast<off_t>(used), SEEK_SET) < 0) {
                return FileFailure(kCannotRead, path, errno);
            }
        }
        for (;;) {
            if (used > maxBytes || (used == capacity && capacity == bound)) {
                return FileFailure(kCannotRead, path, EFBIG);
            }
            if (used == capacity) {
                const std::size_t grown = capacity <= bound / 2 ? capacity * 2 : bound;
                std::unique_ptr<char[]> larger(new char[grown]);
                KeepOnSmallPages(larger.get(), grown);
                std::memcpy(larger.get(), buffer.get(), used);
                buffer = std::move(larger);
                capacity = grown;
            }
            const ssize_t n = ::read(fd.Get(), buffer.get() + used, capacity - used);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return FileFailure(kCannotRead, path, errno);
            }
            if (n == 0) {
                break;
            }
            used += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        return FileFailure(kCannotRead, path, ENOMEM);
    }
    // Reads only ever ask for room that is left, so the end always leaves a byte spare.
    buffer[used] = '\0';
    result.data = std::move(buffer);
    result.size = used;
    return result;
}

}  // namespace

}  // namespace pcmd
