#include "packet/BucketSort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "packet/LineScan.h"

namespace pcmd::lineorder {

namespace {

constexpr int kDigitBits = 8;
constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
// Entries ahead whose lines are asked for while one is read.
constexpr std::size_t kPrefetchAhead = 32;
constexpr int kPrefixBits = 32;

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

}  // namespace

// Cuts a bucket once: by the next digit where the prefixes differ; where they are all the
// same, into the lines that end within them (first, shortest first) and the rest, whose
// entries then hold their next four bytes.
void BucketSort::Split(const Bucket& bucket, std::vector<Piece>& pieces) const {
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
void BucketSort::Sort(const Bucket& whole, std::vector<Key>& keys,
                      std::vector<Segment>& segments) const {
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

Entry BucketSort::Item(std::uint32_t offset, std::size_t size) const {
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
Segment BucketSort::SortSmall(const Bucket& bucket, std::vector<Key>& keys) const {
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
        const auto size = static_cast<std::size_t>(LineEndFrom(text + bucket.depth, end_) - text);
        keys[i] = Key{WordAt(text, size, bucket.depth), offset, static_cast<std::uint32_t>(size)};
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

}  // namespace pcmd::lineorder
