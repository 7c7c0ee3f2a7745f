#include "files/SafeFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "files/FileSupport.h"
#include "files/PathWalk.h"
#include "files/SaveWrites.h"
#include "files/TemporaryFiles.h"
#include "files/WriteInPlace.h"

namespace pcmd {

namespace {

using namespace saving;

// A new file gets what the user's umask (or the folder's default ACL) leaves of these.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The old file's POSIX ACL: empty when it has none (or the file system knows no ACLs),
// nothing when it cannot be read.
std::optional<std::string> ReadAccessAcl(int folder, const std::string& name) {
    const std::string at = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    for (;;) {
        const ssize_t size = ::lgetxattr(at.c_str(), kAccessAcl, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == EOPNOTSUPP) {
                return std::string();
            }
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t n = ::lgetxattr(at.c_str(), kAccessAcl, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

enum class Outcome { kSaved, kFailed, kWriteInPlace };

// How one way of saving ended: saved, failed with the error, or to be written in place.
struct Step {
    Outcome outcome;
    FileStatus error;
};

Step Saved() {
    return {Outcome::kSaved, {}};
}
Step InPlace() {
    return {Outcome::kWriteInPlace, {}};
}
Step Failed(FileError error) {
    return {Outcome::kFailed, std::move(error)};
}

// A new file: unnamed until it is complete where the file system allows, else created at
// its name with O_EXCL and removed again on failure.
Step CreateNew(const std::string& path, const Target& target, const PieceSource& pieces,
               const SaveCalls& calls) {
    const int folder = target.folder.Get();
    // The kernel applies the umask or the folder's default ACL, as for any new file; unnamed,
    // the file is out of everyone's reach until it is complete.
    Fd fd(OpenUnnamed(folder, kNewFileMode, calls));
    if (fd.Valid()) {
        if (const std::optional<int> error = WriteAndSync(fd, pieces, calls)) {
            return Failed(FileFailure(kCannotWrite, path, *error));
        }
        if (LinkUnnamed(fd.Get(), folder, target.name, calls) != 0) {
            return Failed(FileFailure(kCannotCreate, path, errno));
        }
        if (const int error = fd.Close(); error != 0) {
            ::unlinkat(folder, target.name.c_str(), 0);
            return Failed(FileFailure(kCannotWrite, path, error));
        }
        SyncFolder(folder);
        return Saved();
    }
    if (!NoUnnamedFiles(errno)) {
        return Failed(FileFailure(kCannotCreate, path, errno));
    }
    fd = Fd(calls.openat(folder, target.name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
    if (!fd.Valid()) {
        return Failed(FileFailure(kCannotCreate, path, errno));
    }
    std::optional<int> error = WriteAndSync(fd, pieces, calls);
    if (!error) {
        if (const int closed = fd.Close(); closed != 0) {
            error = closed;
        }
    }
    if (error) {
        fd.Reset();
        ::unlinkat(folder, target.name.c_str(), 0);
        return Failed(FileFailure(kCannotWrite, path, *error));
    }
    SyncFolder(folder);
    return Saved();
}

// Whether a new file can take the old one's place without losing anything the user had.
bool MayReplace(const Target& target, const struct stat& old) {
    if (!S_ISREG(old.st_mode) || old.st_nlink != 1) {
        return false;
    }
    const int folder = target.folder.Get();
    // A file the user may not write is never replaced, even where the folder would allow it.
    if (::faccessat(folder, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return false;
    }
    struct stat folderInfo {};
    if (::fstat(folder, &folderInfo) != 0) {
        return false;
    }
    // In a sticky folder only the file's or the folder's owner may rename over the file.
    const uid_t user = ::geteuid();
    return (folderInfo.st_mode & S_ISVTX) == 0 || old.st_uid == user || folderInfo.st_uid == user;
}

// Gives the new file the old one's owner, ACL and mode, before any byte is in it. A new file
// that cannot get the old owner is not used: the old file is written in place instead.
Step CarryOver(const std::string& path, int fd, const struct stat& old, const std::string& acl,
               const SaveCalls& calls) {
    // The owner first, since a change of owner clears the set-id bits.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (calls.fchown(fd, old.st_uid, old.st_gid) != 0) {
            return errno == EPERM ? InPlace() : Failed(FileFailure(kCannotCreate, path, errno));
        }
    }
    if (!acl.empty() && calls.fsetxattr(fd, kAccessAcl, acl.data(), acl.size()) != 0) {
        return Failed(FileFailure(kCannotCreate, path, errno));
    }
    // A file without an ACL in a folder with a default one: the new file inherited that
    // default, which could let users in whom the old file kept out.
    if (acl.empty() && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA &&
        errno != EOPNOTSUPP) {
        return Failed(FileFailure(kCannotCreate, path, errno));
    }
    if (calls.fchmod(fd, old.st_mode & kPermissionBits) != 0) {
        return Failed(FileFailure(kCannotCreate, path, errno));
    }
    // The kernel may drop a set-id bit without an error; then the file stays as it is.
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return Failed(FileFailure(kCannotCreate, path, errno));
    }
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid ||
        (now.st_mode & kPermissionBits) != (old.st_mode & kPermissionBits)) {
        return InPlace();
    }
    return Saved();
}

// Local file systems that free an unlinked file's blocks at its last close, and whose rename
// over an open file leaves no name behind (NFS would keep the old file as a hidden ".nfs" name).
bool FreesAtLastClose(int folder) {
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// The file about to be replaced, held open so that the rename only drops its name and the
// freeing of its blocks waits for the close; none where it cannot be opened as that same file.
Fd HoldReplaced(int folder, const std::string& name, const struct stat& old) {
    if (!FreesAtLastClose(folder)) {
        return {};
    }
    // Non-blocking, so that another program's lease on the file cannot hold the save up.
    Fd fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {};
    if (!fd.Valid() || ::fstat(fd.Get(), &now) != 0 || now.st_dev != old.st_dev ||
        now.st_ino != old.st_ino) {
        return {};
    }
    return fd;
}

// Closes the replaced file away from the caller: its blocks are freed by then, which takes as
// long as the writing on a large file.
void CloseLater(Fd fd) {
    if (!fd.Valid()) {
        return;
    }
    try {
        std::thread([held = fd.Release()] { ::close(held); }).detach();
    } catch (const std::system_error&) {
        fd.Reset();
    }
}

// Rename errors that mean only "not this way": the file can still be written in place.
bool RenameRefused(int error) {
    return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
}

Step Replace(const std::string& path, const Target& target, const struct stat& old,
             const PieceSource& pieces, const SaveCalls& calls) {
    const int folder = target.folder.Get();
    const std::optional<std::string> acl = ReadAccessAcl(folder, target.name);
    if (!acl) {
        return InPlace();
    }
    std::string temporary;  // empty while the new file is unnamed
    Fd fd(OpenUnnamed(folder, kPrivateMode, calls));
    if (!fd.Valid() && NoUnnamedFiles(errno)) {
        fd = Fd(OpenNamedTemporary(folder, target.name, temporary, calls));
    }
    if (!fd.Valid()) {
        // Without room for a second file the old one is kept, rather than cut and rewritten.
        return errno == EACCES || errno == EPERM ? InPlace()
                                                 : Failed(FileFailure(kCannotCreate, path, errno));
    }
    // Locked for as long as this save lives, so that the next save of the target tells a
    // file left by a killed save from one a running save is about to rename.
    (void)::flock(fd.Get(), LOCK_EX);
    Fd lock;
    const auto discard = [&](Step result) {
        fd.Reset();
        if (!temporary.empty()) {
            ::unlinkat(folder, temporary.c_str(), 0);
        }
        return result;
    };

    if (Step carried = CarryOver(path, fd.Get(), old, *acl, calls);
        carried.outcome != Outcome::kSaved) {
        return discard(std::move(carried));
    }
    if (const std::optional<int> error = WriteAndSync(fd, pieces, calls)) {
        return discard(Failed(FileFailure(kCannotWrite, path, *error)));
    }
    if (temporary.empty()) {
        // Named only now that it is complete, and only to be renamed at once.
        for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
            temporary = TemporaryName(target.name);
            if (LinkUnnamed(fd.Get(), folder, temporary, calls) == 0) {
                break;
            }
            const int error = errno;
            temporary.clear();
            if (error != EEXIST || attempt + 1 == kTemporaryNameTries) {
                return discard(Failed(FileFailure(kCannotReplace, path, error)));
            }
        }
    }
    lock = Fd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (const int error = fd.Close(); error != 0) {
        return discard(Failed(FileFailure(kCannotWrite, path, error)));
    }
    Fd replaced = HoldReplaced(folder, target.name, old);
    if (calls.renameat(folder, temporary.c_str(), folder, target.name.c_str()) != 0) {
        const int error = errno;
        return discard(RenameRefused(error) ? InPlace()
                                            : Failed(FileFailure(kCannotReplace, path, error)));
    }
    SyncFolder(folder);
    CloseLater(std::move(replaced));
    return Saved();
}

}  // namespace

SaveCalls SystemSaveCalls() {
    return SaveCalls{
        .openat = [](int folder, const char* name, int flags,
                     mode_t mode) { return ::openat(folder, name, flags, mode); },
        .fchown = [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
        .fsetxattr = [](int fd, const char* name, const void* value,
                        std::size_t size) { return ::fsetxattr(fd, name, value, size, 0); },
        .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
        .writev = [](int fd, const iovec* pieces,
                     int count) { return ::writev(fd, pieces, count); },
        .fsync = [](int fd) { return ::fsync(fd); },
        .startWriteback =
            [](int fd, off_t from, off_t count) {
                return ::sync_file_range(fd, from, count, SYNC_FILE_RANGE_WRITE);
            },
        .linkat = [](int fromFolder, const char* from, int toFolder, const char* to,
                     int flags) { return ::linkat(fromFolder, from, toFolder, to, flags); },
        .renameat = [](int fromFolder, const char* from, int toFolder,
                       const char* to) { return ::renameat(fromFolder, from, toFolder, to); },
    };
}

FileStatus SaveFileBytes(const std::string& path, std::span<const std::string_view> pieces,
                         const SaveCalls& calls) {
    bool given = false;
    return SaveFileBytes(
        path,
        [&]() -> std::span<const std::string_view> {
            given = !given;
            return given ? pieces : std::span<const std::string_view>();
        },
        calls);
}

FileStatus SaveFileBytes(const std::string& path, const PieceSource& pieces,
                         const SaveCalls& calls) {
    Result<Target> target = Resolve(path);
    if (!target) {
        return FileFailure(kCannotCreate, path, target.error());
    }
    RemoveLeftovers(target->folder.Get(), target->name);
    struct stat old {};
    if (::fstatat(target->folder.Get(), target->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return FileFailure(kCannotCreate, path, errno);
        }
        return CreateNew(path, *target, pieces, calls).error;
    }
    if (MayReplace(*target, old)) {
        Step replaced = Replace(path, *target, old, pieces, calls);
        if (replaced.outcome != Outcome::kWriteInPlace) {
            return std::move(replaced.error);
        }
    }
    return WriteInPlace(path, *target, pieces, calls);
}

}  // namespace pcmd
