#include "editor/LineOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pcmd {

namespace {

constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
// Bytes of each text that one round of the sort looks at.
constexpr std::size_t kStepBytes = 2 * kWordBytes;
// Marks a text that goes on past the bytes of the current round.
constexpr std::uint32_t kContinues = kStepBytes + 1;
// Runs this short are finished by comparing the texts' bytes directly.
constexpr std::size_t kShortRun = 32;

// Eight bytes of the text from offset on, first byte highest, zero past the end: comparing
// two of these as numbers orders the texts as their bytes would, up to where one ends.
std::uint64_t WordAt(const char* data, std::size_t size, std::size_t offset) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < kWordBytes; ++i) {
        word <<= 8;
        if (offset + i < size) {
            word |= static_cast<unsigned char>(data[offset + i]);
        }
    }
    return word;
}

// One text in the sort: sixteen of its bytes from the depth of the current round, how many of
// its bytes are left from there (kContinues for more than sixteen), and the text itself.
struct Key {
    std::uint64_t first;
    std::uint64_t second;
    const char* data;
    std::size_t size;
    std::size_t index;
    std::uint32_t left;
    bool repeat;
};

bool SamePrefix(const Key& a, const Key& b) {
    return a.first == b.first && a.second == b.second && a.left == b.left;
}

bool BeforeOnPrefix(const Key& a, const Key& b) {
    if (a.first != b.first) {
        return a.first < b.first;
    }
    if (a.second != b.second) {
        return a.second < b.second;
    }
    // A text that ends inside these bytes sorts before a longer one that has the same ones.
    if (a.left != b.left) {
        return a.left < b.left;
    }
    return a.index < b.index;
}

struct Run {
    std::size_t begin;
    std::size_t end;
    std::size_t depth;
};

}  // namespace

std::vector<std::size_t> SortedDistinct(const std::vector<std::string>& lines) {
    std::vector<Key> keys(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        keys[i] = Key{0, 0, lines[i].data(), lines[i].size(), i, 0, false};
    }
    // Sixteen bytes per round: a run of texts that agree on everything before its depth is
    // sorted on the next sixteen bytes, read once into the keys, and every run that still
    // agrees and goes on gets another round. Short runs compare their bytes directly.
    std::vector<Run> pending;
    if (keys.size() > 1) {
        pending.push_back({0, keys.size(), 0});
    }
    while (!pending.empty()) {
        const Run run = pending.back();
        pending.pop_back();
        const auto first = keys.begin() + static_cast<std::ptrdiff_t>(run.begin);
        const auto last = keys.begin() + static_cast<std::ptrdiff_t>(run.end);
        if (run.end - run.begin <= kShortRun) {
            const auto compare = [depth = run.depth](const Key& a, const Key& b) {
                const std::size_t common = std::min(a.size, b.size) - depth;
                const int order = std::memcmp(a.data + depth, b.data + depth, common);
                return order != 0 ? order : (a.size < b.size ? -1 : (a.size > b.size ? 1 : 0));
            };
            std::sort(first, last, [&](const Key& a, const Key& b) {
                const int order = compare(a, b);
                return order != 0 ? order < 0 : a.index < b.index;
            });
            for (auto it = first + 1; it < last; ++it) {
                it->repeat = compare(*it, *(it - 1)) == 0;
            }
            continue;
        }
        for (auto it = first; it < last; ++it) {
            it->first = WordAt(it->data, it->size, run.depth);
            it->second = WordAt(it->data, it->size, run.depth + kWordBytes);
            it->left =
                static_cast<std::uint32_t>(std::min<std::size_t>(it->size - run.depth, kContinues));
        }
        std::sort(first, last, BeforeOnPrefix);
        for (std::size_t begin = run.begin; begin < run.end;) {
            std::size_t end = begin + 1;
            while (end < run.end && SamePrefix(keys[end], keys[begin])) {
                ++end;
            }
            if (end - begin > 1) {
                if (keys[begin].left == kContinues) {
                    pending.push_back({begin, end, run.depth + kStepBytes});
                } else {
                    // Texts that end here with the same bytes are equal; the first in the run
                    // has the lowest index and is the first copy.
                    for (std::size_t i = begin + 1; i < end; ++i) {
                        keys[i].repeat = true;
                    }
                }
            }
            begin = end;
        }
    }

    std::vector<std::size_t> distinct;
    distinct.reserve(keys.size());
    for (const Key& key : keys) {
        if (!key.repeat) {
            distinct.push_back(key.index);
        }
    }
    return distinct;
}

}  // namespace pcmd
