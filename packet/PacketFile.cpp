#include "packet/PacketFile.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/WorkerThreads.h"
#include "packet/LineEnds.h"
#include "packet/LineOrder.h"

namespace pcmd {

namespace {

// What a line costs in the list beside its bytes: its view, its sort key, its place while
// the list merges.
constexpr std::size_t kMemoryPerItem = 3 * sizeof(std::string_view);

// The number of non-empty lines in bytes.
std::size_t CountPacketLines(std::string_view bytes) {
    std::size_t lines = 0;
    bool inLine = false;
    for (const char c : bytes) {
        const bool ends = IsLineEnd(c);
        lines += !ends && !inLine ? 1 : 0;
        inLine = !ends;
    }
    return lines;
}

// Whether held bytes and lines of perLine bytes each fit in budget; many short lines can
// need many times the file's size.
bool Fits(std::size_t held, std::size_t lines, std::size_t perLine, std::size_t budget) {
    return held <= budget && lines <= (budget - held) / perLine;
}

// Whether the lines of bytes fit as Fits tells; counted only when the most lines the bytes
// can hold, one byte and a line end each, might not, as counting reads the whole file.
bool LinesFit(std::size_t held, std::string_view bytes, std::size_t perLine, std::size_t budget) {
    return Fits(held, bytes.size() / 2 + 1, perLine, budget) ||
           Fits(held, CountPacketLines(bytes), perLine, budget);
}

FileError OutOfMemory(const std::string& path) {
    return FileError{"Cannot read", path, std::strerror(ENOMEM)};
}

// A save of this many bytes or more whose items are mostly scattered over memory is copied
// into blocks before it is written.
constexpr std::size_t kGatherFrom = std::size_t{1} << 20;
// Items each thread of that copy takes at a time, and how far ahead it asks for the next.
constexpr std::size_t kItemsPerPart = 4096;
constexpr std::size_t kPrefetchAhead = 16;
// Bytes of one stretch of the copy, written while the next one is copied.
constexpr std::size_t kStretchBytes = std::size_t{1} << 20;

// Every item followed by CR LF, copied a stretch at a time into two blocks taken in turn: a
// thread copies the next stretch, on several threads, while the save writes the last one.
// The blocks are kept on small pages.
class Gathered {
  public:
    explicit Gathered(const ViewArray& items) : items_(items) {
        const std::size_t parts = (items.size() + kItemsPerPart - 1) / kItemsPerPart;
        partOffsets_.resize(parts);
        std::size_t largest = 0;
        Stretch stretch;
        for (std::size_t part = 0; part < parts; ++part) {
            std::size_t bytes = 0;
            for (std::size_t i = part * kItemsPerPart; i < PartEnd(part); ++i) {
                bytes += items[i].size() + kLineEnd.size();
            }
            partOffsets_[part] = stretch.bytes;
            stretch.bytes += bytes;
            stretch.parts = part + 1;
            if (stretch.bytes >= kStretchBytes || part + 1 == parts) {
                largest = std::max(largest, stretch.bytes);
                stretches_.push_back(stretch);
                stretch = Stretch{part + 1, part + 1, 0};
            }
        }
        blockBytes_ = std::max<std::size_t>(largest, 1);
        blocks_ = static_cast<char*>(::mmap(nullptr, 2 * blockBytes_, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (blocks_ == MAP_FAILED) {
            throw std::bad_alloc();
        }
        KeepOnSmallPages(blocks_, 2 * blockBytes_);
        // Without a thread of its own the save copies each stretch just before writing it.
        try {
            filler_ = std::thread([this] { FillAhead(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }

    ~Gathered() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (filler_.joinable()) {
            filler_.join();
        }
        ::munmap(blocks_, 2 * blockBytes_);
    }
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;

    // The next stretch, once copied; every stretch handed out before is written by now.
    std::span<const std::string_view> Next() {
        std::unique_lock lock(mutex_);
        released_ = handed_;
        changed_.notify_all();
        if (handed_ == stretches_.size()) {
            // A save that writes the file again starts over, copying each stretch itself.
            lock.unlock();
            if (filler_.joinable()) {
                filler_.join();
            }
            handed_ = 0;
            released_ = 0;
            filled_ = 0;
            return {};
        }
        const std::size_t next = handed_++;
        changed_.wait(lock, [&] { return filled_ > next || fillerDone_ || !filler_.joinable(); });
        if (filled_ <= next) {
            Fill(next);
            filled_ = next + 1;
        }
        current_ = std::string_view(Block(next), stretches_[next].bytes);
        return {&current_, 1};
    }

  private:
    struct Stretch {
        std::size_t firstPart = 0;
        std::size_t parts = 0;  // one past its last part
        std::size_t bytes = 0;
    };

    void FillAhead() {
        try {
            for (std::size_t next = 0; next < stretches_.size(); ++next) {
                {
                    std::unique_lock lock(mutex_);
                    // The block is free once the stretch two before is written.
                    changed_.wait(lock, [&] { return stopping_ || next < released_ + 2; });
                    if (stopping_ || filled_ > next) {
                        break;
                    }
                }
                Fill(next);
                {
                    const std::lock_guard lock(mutex_);
                    filled_ = next + 1;
                }
                changed_.notify_all();
            }
        } catch (...) {
            // The save copies what is left itself.
        }
        {
            const std::lock_guard lock(mutex_);
            fillerDone_ = true;
        }
        changed_.notify_all();
    }

    void Fill(std::size_t index) {
        const Stretch& stretch = stretches_[index];
        char* const block = Block(index);
        Parallel(SortThreads(), stretch.parts - stretch.firstPart, [&](std::size_t k) {
            const std::size_t part = stretch.firstPart + k;
            const std::size_t last = PartEnd(part);
            char* out = block + partOffsets_[part];
            for (std::size_t i = part * kItemsPerPart; i < last; ++i) {
                if (i + kPrefetchAhead < last) {
                    __builtin_prefetch(items_[i + kPrefetchAhead].data());
                }
                std::memcpy(out, items_[i].data(), items_[i].size());
                out += items_[i].size();
                std::memcpy(out, kLineEnd.data(), kLineEnd.size());
                out += kLineEnd.size();
            }
        });
    }

    char* Block(std::size_t index) const { return blocks_ + (index % 2) * blockBytes_; }

    std::size_t PartEnd(std::size_t part) const {
        return std::min(items_.size(), (part + 1) * kItemsPerPart);
    }

    const ViewArray& items_;
    std::vector<std::size_t> partOffsets_;  // where each part starts in its stretch
    std::vector<Stretch> stretches_;
    std::size_t blockBytes_ = 0;
    char* blocks_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t handed_ = 0;    // stretches handed to the save
    std::size_t released_ = 0;  // stretches the save has written
    std::size_t filled_ = 0;    // stretches copied, in order
    bool stopping_ = false;
    bool fillerDone_ = false;
    std::string_view current_;
    std::thread filler_;
};

}  // namespace

FileStatus SavePacketFile(const std::string& path, const std::vector<std::string>& items) {
    return SavePacketFile(path, items, SystemSaveCalls());
}

FileStatus SavePacketFile(const std::string& path, const std::vector<std::string>& items,
                          const SaveCalls& calls) {
    try {
        std::vector<std::string_view> pieces;
        pieces.reserve(items.size() * 2);
        for (const std::string& item : items) {
            pieces.push_back(item);
            pieces.push_back(kLineEnd);
        }
        return SaveFileBytes(path, pieces, calls);
    } catch (const std::bad_alloc&) {
        return FileError{"Cannot write", path, std::strerror(ENOMEM)};
    }
}

FileStatus SavePacketFile(const std::string& path, const PacketList& list) {
    return SavePacketFile(path, list, SystemSaveCalls());
}

FileStatus SavePacketFile(const std::string& path, const PacketList& list, const SaveCalls& calls) {
    try {
        const ViewArray& items = list.Items();
        // Where items follow each other in memory with a line end between them (a file loaded in
        // list order) they are handed on as they stand; told from the views alone, as reading
        // scattered items one by one costs a cache miss each.
        std::size_t total = 0;
        std::size_t following = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            total += items[i].size() + kLineEnd.size();
            if (i > 0 &&
                items[i].data() == items[i - 1].data() + items[i - 1].size() + kLineEnd.size()) {
                ++following;
            }
        }
        if (total >= kGatherFrom && following < items.size() / 2) {
            Gathered gathered(items);
            return SaveFileBytes(
                path, [&gathered] { return gathered.Next(); }, calls);
        }
        std::vector<std::string_view> pieces;
        pieces.reserve(items.size());
        const auto append = [&pieces](std::string_view piece) {
            if (!pieces.empty() && pieces.back().data() + pieces.back().size() == piece.data()) {
                pieces.back() =
                    std::string_view(pieces.back().data(), pieces.back().size() + piece.size());
            } else {
                pieces.push_back(piece);
            }
        };
        for (const std::string_view item : items) {
            // The list keeps a byte after each item; a CR there is followed by one more.
            const char* after = item.data() + item.size();
            if (after[0] == kLineEnd[0] && after[1] == kLineEnd[1]) {
                append(std::string_view(item.data(), item.size() + kLineEnd.size()));
            } else {
                append(item);
                append(kLineEnd);
            }
        }
        return SaveFileBytes(path, pieces, calls);
    } catch (const std::bad_alloc&) {
        return FileError{"Cannot write", path, std::strerror(ENOMEM)};
    }
}

PacketRead ReadPacketFile(const std::string& path) {
    return ReadPacketFile(path, AvailableMemory());
}

PacketRead ReadPacketFile(const std::string& path, std::size_t memoryBudget) {
    // Half the memory at most, so that the program and the list keep room beside the file.
    FileRead file = ReadFileBytes(path, memoryBudget / 2);
    if (!file) {
        return file.error();
    }
    const std::string_view bytes = file->View();
    if (!LinesFit(bytes.size(), bytes, kMemoryPerItem, memoryBudget)) {
        return OutOfMemory(path);
    }
    return LoadedFile{std::move(file->data), bytes};
}

PacketRead ReadPacketInput(int descriptor, const std::string& name) {
    const std::size_t memoryBudget = AvailableMemory();
    FileRead file = ReadDescriptorBytes(descriptor, name, memoryBudget / 2);
    if (!file) {
        return file.error();
    }
    const std::string_view bytes = file->View();
    return LoadedFile{std::move(file->data), bytes};
}

std::vector<std::string> SplitPacketLines(std::string_view bytes) {
    std::vector<std::string> lines;
    ForEachNumberedLine(bytes, [&](std::size_t, std::string_view text) {
        lines.emplace_back(text);
        return true;
    });
    return lines;
}

void ForEachNumberedLine(
    std::string_view bytes,
    const std::function<bool(std::size_t number, std::string_view text)>& visit) {
    std::size_t number = 1;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* q = p;
        while (q < end && !IsLineEnd(*q)) {
            ++q;
        }
        if (q > p && !visit(number, std::string_view(p, static_cast<std::size_t>(q - p)))) {
            return;
        }
        if (q == end) {
            break;
        }
        // The LF of a CR LF ends the same line, not an empty one after it.
        if (*q == '\r' && q + 1 < end && q[1] == '\n') {
            ++q;
        }
        ++number;
        p = q + 1;
    }
}

std::vector<NumberedLine> SplitNumberedPacketLines(std::string_view bytes) {
    std::vector<NumberedLine> lines;
    ForEachNumberedLine(bytes, [&](std::size_t number, std::string_view text) {
        lines.push_back({number, std::string(text)});
        return true;
    });
    return lines;
}

}  // namespace pcmd
