#pragma once

#include <cstddef>
#include <cstdint>

// The last stage of sorting a packet file's lines: a run of lines that agree on their first
// bytes, sorted by the next eight bytes at a time, with every repeat of a text marked.
namespace pcmd::lineorder {

inline constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
// Marks, in a key's size, a text equal to the one before it.
inline constexpr std::uint32_t kRepeat = std::uint32_t{1} << 31;
inline constexpr std::uint32_t kSizeMask = kRepeat - 1;

// One line in a bucket's sort: eight of its bytes from the depth of the current round, and
// where the line is in the file.
struct Key {
    std::uint64_t word;
    std::uint32_t offset;
    std::uint32_t size;  // bytes, and kRepeat once found equal to the key before it
};

// Eight bytes of the text from depth on, first byte highest, zero past the end: comparing two
// of these as numbers orders the texts as their bytes would, up to where one ends.
std::uint64_t WordAt(const char* text, std::size_t size, std::size_t depth);

// Sorts keys[begin, end), whose texts agree on their first depth bytes and whose words hold
// the bytes from there, and marks every repeat of a text.
void SortRange(Key* keys, std::size_t begin, std::size_t end, std::size_t depth, const char* base);

}  // namespace pcmd::lineorder
