#include "packet/LineOrder.h"

#include <algorithm>
#include <array>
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
// Lines of one bucket that are sorted together with their whole keys, in a buffer of the
// sorting thread's own; larger buckets are first split by the bytes of their entries.
constexpr std::size_t kBucketLines = std::size_t{1} << 12;
// Bytes of a line that its entry holds.
constexpr std::size_t kPrefixBytes = 4;
// Entries ahead whose lines are asked for while one is read.
constexpr std::size_t kPrefetchAhead = 32;
constexpr int kPrefixBits = 32;

// One line in a bucket's sort: eight of its bytes from the depth of the current round, and
// where the line is in the file.
struct Key {
    std::uint64_t word;
    std::uint32_t offset;
    std::uint32_t size;  // bytes, and kRepeat once found equal to the key before it
};

// One line while the load splits the lines into buckets, eight bytes, so the entries of a load
// fit where its items then go: four of its bytes from the bucket's depth (first byte highest,
// zero past the end) above where the line is in the file.
using Entry = std::uint64_t;
static_assert(sizeof(Entry) == sizeof(PackedView));

std::uint32_t PrefixOf(Entry entry) {
    return static_cast<std::uint32_t>(entry >> 32);
}

std::uint32_t OffsetOf(Entry entry) {
    return static_cast<std::uint32_t>(entry);
}

Entry MakeEntry(std::uint32_t prefix, std::uint32_t offset) {
    return (static_cast<Entry>(prefix) << 32) | offset;
}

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

// The first line end at or after p, or end; eight bytes at a time.
const char* LineEndFrom(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101;
        constexpr std::uint64_t kHighs = 0x8080808080808080;
        for (; end - p >= static_cast<std::ptrdiff_t>(kWordBytes); p += kWordBytes) {
            std::uint64_t word;
            std::memcpy(&word, p, kWordBytes);
            const std::uint64_t cr = word ^ (kOnes * '\r');
            const std::uint64_t lf = word ^ (kOnes * '\n');
            // A zero byte in either marks a line end; the lowest such byte is exact.
            const std::uint64_t ends =
                ((cr - kOnes) & ~cr & kHighs) | ((lf - kOnes) & ~lf & kHighs);
            if (ends != 0) {
                return p + std::countr_zero(ends) / 8;
            }
        }
    }
    while (p < end && !IsLineEnd(*p)) {
        ++p;
    }
    return p;
}

// Lines of bytes one after another, as the file gives them.
template <class Visit>
void ForEachLine(const char* p, const char* end, const Visit& visit) {
    while (p < end) {
        const char* q = LineEndFrom(p, end);
        if (q > p) {
            visit(p, static_cast<std::size_t>(q - p));
        }
        if (q == end) {
            break;
        }
        p = q + 1;
    }
}

// Records for count long texts, kept by views.
PackedView::LongText* LongTextsFor(ViewArray& views, std::size_t count) {
    if (count == 0) {
        return nullptr;
    }
    std::shared_ptr<PackedView::LongText[]> records(new PackedView::LongText[count]);
    PackedView::LongText* first = records.get();
    views.KeepLongTexts(std::move(records));
    return first;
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
    const std::size_t longCount = static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [](std::string_view line) { return line.size() > PackedView::kMaxShort; }));
    PackedView::LongText* longTexts = LongTextsFor(views, longCount);
    PackedView* out = views.Data();
    for (const std::string_view line : lines) {
        if (line.size() <= PackedView::kMaxShort) {
            *out++ = PackedView::Short(line.data(), line.size());
        } else {
            *longTexts = {line.data(), line.size()};
            *out++ = PackedView::Long(longTexts++);
        }
    }
    views.SetSize(lines.size());
    return views;
}

// Puts entries[begin, end) in order of the digit starting at bit shift of their prefixes
// (counted from the top), in place; gives where each digit's entries begin, and end at [kDigits].
std::vector<std::size_t> PartitionByDigit(Entry* entries, std::size_t begin, std::size_t end,
                                          int shift) {
    const auto digit = [shift](Entry e) {
        return static_cast<std::size_t>((PrefixOf(e) << shift) >> (kPrefixBits - kDigitBits));
    };
    std::vector<std::size_t> bounds(kDigits + 1, 0);
    for (std::size_t i = begin; i < end; ++i) {
        ++bounds[digit(entries[i]) + 1];
    }
    bounds[0] = begin;
    for (std::size_t b = 1; b <= kDigits; ++b) {
        bounds[b] += bounds[b - 1];
    }
    std::vector<std::size_t> next(bounds.begin(), bounds.end() - 1);
    for (std::size_t b = 0; b < kDigits; ++b) {
        while (next[b] < bounds[b + 1]) {
            Entry entry = entries[next[b]];
            std::size_t d = digit(entry);
            while (d != b) {
                std::swap(entry, entries[next[d]++]);
                d = digit(entry);
            }
            entries[next[b]++] = entry;
        }
    }
    return bounds;
}

// The first bit, from the top, at which the prefixes of entries[begin, end) differ, or -1.
int FirstDifferingBit(const Entry* entries, std::size_t begin, std::size_t end) {
    std::uint32_t differ = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        differ |= PrefixOf(entries[i]) ^ PrefixOf(entries[begin]);
    }
    return differ == 0 ? -1 : std::countl_zero(differ);
}

// Lines of entries[begin, end) that agree on their first depth bytes and on the prefix bits
// above shift.
struct Bucket {
    std::size_t begin;
    std::size_t end;
    std::size_t depth;
    int shift;
};

// entries[begin, begin + kept) hold finished items, in order.
struct Segment {
    std::size_t begin;
    std::size_t kept;
};

// What a bucket is cut into, in order: finished segments and buckets still to sort.
struct Piece {
    bool finished;
    Segment segment;
    Bucket bucket;
};

// Sorts the entries of a load's buckets and turns them into items where they stand.
class BucketSort {
  public:
    BucketSort(const char* base, const char* end, Entry* entries, PackedView::LongText* longTexts,
               std::atomic<std::size_t>& longUsed)
        : base_(base), end_(end), entries_(entries), longTexts_(longTexts), longUsed_(longUsed) {}

    // Up to four bytes of the line at offset, from depth on.
    std::uint32_t PrefixAt(std::uint32_t offset, std::size_t depth) const {
        const char* p = base_ + offset + depth;
        std::uint32_t prefix = 0;
        std::size_t i = 0;
        for (; i < kPrefixBytes && p + i < end_ && !IsLineEnd(p[i]); ++i) {
            prefix = (prefix << 8) | static_cast<unsigned char>(p[i]);
        }
        return i == 0 ? 0 : prefix << (8 * (kPrefixBytes - i));
    }

    // Cuts a bucket once: by the next digit where the prefixes differ; where they are all the
    // same, into the lines that end within them (first, shortest first) and the rest, whose
    // entries then hold their next four bytes.
    void Split(const Bucket& bucket, std::vector<Piece>& pieces) const {
        const int bit =
            bucket.shift < kPrefixBits ? FirstDifferingBit(entries_, bucket.begin, bucket.end) : -1;
        if (bit >= 0) {
            const int shift = std::min(bit, kPrefixBits - kDigitBits);
            const std::vector<std::size_t> bounds =
                PartitionByDigit(entries_, bucket.begin, bucket.end, shift);
            for (std::size_t d = 0; d < kDigits; ++d) {
                if (bounds[d + 1] > bounds[d]) {
                    pieces.push_back(
                        {false, {}, {bounds[d], bounds[d + 1], bucket.depth, shift + kDigitBits}});
                }
            }
            return;
        }
        // Every line here has the same bytes up to depth + 4, as far as it goes; a line that ends
        // there is a start of every longer one, and lines that end at the same place are equal.
        std::size_t ended = bucket.begin;
        std::array<std::int64_t, kPrefixBytes + 1> firstOfSize;
        firstOfSize.fill(-1);
        for (std::size_t i = bucket.begin; i < bucket.end; ++i) {
            if (i + kPrefetchAhead < bucket.end) {
                __builtin_prefetch(base_ + OffsetOf(entries_[i + kPrefetchAhead]) + bucket.depth);
            }
            const std::uint32_t offset = OffsetOf(entries_[i]);
            const char* p = base_ + offset + bucket.depth;
            std::size_t n = 0;
            while (n <= kPrefixBytes && p + n < end_ && !IsLineEnd(p[n])) {
                ++n;
            }
            if (n > kPrefixBytes) {
                entries_[i] = MakeEntry(PrefixAt(offset, bucket.depth + kPrefixBytes), offset);
                continue;
            }
            if (firstOfSize[n] < 0) {
                firstOfSize[n] = offset;
            }
            std::swap(entries_[i], entries_[ended++]);
        }
        std::size_t kept = 0;
        for (std::size_t n = 0; n <= kPrefixBytes; ++n) {
            if (firstOfSize[n] >= 0) {
                entries_[bucket.begin + kept++] =
                    Item(static_cast<std::uint32_t>(firstOfSize[n]), bucket.depth + n);
            }
        }
        if (kept > 0) {
            pieces.push_back({true, {bucket.begin, kept}, {}});
        }
        if (bucket.end > ended) {
            pieces.push_back({false, {}, {ended, bucket.end, bucket.depth + kPrefixBytes, 0}});
        }
    }

    // Sorts a bucket to its end and gives its finished segments in order.
    void Sort(const Bucket& whole, std::vector<Key>& keys, std::vector<Segment>& segments) const {
        std::vector<Bucket> pending = {whole};
        std::vector<Piece> pieces;
        while (!pending.empty()) {
            const Bucket bucket = pending.back();
            pending.pop_back();
            if (bucket.end - bucket.begin <= kBucketLines) {
                segments.push_back(SortSmall(bucket, keys));
                continue;
            }
            pieces.clear();
            Split(bucket, pieces);
            // Taken from the back: the first piece next.
            for (std::size_t p = pieces.size(); p-- > 0;) {
                if (pieces[p].finished) {
                    // Only a bucket's first piece is finished at once; all before it are done.
                    segments.push_back(pieces[p].segment);
                } else {
                    pending.push_back(pieces[p].bucket);
                }
            }
        }
    }

  private:
    Entry Item(std::uint32_t offset, std::size_t size) const {
        const char* text = base_ + offset;
        PackedView view;
        if (size <= PackedView::kMaxShort) {
            view = PackedView::Short(text, size);
        } else {
            PackedView::LongText* record = &longTexts_[longUsed_.fetch_add(1)];
            *record = {text, size};
            view = PackedView::Long(record);
        }
        Entry entry;
        std::memcpy(&entry, &view, sizeof entry);
        return entry;
    }

    // A bucket small enough to sort with whole keys, the items written back where it was.
    Segment SortSmall(const Bucket& bucket, std::vector<Key>& keys) const {
        const std::size_t n = bucket.end - bucket.begin;
        keys.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Lines lie all over the file: asking for them early keeps several misses going.
            if (i + kPrefetchAhead < n) {
                __builtin_prefetch(base_ + OffsetOf(entries_[bucket.begin + i + kPrefetchAhead]) +
                                   bucket.depth);
            }
            const std::uint32_t offset = OffsetOf(entries_[bucket.begin + i]);
            const char* text = base_ + offset;
            const auto size =
                static_cast<std::size_t>(LineEndFrom(text + bucket.depth, end_) - text);
            keys[i] =
                Key{WordAt(text, size, bucket.depth), offset, static_cast<std::uint32_t>(size)};
        }
        SortRange(keys.data(), 0, n, bucket.depth, base_);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if ((keys[i].size & kRepeat) == 0) {
                entries_[bucket.begin + kept++] = Item(keys[i].offset, keys[i].size);
            }
        }
        return {bucket.begin, kept};
    }

    const char* base_;
    const char* end_;
    Entry* entries_;
    PackedView::LongText* longTexts_;
    std::atomic<std::size_t>& longUsed_;
};

struct Chunk {
    const char* begin;
    const char* end;
    std::size_t lines = 0;
    std::size_t common = 0;     // bytes every line of the chunk shares with the file's first line
    std::size_t longLines = 0;  // lines too long for a packed view's own size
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
            chunk.longLines += n > PackedView::kMaxShort ? 1 : 0;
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
    std::size_t longCount = 0;
    std::size_t depth = firstSize;
    for (Chunk& chunk : chunks) {
        chunk.firstKey = count;
        count += chunk.lines;
        longCount += chunk.longLines;
        depth = std::min(depth, chunk.common);
    }
    if (count == 0) {
        return {};
    }
    if (count < kParallelSortLines) {
        threads = 1;
    }

    auto* entries = static_cast<Entry*>(std::malloc(count * sizeof(Entry)));
    if (entries == nullptr) {
        throw std::bad_alloc();
    }
    // Owned from here, so that an exception gives the block back.
    ViewArray views(entries, 0, count);
    PackedView::LongText* longTexts = LongTextsFor(views, longCount);
    std::atomic<std::size_t> longUsed{0};
    const BucketSort sort(base, end, entries, longTexts, longUsed);
    Parallel(scanThreads, chunks.size(), [&](std::size_t t) {
        Entry* out = entries + chunks[t].firstKey;
        ForEachLine(chunks[t].begin, chunks[t].end, [&](const char* p, std::size_t) {
            const auto offset = static_cast<std::uint32_t>(p - base);
            *out++ = MakeEntry(sort.PrefixAt(offset, depth), offset);
        });
    });

    // Pieces that are sorted independently, in order: buckets split until each is small
    // enough to keep one thread busy for a share of the time.
    std::vector<Piece> pieces;
    const std::size_t share = std::max(count / (threads * 4) + 1, kBucketLines);
    std::vector<Bucket> split = {{0, count, depth, 0}};
    std::vector<Piece> cut;
    while (!split.empty()) {
        const Bucket bucket = split.back();
        split.pop_back();
        if (threads == 1 || bucket.end - bucket.begin <= share) {
            pieces.push_back({false, {}, bucket});
            continue;
        }
        cut.clear();
        sort.Split(bucket, cut);
        for (std::size_t p = cut.size(); p-- > 0;) {
            if (cut[p].finished) {
                pieces.push_back(cut[p]);
            } else {
                split.push_back(cut[p].bucket);
            }
        }
    }
    // The largest first, so the last to finish is a small one.
    std::vector<std::size_t> bySize;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].finished) {
            bySize.push_back(i);
        }
    }
    const auto lines = [&](std::size_t i) { return pieces[i].bucket.end - pieces[i].bucket.begin; };
    std::sort(bySize.begin(), bySize.end(),
              [&](std::size_t a, std::size_t b) { return lines(a) > lines(b); });
    std::vector<std::vector<Segment>> segments(pieces.size());
    Parallel(threads, bySize.size(), [&](std::size_t i) {
        // The keys of one bucket at a time, at most kBucketLines of them.
        std::vector<Key> keys;
        sort.Sort(pieces[bySize[i]].bucket, keys, segments[bySize[i]]);
    });

    // Segments are in ascending order, and no text of one is in another: their items close up.
    PackedView* out = views.Data();
    std::size_t kept = 0;
    const auto closeUp = [&](const Segment& segment) {
        std::memmove(static_cast<void*>(out + kept), entries + segment.begin,
                     segment.kept * sizeof(Entry));
        kept += segment.kept;
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].finished) {
            closeUp(pieces[i].segment);
        }
        for (const Segment& segment : segments[i]) {
            closeUp(segment);
        }
    }
    views.SetSize(kept);
    views.Truncate(kept);
    return views;
}

}  // namespace pcmd
