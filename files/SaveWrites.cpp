#include "files/SaveWrites.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

namespace pcmd::saving {

namespace {

// Pieces handed to one writev call; the kernel takes no more than IOV_MAX.
constexpr std::size_t kPiecesPerWrite = IOV_MAX;
// Pieces shorter than this are copied into a buffer of kGatherBytes before they are written.
constexpr std::size_t kGatherBelow = 4096;
constexpr std::size_t kGatherBytes = std::size_t{1} << 20;
// Bytes handed to one writev call. The page cache takes a write in pages as large as the write,
// and large fresh pages are slow to touch after idle; 128 KiB writes fill it at full speed.
constexpr std::size_t kBytesPerWrite = std::size_t{1} << 17;

// The disk is asked to start writing each kWritebackBytes as soon as they are written, so
// that it writes while the rest is still coming and the fsync at the end waits for the last
// stretch only, not for the whole file.
constexpr off_t kWritebackBytes = off_t{2} << 20;

// How far the file is written, and how far its writing to disk has been started.
struct Writeback {
    off_t written = 0;
    off_t started = 0;
    bool asks = true;  // false for files that take no such request (FIFOs, character devices)
};

// Starts the disk writing what was written since the last start, once that is
// kWritebackBytes; a failure it reports is the save's failure.
bool StartWriteback(int fd, Writeback& writeback, const SaveCalls& calls, int& error) {
    if (!writeback.asks || writeback.written - writeback.started < kWritebackBytes) {
        return true;
    }
    if (calls.startWriteback(fd, writeback.started, writeback.written - writeback.started) != 0) {
        switch (errno) {
            case EINTR:
                return true;  // asked again with the next stretch
            case ESPIPE:
            case EINVAL:
            case ENOSYS:
            case EOPNOTSUPP:
                writeback.asks = false;
                return true;
            default:
                error = errno;
                return false;
        }
    }
    writeback.started = writeback.written;
    return true;
}

// Writes the whole batch, going on after short writes and interrupted calls, at most
// kBytesPerWrite in one call.
bool WriteBatch(int fd, std::vector<iovec>& batch, Writeback& writeback, const SaveCalls& calls,
                int& error) {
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
        writeback.written += n;
        if (!StartWriteback(fd, writeback, calls, error)) {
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

}  // namespace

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
    Writeback writeback;
    const auto flush = [&] {
        used = 0;
        lastGathered = false;
        return WriteBatch(fd, batch, writeback, calls, error);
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

void SyncFolder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        std::ignore = ::fsync(fd);
        ::close(fd);
    }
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

}  // namespace pcmd::saving
