#include "packet/LineOrder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "core/WorkerThreads.h"
#include "packet/BucketSort.h"
#include "packet/LineEnds.h"
#include "packet/LineScan.h"

namespace pcmd {

namespace {

using namespace lineorder;

constexpr unsigned kMaxThreads = kMaxWorkers;
// Files from this size on are read on several threads.
constexpr std::size_t kParallelScanBytes = std::size_t{1} << 20;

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
    return WorkerCount();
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
