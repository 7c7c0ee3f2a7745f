#include "editor/LineOrder.h"

#include <algorithm>
#include <cstdint>

namespace pcmd {

namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint64_t);

// Eight bytes of the text from offset on, first byte highest, zero past the end: comparing
// two of these as numbers orders them as the bytes would, up to a tie on shorter texts.
std::uint64_t PrefixAt(const std::string& text, std::size_t offset) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < kPrefixBytes; ++i) {
        prefix <<= 8;
        if (offset + i < text.size()) {
            prefix |= static_cast<unsigned char>(text[offset + i]);
        }
    }
    return prefix;
}

// The leading bytes travel with the index, so most comparisons never touch the texts.
struct Key {
    std::uint64_t first;
    std::uint64_t second;
    std::size_t index;
};

}  // namespace

std::vector<std::size_t> SortedOrder(const std::vector<std::string>& lines) {
    std::vector<Key> keys(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        keys[i] = Key{PrefixAt(lines[i], 0), PrefixAt(lines[i], kPrefixBytes), i};
    }
    std::sort(keys.begin(), keys.end(), [&lines](const Key& a, const Key& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        if (a.second != b.second) {
            return a.second < b.second;
        }
        const int order = lines[a.index].compare(lines[b.index]);
        return order != 0 ? order < 0 : a.index < b.index;
    });
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        order[i] = keys[i].index;
    }
    return order;
}

}  // namespace pcmd
