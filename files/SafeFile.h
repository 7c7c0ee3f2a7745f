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

#include "files/FileError.h"

namespace pcmd {

// The system calls a save makes on the file it writes; tests put failing ones in their place.
struct SaveCalls {
    std::function<int(int folder, const char* name, int flags, mode_t mode)> openat;
    std::function<int(int fd, uid_t owner, gid_t group)> fchown;
    std::function<int(int fd, const char* name, const void* value, std::size_t size)> fsetxattr;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<ssize_t(int fd, const iovec* pieces, int count)> writev;
    std::function<int(int fd)> fsync;
    // Asks the disk to start writing bytes [from, from + count) of the file, without waiting
    // (sync_file_range with SYNC_FILE_RANGE_WRITE); fsync still makes them durable.
    std::function<int(int fd, off_t from, off_t count)> startWriteback;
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
FileStatus SaveFileBytes(const std::string& path, std::span<const std::string_view> pieces,
                         const SaveCalls& calls);

// The bytes of a save a stretch at a time: each call gives the next pieces, which stay valid
// until the following call, and no pieces once all are given; the call after that starts
// again from the first, for a save that writes the file a second time. Called only while the
// file is written, so the next stretch can be made ready while the last one is written.
using PieceSource = std::function<std::span<const std::string_view>()>;

// Saves the pieces source gives, one after another, as the file at path, as above.
FileStatus SaveFileBytes(const std::string& path, const PieceSource& source,
                         const SaveCalls& calls);

}  // namespace pcmd
