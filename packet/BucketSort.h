#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packet/KeySort.h"
#include "packet/LineEnds.h"
#include "packet/ViewArray.h"

// The first stages of sorting a packet file's lines: buckets cut by the lines' leading bytes
// until each is small, then each bucket sorted and turned into items where it stands.
namespace pcmd::lineorder {

// Lines of one bucket that are sorted together with their whole keys, in a buffer of the
// sorting thread's own; larger buckets are first split by the bytes of their entries.
inline constexpr std::size_t kBucketLines = std::size_t{1} << 12;
// Bytes of a line that its entry holds.
inline constexpr std::size_t kPrefixBytes = 4;

// One line while the load splits the lines into buckets, eight bytes, so the entries of a load
// fit where its items then go: four of its bytes from the bucket's depth (first byte highest,
// zero past the end) above where the line is in the file.
using Entry = std::uint64_t;
static_assert(sizeof(Entry) == sizeof(PackedView));

inline std::uint32_t PrefixOf(Entry entry) {
    return static_cast<std::uint32_t>(entry >> 32);
}

inline std::uint32_t OffsetOf(Entry entry) {
    return static_cast<std::uint32_t>(entry);
}

inline Entry MakeEntry(std::uint32_t prefix, std::uint32_t offset) {
    return (static_cast<Entry>(prefix) << 32) | offset;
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
    void Split(const Bucket& bucket, std::vector<Piece>& pieces) const;

    // Sorts a bucket to its end and gives its finished segments in order.
    void Sort(const Bucket& whole, std::vector<Key>& keys, std::vector<Segment>& segments) const;

  private:
    Entry Item(std::uint32_t offset, std::size_t size) const;

    // A bucket small enough to sort with whole keys, the items written back where it was.
    Segment SortSmall(const Bucket& bucket, std::vector<Key>& keys) const;

    const char* base_;
    const char* end_;
    Entry* entries_;
    PackedView::LongText* longTexts_;
    std::atomic<std::size_t>& longUsed_;
};

}  // namespace pcmd::lineorder
