#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pcmd {

// Why a file operation failed, in words for the user: what failed, the file, the system's reason.
struct FileError {
    std::string what;  // "Cannot create", "Cannot write", "Cannot open", ...
    std::string path;
    std::string reason;  // strerror text
    std::string Message() const;
};

// The system calls a save makes on the file it writes; tests put failing ones in their place.
struct SaveCalls {
    std::function<int(int folder, const char* name, int flags, mode_t mode)> openat;
    std::function<int(int fd, uid_t owner, gid_t group)> fchown;
    std::function<int(int fd, const char* name, const void* value, std::size_t size)> fsetxattr;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<ssize_t(int fd, const iovec* pieces, int count)> writev;
    std::function<int(int fd)> fsync;
    std::function<int(int fromFolder, const char* from, int toFolder, const char* to, int flags)>
        linkat;
    std::function<int(int fromFolder, const char* from, int toFolder, const char* to)> renameat;
};
// The real system calls.
SaveCalls SystemSaveCalls();

// Saves the pieces, one after another, as the file at path.
//
// A symbolic link is followed only where the kernel's protection against planted links would
// allow it: in a world-writable sticky folder only a link of the user's own or of the folder's
// owner. A regular file with one link, in a folder where a new file can take its place, whose
// owner, mode and ACL the new file can carry, is replaced atomically: the new contents are
// written to an unnamed (or private, randomly named) file with the final owner, ACL and mode,
// synced and renamed over it, and on failure the old file is untouched. Any other existing
// file (hard links, FIFOs, devices, a file only writable in place) is cut and written in
// place, as a plain create-for-writing does. A new file never appears by name before it is
// complete when the file system offers unnamed files.
std::optional<FileError> SaveFileBytes(const std::string& path,
                                       std::span<const std::string_view> pieces,
                                       const SaveCalls& calls);

struct FileBytes {
    // The file's bytes, then at least one more byte (a 0) that may be read.
    std::shared_ptr<const char[]> data;
    std::size_t size = 0;
    std::optional<FileError> error;  // set when the file could not be opened or read
    std::string_view View() const { return {data.get(), size}; }
};

// Every byte of the file at path, read without filling the buffer first. A file longer than
// maxBytes, by its size or by what reading it gives, is refused with "File too large", and so
// is a file that reports no size (/proc) and gives more than 256 MiB; a buffer the system
// cannot give, with "Cannot allocate memory". Either way nothing is kept.
FileBytes ReadFileBytes(const std::string& path, std::size_t maxBytes);

// Bytes of memory the system can give now without swapping (MemAvailable).
std::size_t AvailableMemory();

}  // namespace pcmd
