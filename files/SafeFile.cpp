#include "files/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "files/FileSupport.h"
#include "files/PathWalk.h"

namespace pcmd {

namespace {

// Pieces handed to one writev call; the kernel takes no more than IOV_MAX.
constexpr std::size_t kPiecesPerWrite = IOV_MAX;
// Pieces shorter than this are copied into a buffer of kGatherBytes before they are written.
constexpr std::size_t kGatherBelow = 4096;
constexpr std::size_t kGatherBytes = std::size_t{1} << 20;
// Bytes handed to one writev call. The page cache takes a write in pages as large as the write,
// and large fresh pages are slow to touch after idle; 128 KiB writes fill it at full speed.
constexpr std::size_t kBytesPerWrite = std::size_t{1} << 17;
// Names tried for the temporary file before a save gives up.
constexpr int kTemporaryNameTries = 100;
// Bytes of the target's name that the temporary file's name repeats, well below NAME_MAX.
constexpr std::size_t kTemporaryNameKept = 200;
// A new file gets what the user's umask (or the folder's default ACL) leaves of these.
constexpr mode_t kNewFileMode = 0666;
// The replacement is readable by nobody else until it has the old file's owner and mode.
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kPermissionBits = 07777;
constexpr char kAccessAcl[] = "system.posix_acl_access";

constexpr std::string_view kCannotCreate = "Cannot create";
constexpr std::string_view kCannotWrite = "Cannot write";
constexpr std::string_view kCannotReplace = "Cannot replace";
constexpr std::string_view kNoFifoReader = "No program is reading from this FIFO";
constexpr std::string_view kSocket = "Is a socket";
constexpr std::string_view kPlantedFifo =
    "Not writing into a FIFO that another user owns in a shared sticky folder";
constexpr std::string_view kPlantedFile =
    "Not writing into a file that another user owns in a shared sticky folder";
constexpr std::string_view kSpecialInSharedFolder =
    "Not writing into a device or other special file in a shared sticky folder";

// Writes the whole batch, going on after short writes and interrupted calls, at most
// kBytesPerWrite in one call.
bool WriteBatch(int fd, std::vector<iovec>& batch, const SaveCalls& calls, int& error) {
    std::size_t first = 0;
    std::vector<iovec> call;
    call.reserve(batch.size());
    while (first < batch.size()) {
        call.clear();
        for (std::size_t i = first, room = kBytesPerWrite; i < batch.size() && room > 0; ++i) {
            const std::size_t size = std::min(batch[i].iov_len, room);
            call.push_back(iovec{batch[i].iov_base, size});
            room -= size;
        }
        const ssize_t n = calls.writev(fd, call.data(), static_cast<int>(call.size()));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        if (n == 0) {
            // A file that takes no byte at all has no room left.
            error = ENOSPC;
            return false;
        }
        for (auto left = static_cast<std::size_t>(n); left > 0;) {
            iovec& piece = batch[first];
            if (left < piece.iov_len) {
                piece.iov_base = static_cast<char*>(piece.iov_base) + left;
                piece.iov_len -= left;
                break;
            }
            left -= piece.iov_len;
            ++first;
        }
    }
    batch.clear();
    return true;
}

// Writes every piece the source gives with writev, at most kPiecesPerWrite at a time. Long
// pieces go to the kernel where they are; runs of short ones are copied together first, since
// the kernel takes one long piece much faster than many short ones. Each stretch is written
// whole before the next is asked for, as asking may reuse the last one's bytes.
bool WritePieces(int fd, const PieceSource& source, const SaveCalls& calls, int& error) {
    std::vector<iovec> batch;
    batch.reserve(kPiecesPerWrite);
    std::unique_ptr<char[]> gathered;
    std::size_t used = 0;       // bytes of gathered in the batch
    bool lastGathered = false;  // the batch's last piece lies in gathered and may grow
    const auto flush = [&] {
        used = 0;
        lastGathered = false;
        return WriteBatch(fd, batch, calls, error);
    };
    for (std::span<const std::string_view> pieces = source(); !pieces.empty(); pieces = source()) {
        for (const std::string_view piece : pieces) {
            if (piece.empty()) {
                continue;
            }
            if (piece.size() >= kGatherBelow) {
                if (batch.size() == kPiecesPerWrite && !flush()) {
                    return false;
                }
                batch.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
                lastGathered = false;
                continue;
            }
            if ((used + piece.size() > kGatherBytes ||
                 (!lastGathered && batch.size() == kPiecesPerWrite)) &&
                !flush()) {
                return false;
            }
            if (!gathered) {
                gathered.reset(new char[kGatherBytes]);
            }
            std::memcpy(gathered.get() + used, piece.data(), piece.size());
            if (lastGathered) {
                batch.back().iov_len += piece.size();
            } else {
                batch.push_back(iovec{gathered.get() + used, piece.size()});
                lastGathered = true;
            }
            used += piece.size();
        }
        if (!flush()) {
            return false;
        }
    }
    return true;
}

bool SyncWithRetry(int fd, const SaveCalls& calls, int& error) {
    for (;;) {
        if (calls.fsync(fd) == 0) {
            return true;
        }
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
}

// Makes a new name in the folder durable. Best effort: the file is in place by now, and
// some file systems refuse to sync a folder.
void SyncFolder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        std::ignore = ::fsync(fd);
        ::close(fd);
    }
}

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

std::string TemporaryName(const std::string& name) {
    return TemporaryPrefix(name) + RandomSuffix();
}

// Whether entry is the name of one of the temporary files a save of name makes.
bool IsTemporaryOf(std::string_view entry, const std::string& prefix) {
    if (!entry.starts_with(prefix) || entry.size() != prefix.size() + kRandomSuffixLength) {
        return false;
    }
    return entry.substr(prefix.size()).find_first_not_of("0123456789abcdef") ==
           std::string_view::npos;
}

// A save killed between naming its new file and the rename leaves that file behind; no
// sequence of calls closes that window. Each such file of this target's saves, the user's own,
// whose save holds no lock on it any more (it died), is removed. Nothing else is touched.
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

// A file the file system has no unnamed files for says so in one of these ways.
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Opens an unnamed file in the folder, or gives -1 with errno.
int OpenUnnamed(int folder, mode_t mode, const SaveCalls& calls) {
    return calls.openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Opens a new private file under an unpredictable name beside the target.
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

// Gives an unnamed file the name in folder; fails with EEXIST when the name is taken.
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

struct Result {
    Outcome outcome;
    std::optional<FileError> error;
};

Result Saved() {
    return {Outcome::kSaved, std::nullopt};
}
Result InPlace() {
    return {Outcome::kWriteInPlace, std::nullopt};
}
Result Failed(FileError error) {
    return {Outcome::kFailed, std::move(error)};
}

// Writes, syncs and closes the new file; anything that fails is the save's failure.
std::optional<int> WriteAndSync(Fd& fd, const PieceSource& pieces, const SaveCalls& calls) {
    int error = 0;
    if (!WritePieces(fd.Get(), pieces, calls, error)) {
        return error;
    }
    // Some file systems report a full disk or an I/O error only here, or only at close.
    if (!SyncWithRetry(fd.Get(), calls, error)) {
        return error;
    }
    return std::nullopt;
}

// A new file: unnamed until it is complete where the file system allows, else created at
// its name with O_EXCL and removed again on failure.
Result CreateNew(const std::string& path, const Target& target, const PieceSource& pieces,
                 const SaveCalls& calls) {
    const int folder = target.folder.Get();
    // The kernel applies the umask or the folder's default ACL, as for any new file; unnamed,
    // the file is out of everyone's reach until it is complete.
    Fd fd(OpenUnnamed(folder, kNewFileMode, calls));
    if (fd.Valid()) {
        if (const std::optional<int> error = WriteAndSync(fd, pieces, calls)) {
            return Failed(Failure(kCannotWrite, path, *error));
        }
        if (LinkUnnamed(fd.Get(), folder, target.name, calls) != 0) {
            return Failed(Failure(kCannotCreate, path, errno));
        }
        if (const int error = fd.Close(); error != 0) {
            ::unlinkat(folder, target.name.c_str(), 0);
            return Failed(Failure(kCannotWrite, path, error));
        }
        SyncFolder(folder);
        return Saved();
    }
    if (!NoUnnamedFiles(errno)) {
        return Failed(Failure(kCannotCreate, path, errno));
    }
    fd = Fd(calls.openat(folder, target.name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
    if (!fd.Valid()) {
        return Failed(Failure(kCannotCreate, path, errno));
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
        return Failed(Failure(kCannotWrite, path, *error));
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
Result CarryOver(const std::string& path, int fd, const struct stat& old, const std::string& acl,
                 const SaveCalls& calls) {
    // The owner first, since a change of owner clears the set-id bits.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (calls.fchown(fd, old.st_uid, old.st_gid) != 0) {
            return errno == EPERM ? InPlace() : Failed(Failure(kCannotCreate, path, errno));
        }
    }
    if (!acl.empty() && calls.fsetxattr(fd, kAccessAcl, acl.data(), acl.size()) != 0) {
        return Failed(Failure(kCannotCreate, path, errno));
    }
    // A file without an ACL in a folder with a default one: the new file inherited that
    // default, which could let users in whom the old file kept out.
    if (acl.empty() && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA &&
        errno != EOPNOTSUPP) {
        return Failed(Failure(kCannotCreate, path, errno));
    }
    if (calls.fchmod(fd, old.st_mode & kPermissionBits) != 0) {
        return Failed(Failure(kCannotCreate, path, errno));
    }
    // The kernel may drop a set-id bit without an error; then the file stays as it is.
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return Failed(Failure(kCannotCreate, path, errno));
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

Result Replace(const std::string& path, const Target& target, const struct stat& old,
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
                                                 : Failed(Failure(kCannotCreate, path, errno));
    }
    // Locked for as long as this save lives, so that the next save of the target tells a
    // file left by a killed save from one a running save is about to rename.
    (void)::flock(fd.Get(), LOCK_EX);
    Fd lock;
    const auto discard = [&](Result result) {
        fd.Reset();
        if (!temporary.empty()) {
            ::unlinkat(folder, temporary.c_str(), 0);
        }
        return result;
    };

    if (Result carried = CarryOver(path, fd.Get(), old, *acl, calls);
        carried.outcome != Outcome::kSaved) {
        return discard(std::move(carried));
    }
    if (const std::optional<int> error = WriteAndSync(fd, pieces, calls)) {
        return discard(Failed(Failure(kCannotWrite, path, *error)));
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
                return discard(Failed(Failure(kCannotReplace, path, error)));
            }
        }
    }
    lock = Fd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (const int error = fd.Close(); error != 0) {
        return discard(Failed(Failure(kCannotWrite, path, error)));
    }
    Fd replaced = HoldReplaced(folder, target.name, old);
    if (calls.renameat(folder, temporary.c_str(), folder, target.name.c_str()) != 0) {
        const int error = errno;
        return discard(RenameRefused(error) ? InPlace()
                                            : Failed(Failure(kCannotReplace, path, error)));
    }
    SyncFolder(folder);
    CloseLater(std::move(replaced));
    return Saved();
}

// Holds SIGPIPE back from this thread while it writes to a FIFO, so that a reader that goes
// away ends the write with EPIPE rather than the whole program.
class PipeSignalHeld {
  public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        pendingBefore_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
    }
    ~PipeSignalHeld() {
        if (!held_) {
            return;
        }
        if (!pendingBefore_) {
            // The signal the writes raised, if any, is taken before it could be delivered.
            const timespec now{};
            (void)::sigtimedwait(&pipe_, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool pendingBefore_ = false;
    bool held_ = false;
};

// The kernel's rules against planted FIFOs and files (fs.protected_fifos, fs.protected_regular),
// applied whatever the sysctl says: in a shared sticky folder, write in place only into a FIFO
// or a regular file that the user or the folder's owner owns. Why not, or nothing.
std::optional<std::string_view> PlantedInSharedFolder(const struct stat& folder,
                                                      const struct stat& file) {
    if (!SharedSticky(folder)) {
        return std::nullopt;
    }
    if (!S_ISFIFO(file.st_mode) && !S_ISREG(file.st_mode)) {
        return kSpecialInSharedFolder;
    }
    if (file.st_uid == ::geteuid() || file.st_uid == folder.st_uid) {
        return std::nullopt;
    }
    return S_ISFIFO(file.st_mode) ? kPlantedFifo : kPlantedFile;
}

// Cuts the existing file and writes it where it is, as a plain create-for-writing does.
std::optional<FileError> WriteInPlace(const std::string& path, const Target& target,
                                      const PieceSource& pieces, const SaveCalls& calls) {
    struct stat folderInfo {};
    struct stat before {};
    if (::fstat(target.folder.Get(), &folderInfo) != 0) {
        return Failure(kCannotWrite, path, errno);
    }
    // Checked before the open, which alone wakes a FIFO's reader, and again on what was opened.
    if (::fstatat(target.folder.Get(), target.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const auto why = PlantedInSharedFolder(folderInfo, before)) {
            return Failure(kCannotWrite, path, *why);
        }
    }
    // Non-blocking, so that a FIFO nobody reads gives an error instead of a hang. Cut only once
    // the file is known to be one that may be written.
    Fd fd(calls.openat(target.folder.Get(), target.name.c_str(),
                       O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd.Valid()) {
        const int error = errno;
        struct stat info {};
        if (error == ENXIO &&
            ::fstatat(target.folder.Get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISFIFO(info.st_mode)) {
                return Failure(kCannotWrite, path, kNoFifoReader);
            }
            if (S_ISSOCK(info.st_mode)) {
                return Failure(kCannotWrite, path, kSocket);
            }
        }
        return Failure(kCannotWrite, path, error);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return Failure(kCannotWrite, path, errno);
    }
    if (const auto why = PlantedInSharedFolder(folderInfo, info)) {
        return Failure(kCannotWrite, path, *why);
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        (S_ISREG(info.st_mode) && ::ftruncate(fd.Get(), 0) != 0)) {
        return Failure(kCannotWrite, path, errno);
    }
    int error = 0;
    std::optional<PipeSignalHeld> pipeSignal;
    if (S_ISFIFO(info.st_mode)) {
        pipeSignal.emplace();
    }
    const bool written = WritePieces(fd.Get(), pieces, calls, error);
    pipeSignal.reset();
    if (!written) {
        return Failure(kCannotWrite, path, error);
    }
    // A pipe or a character device has nothing to sync and says so with EINVAL.
    if (!SyncWithRetry(fd.Get(), calls, error) && (S_ISREG(info.st_mode) || error != EINVAL)) {
        return Failure(kCannotWrite, path, error);
    }
    if (const int closed = fd.Close(); closed != 0) {
        return Failure(kCannotWrite, path, closed);
    }
    return std::nullopt;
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
        .linkat = [](int fromFolder, const char* from, int toFolder, const char* to,
                     int flags) { return ::linkat(fromFolder, from, toFolder, to, flags); },
        .renameat = [](int fromFolder, const char* from, int toFolder,
                       const char* to) { return ::renameat(fromFolder, from, toFolder, to); },
    };
}

std::optional<FileError> SaveFileBytes(const std::string& path,
                                       std::span<const std::string_view> pieces,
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

std::optional<FileError> SaveFileBytes(const std::string& path, const PieceSource& pieces,
                                       const SaveCalls& calls) {
    FileError error;
    const std::optional<Target> target = Resolve(path, kCannotCreate, error);
    if (!target) {
        return error;
    }
    RemoveLeftovers(target->folder.Get(), target->name);
    struct stat old {};
    if (::fstatat(target->folder.Get(), target->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return Failure(kCannotCreate, path, errno);
        }
        return CreateNew(path, *target, pieces, calls).error;
    }
    if (MayReplace(*target, old)) {
        Result replaced = Replace(path, *target, old, pieces, calls);
        if (replaced.outcome != Outcome::kWriteInPlace) {
            return std::move(replaced.error);
        }
    }
    return WriteInPlace(path, *target, pieces, calls);
}

}  // namespace pcmd
