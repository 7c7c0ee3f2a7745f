#include "packet/PacketFile.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "packet/LineEnds.h"
#include "packet/LineOrder.h"
#include "packet/WorkerThreads.h"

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
// into one block before it is written.
constexpr std::size_t kGatherFrom = std::size_t{1} << 20;
// Items each thread of that copy takes at a time, and how far ahead it asks for the next.
constexpr std::size_t kItemsPerPart = 16384;
constexpr std::size_t kPrefetchAhead = 16;

// Every item followed by CR LF, copied into one block on several threads. The block is on small
// pages: fresh huge ones are slow to touch after idle, and made a cold save 1.7x dd's time.
class Gathered {
  public:
    Gathered(const ViewArray& items, std::size_t total)
        : bytes_(static_cast<char*>(
              ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))),
          size_(total) {
        if (bytes_ == MAP_FAILED) {
            throw std::bad_alloc();
        }
        whole_ = std::string_view(bytes_, total);
        // A constructor that throws runs no destructor: the block is given back here.
        try {
            Fill(items);
        } catch (...) {
            ::munmap(bytes_, size_);
            throw;
        }
    }

    ~Gathered() { ::munmap(bytes_, size_); }
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;

    operator std::span<const std::string_view>() const { return {&whole_, 1}; }

  private:
    void Fill(const ViewArray& items) {
        const std::size_t parts = std::max<std::size_t>(1, items.size() / kItemsPerPart);
        std::vector<std::size_t> starts(parts + 1, 0);
        for (std::size_t part = 0; part < parts; ++part) {
            std::size_t bytes = 0;
            for (std::size_t i = First(items, parts, part); i < First(items, parts, part + 1);
                 ++i) {
                bytes += items[i].size() + kLineEnd.size();
            }
            starts[part + 1] = starts[part] + bytes;
        }
        Parallel(SortThreads(), parts, [&](std::size_t part) {
            const std::size_t last = First(items, parts, part + 1);
            char* out = bytes_ + starts[part];
            for (std::size_t i = First(items, parts, part); i < last; ++i) {
                if (i + kPrefetchAhead < last) {
                    __builtin_prefetch(items[i + kPrefetchAhead].data());
                }
                std::memcpy(out, items[i].data(), items[i].size());
                out += items[i].size();
                std::memcpy(out, kLineEnd.data(), kLineEnd.size());
                out += kLineEnd.size();
            }
        });
    }

    static std::size_t First(const ViewArray& items, std::size_t parts, std::size_t part) {
        return items.size() * part / parts;
    }

    char* bytes_;
    std::size_t size_;
    std::string_view whole_;
};

}  // namespace

std::optional<FileError> SavePacketFile(const std::string& path,
                                        const std::vector<std::string>& items) {
    return SavePacketFile(path, items, SystemSaveCalls());
}

std::optional<FileError> SavePacketFile(const std::string& path,
                                        const std::vector<std::string>& items,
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

std::optional<FileError> SavePacketFile(const std::string& path, const PacketList& list) {
    return SavePacketFile(path, list, SystemSaveCalls());
}

std::optional<FileError> SavePacketFile(const std::string& path, const PacketList& list,
                                        const SaveCalls& calls) {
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
            return SaveFileBytes(path, Gathered(items, total), calls);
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

LoadedFile ReadPacketFile(const std::string& path) {
    return ReadPacketFile(path, AvailableMemory());
}

LoadedFile ReadPacketFile(const std::string& path, std::size_t memoryBudget) {
    // Half the memory at most, so that the program and the list keep room beside the file.
    FileBytes file = ReadFileBytes(path, memoryBudget / 2);
    if (file.error) {
        return LoadedFile{nullptr, {}, std::move(file.error)};
    }
    const std::string_view bytes = file.View();
    if (!LinesFit(bytes.size(), bytes, kMemoryPerItem, memoryBudget)) {
        return LoadedFile{nullptr, {}, OutOfMemory(path)};
    }
    return LoadedFile{std::move(file.data), bytes, std::nullopt};
}

LoadedFile ReadPacketInput(int descriptor, const std::string& name) {
    const std::size_t memoryBudget = AvailableMemory();
    FileBytes file = ReadDescriptorBytes(descriptor, name, memoryBudget / 2);
    if (file.error) {
        return LoadedFile{nullptr, {}, std::move(file.error)};
    }
    const std::string_view bytes = file.View();
    return LoadedFile{std::move(file.data), bytes, std::nullopt};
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
