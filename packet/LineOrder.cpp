#include "packet/LineOrder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "packet/LineEnds.h"
#include "packet/WorkerThreads.h"

namespace pcmd {

namespace {

constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
// A clipped size this far past the depth means the text goes on past the current word.
constexpr std::size_t kContinues = kWordBytes + 1;
// Runs this short are finished by comparing the texts' bytes directly.
constexpr std::size_t kShortRun = 32;
// Marks, in a key's size, a text equal to the one before it.
constexpr std::uint32_t kRepeat = std::uint32_t{1} << 31;
constexpr std::uint32_t kSizeMask = kRepeat - 1;
// More threads than this only wait on memory.
constexpr unsigned kMaxThreads = 8;
constexpr int kDigitBits = 8;
constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
// Files from this size on are read on several threads.
constexpr std::size_t kParallelScanBytes = std::size_t{1} << 20;

// One line in the sort, 16 bytes so the keys of a load fit where its items then go: eight of
// its bytes from the depth of the current round, and where the line is in the file.
struct Key {
    std::uint64_t word;
    std::uint32_t offset;
    std::uint32_t size;  // bytes, and kRepeat once found equal to the key before it
};
static_assert(sizeof(Key) == sizeof(std::string_view));

// Eight bytes of the text from depth on, first byte highest, zero past the end: comparing two
// of these as numbers orders the texts as their bytes would, up to where one ends.
std::uint64_t WordAt(const char* text, std::size_t size, std::size_t depth) {
    if (depth + kWordBytes <= size) {
        std::uint64_t word;
        std::memcpy(&word, text + depth, kWordBytes);
        if constexpr (std::endian::native == std::endian::little) {
            word = __builtin_bswap64(word);
        }
        return word;
    }
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < kWordBytes; ++i) {
        word <<= 8;
        if (depth + i < size) {
            word |= static_cast<unsigned char>(text[depth + i]);
        }
    }
    return word;
}

std::size_t Clipped(const Key& key, std::size_t depth) {
    return std::min<std::size_t>(key.size & kSizeMask, depth + kContinues);
}

struct Run {
    std::size_t begin;
    std::size_t end;
    std::size_t depth;
};

// Sorts keys[begin, end), whose texts agree on their first depth bytes and whose words hold
// the bytes from there, and marks every repeat of a text.
void SortRange(Key* keys, std::size_t begin, std::size_t end, std::size_t depth, const char* base) {
    std::vector<Run> pending;
    if (end - begin > 1) {
        pending.push_back({begin, end, depth});
    }
    bool wordsReady = true;
    while (!pending.empty()) {
        const Run run = pending.back();
        pending.pop_back();
        Key* const first = keys + run.begin;
        Key* const last = keys + run.end;
        if (run.end - run.begin <= kShortRun) {
            const auto compare = [base, depth = run.depth](const Key& a, const Key& b) {
                const std::size_t sa = a.size & kSizeMask;
                const std::size_t sb = b.size & kSizeMask;
                const int order = std::memcmp(base + a.offset + depth, base + b.offset + depth,
                                              std::min(sa, sb) - depth);
                return order != 0 ? order : (sa < sb ? -1 : (sa > sb ? 1 : 0));
            };
            std::sort(first, last, [&](const Key& a, const Key& b) { return compare(a, b) < 0; });
            for (Key* it = first + 1; it < last; ++it) {
                if (compare(*it, *(it - 1)) == 0) {
                    it->size |= kRepeat;
                }
            }
            wordsReady = false;
            continue;
        }
        if (!wordsReady) {
            for (Key* it = first; it < last; ++it) {
                it->word = WordAt(base + it->offset, it->size, run.depth);
            }
        }
        wordsReady = false;
        const std::size_t d = run.depth;
        std::sort(first, last, [d](const Key& a, const Key& b) {
            return a.word != b.word ? a.word < b.word : Clipped(a, d) < Clipped(b, d);
        });
        for (std::size_t from = run.begin; from < run.end;) {
            std::size_t to = from + 1;
            while (to < run.end && keys[to].word == keys[from].word &&
                   Clipped(keys[to], d) == Clipped(keys[from], d)) {
                ++to;
            }
            if (to - from > 1) {
                if (Clipped(keys[from], d) == d + kContinues) {
                    pending.push_back({from, to, d + kWordBytes});
                } else {
                    // Texts that end here with the same bytes are equal.
                    for (std::size_t i = from + 1; i < to; ++i) {
                        keys[i].size |= kRepeat;
                    }
                }
            }
            from = to;
        }
    }
}

// Lines of bytes one after another, as the file gives them.
template <class Visit>
void ForEachLine(const char* p, const char* end, const Visit& visit) {
    while (p < end) {
        const char* q = p;
        while (q < end && !IsLineEnd(*q)) {
            ++q;
        }
        if (q > p) {
            visit(p, static_cast<std::size_t>(q - p));
        }
        if (q == end) {
            break;
        }
        p = q + 1;
    }
}

// The slow road, for files too large for the keys' 32-bit offsets and sizes.
ViewArray SortedDistinctViews(std::string_view bytes) {
    std::vector<std::string_view> lines;
    ForEachLine(bytes.data(), bytes.data() + bytes.size(),
                [&](const char* p, std::size_t n) { lines.emplace_back(p, n); });
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    ViewArray views;
    views.Reserve(lines.size());
    std::copy(lines.begin(), lines.end(), views.Data());
    views.SetSize(lines.size());
    return views;
}

// Puts keys[begin, end) in order of the digit starting at bit shift of their words (counted
// from the top), in place; gives where each digit's keys begin, and end at [kDigits].
std::vector<std::size_t> PartitionByDigit(Key* keys, std::size_t begin, std::size_t end,
                                          int shift) {
    const auto digit = [shift](const Key& k) {
        return static_cast<std::size_t>((k.word << shift) >> (64 - kDigitBits));
    };
    std::vector<std::size_t> bounds(kDigits + 1, 0);
    for (std::size_t i = begin; i < end; ++i) {
        ++bounds[digit(keys[i]) + 1];
    }
    bounds[0] = begin;
    for (std::size_t b = 1; b <= kDigits; ++b) {
        bounds[b] += bounds[b - 1];
    }
    std::vector<std::size_t> next(bounds.begin(), bounds.end() - 1);
    for (std::size_t b = 0; b < kDigits; ++b) {
        while (next[b] < bounds[b + 1]) {
            Key key = keys[next[b]];
            std::size_t d = digit(key);
            while (d != b) {
                std::swap(key, keys[next[d]++]);
                d = digit(key);
            }
            keys[next[b]++] = key;
        }
    }
    return bounds;
}

// The first bit, from the top, at which the words of keys[begin, end) differ, or -1.
int FirstDifferingBit(const Key* keys, std::size_t begin, std::size_t end) {
    std::uint64_t differ = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        differ |= keys[i].word ^ keys[begin].word;
    }
    return differ == 0 ? -1 : std::countl_zero(differ);
}

struct Chunk {
    const char* begin;
    const char* end;
    std::size_t lines = 0;
    std::size_t common = 0;  // bytes every line of the chunk shares with the file's first line
    std::size_t firstKey = 0;
};

}  // namespace

unsigned SortThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

ViewArray SortedDistinctLines(std::string_view bytes, unsigned threads) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return SortedDistinctViews(bytes);
    }
    const char* const base = bytes.data();
    const char* const end = base + bytes.size();
    threads = std::max(1u, std::min(threads, kMaxThreads));
    // Files this small are not worth a second thread for the reading either.
    const unsigned scanThreads = bytes.size() >= kParallelScanBytes ? threads : 1;

    // The file's first line: every line's shared beginning with it is skipped by the sort.
    const char* firstLine = base;
    while (firstLine < end && IsLineEnd(*firstLine)) {
        ++firstLine;
    }
    const char* firstEnd = firstLine;
    while (firstEnd < end && !IsLineEnd(*firstEnd)) {
        ++firstEnd;
    }
    const auto firstSize = static_cast<std::size_t>(firstEnd - firstLine);
    if (firstSize > kSizeMask) {
        return SortedDistinctViews(bytes);
    }

    // Chunks of whole lines, one per thread; each begins just after a line end.
    std::vector<Chunk> chunks(scanThreads);
    const char* from = base;
    for (unsigned t = 0; t < scanThreads; ++t) {
        const char* to = t + 1 == scanThreads ? end : base + bytes.size() * (t + 1) / scanThreads;
        to = std::max(to, from);
        while (to < end && !IsLineEnd(*to)) {
            ++to;
        }
        to = std::min(end, to + (to < end ? 1 : 0));
        chunks[t].begin = from;
        chunks[t].end = to;
        from = to;
    }

    std::atomic<bool> tooLong{false};
    Parallel(scanThreads, chunks.size(), [&](std::size_t t) {
        Chunk& chunk = chunks[t];
        std::size_t common = firstSize;
        ForEachLine(chunk.begin, chunk.end, [&](const char* p, std::size_t n) {
            ++chunk.lines;
            if (n > kSizeMask) {
                tooLong = true;
            }
            std::size_t same = 0;
            const std::size_t limit = std::min(n, common);
            while (same < limit && p[same] == firstLine[same]) {
                ++same;
            }
            common = same;
        });
        chunk.common = common;
    });
    if (tooLong) {
        return SortedDistinctViews(bytes);
    }
    std::size_t count = 0;
    std::size_t depth = firstSize;
    for (Chunk& chunk : chunks) {
        chunk.firstKey = count;
        count += chunk.lines;
        depth = std::min(depth, chunk.common);
    }
    if (count == 0) {
        return {};
    }
    if (count < kParallelSortLines) {
        threads = 1;
    }

    auto* keys = static_cast<Key*>(std::malloc(count * sizeof(Key)));
    if (keys == nullptr) {
        throw std::bad_alloc();
    }
    // Owned from here, so that an exception gives the block back.
    ViewArray views(keys, 0, count);
    Parallel(scanThreads, chunks.size(), [&](std::size_t t) {
        Key* out = keys + chunks[t].firstKey;
        ForEachLine(chunks[t].begin, chunks[t].end, [&](const char* p, std::size_t n) {
            *out++ = Key{WordAt(p, n, depth), static_cast<std::uint32_t>(p - base),
                         static_cast<std::uint32_t>(n)};
        });
    });

    // Ranges that are sorted independently, in order: split by the leading bits of their
    // words until each is small enough to keep one thread busy for a share of the time.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    const std::size_t share = count / (threads * 4) + 1;
    std::vector<std::pair<std::size_t, std::size_t>> split = {{0, count}};
    while (!split.empty()) {
        const auto [b, e] = split.back();
        split.pop_back();
        const int bit = threads > 1 && e - b > share ? FirstDifferingBit(keys, b, e) : -1;
        if (bit < 0) {
            ranges.emplace_back(b, e);
            continue;
        }
        const std::vector<std::size_t> bounds =
            PartitionByDigit(keys, b, e, std::min(bit, 64 - kDigitBits));
        for (std::size_t d = kDigits; d-- > 0;) {
            if (bounds[d + 1] > bounds[d]) {
                if (bit + kDigitBits >= 64 || bounds[d + 1] - bounds[d] <= share) {
                    ranges.emplace_back(bounds[d], bounds[d + 1]);
                } else {
                    split.emplace_back(bounds[d], bounds[d + 1]);
                }
            }
        }
    }
    // The largest first, so the last to finish is a small one.
    std::vector<std::size_t> bySize(ranges.size());
    for (std::size_t i = 0; i < bySize.size(); ++i) {
        bySize[i] = i;
    }
    std::sort(bySize.begin(), bySize.end(), [&](std::size_t a, std::size_t b) {
        return ranges[a].second - ranges[a].first > ranges[b].second - ranges[b].first;
    });
    Parallel(threads, ranges.size(), [&](std::size_t i) {
        const auto [b, e] = ranges[bySize[i]];
        SortRange(keys, b, e, depth, base);
    });

    // Ranges are in ascending order of their words; the first key of a range is never a repeat
    // of the last one before, as their words differ. Each key becomes its line's view in place.
    std::string_view* out = views.Data();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Key key = keys[i];
        if ((key.size & kRepeat) == 0) {
            new (static_cast<void*>(out + kept)) std::string_view(base + key.offset, key.size);
            ++kept;
        }
    }
    views.SetSize(kept);
    views.Truncate(kept);
    return views;
}

}  // namespace pcmd
