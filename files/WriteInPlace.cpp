#include "files/WriteInPlace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string_view>

#include "files/FileSupport.h"
#include "files/SaveWrites.h"

namespace pcmd::saving {

namespace {

constexpr std::string_view kNoFifoReader = "No program is reading from this FIFO";
constexpr std::string_view kSocket = "Is a socket";
constexpr std::string_view kPlantedFifo =
    "Not writing into a FIFO that another user owns in a shared sticky folder";
constexpr std::string_view kPlantedFile =
    "Not writing into a file that another user owns in a shared sticky folder";
constexpr std::string_view kSpecialInSharedFolder =
    "Not writing into a device or other special file in a shared sticky folder";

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

}  // namespace

FileStatus WriteInPlace(const std::string& path, const Target& target, const PieceSource& pieces,
                        const SaveCalls& calls) {
    struct stat folderInfo {};
    struct stat before {};
    if (::fstat(target.folder.Get(), &folderInfo) != 0) {
        return FileFailure(kCannotWrite, path, errno);
    }
    // Checked before the open, which alone wakes a FIFO's reader, and again on what was opened.
    if (::fstatat(target.folder.Get(), target.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const auto why = PlantedInSharedFolder(folderInfo, before)) {
            return FileFailure(kCannotWrite, path, *why);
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
                // Nothing was written: it was the open that failed, for want of a reader.
                return FileFailure(kCannotOpen, path, kNoFifoReader);
            }
            if (S_ISSOCK(info.st_mode)) {
                return FileFailure(kCannotOpen, path, kSocket);
            }
        }
        return FileFailure(kCannotWrite, path, error);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return FileFailure(kCannotWrite, path, errno);
    }
    if (const auto why = PlantedInSharedFolder(folderInfo, info)) {
        return FileFailure(kCannotWrite, path, *why);
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        (S_ISREG(info.st_mode) && ::ftruncate(fd.Get(), 0) != 0)) {
        return FileFailure(kCannotWrite, path, errno);
    }
    int error = 0;
    std::optional<PipeSignalHeld> pipeSignal;
    if (S_ISFIFO(info.st_mode)) {
        pipeSignal.emplace();
    }
    const bool written = WritePieces(fd.Get(), pieces, calls, error);
    pipeSignal.reset();
    if (!written) {
        return FileFailure(kCannotWrite, path, error);
    }
    // A pipe or a character device has nothing to sync and says so with EINVAL.
    if (!SyncWithRetry(fd.Get(), calls, error) && (S_ISREG(info.st_mode) || error != EINVAL)) {
        return FileFailure(kCannotWrite, path, error);
    }
    if (const int closed = fd.Close(); closed != 0) {
        return FileFailure(kCannotWrite, path, closed);
    }
    return {};
}

}  // namespace pcmd::saving
