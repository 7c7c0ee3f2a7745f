/*
 * Sorts keys by the text they point to, in rounds of eight bytes, without moving the text. A stack
 * of runs drives it: a long run is sorted by its loaded words, and each group still tied goes back
 * on the stack eight bytes deeper, while a short run is finished by comparing bytes directly.
 * Equal texts end up side by side, and all but the first of them get kRepeat in their size, so
 * sizes are masked before being compared.
 */
#include "packet/KeySort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace pcmd::lineorder {

namespace {

// A clipped size this far past the depth means the text goes on past the current word.
constexpr std::size_t kContinues = kWordBytes + 1;
// Runs this short are finished by comparing the texts' bytes directly.
constexpr std::size_t kShortRun = 32;

// Tells apart texts whose words match only through zero padding. At depth 4, sizes 4 to 12 stay as
// they are and 13 or more become 13, so a text ending inside the word sorts before one that goes
// on.
std::size_t Clipped(const Key& key, std::size_t depth) {
    return std::min<std::size_t>(key.size & kSizeMask, depth + kContinues);
}

struct Run {
    std::size_t begin;
    std::size_t end;
    std::size_t depth;
};

}  // namespace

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

void SortRange(Key* keys, std::size_t begin, std::size_t end, std::size_t depth, const char* base) {
    std::vector<Run> pending;
    if (end - begin > 1) {
        pending.push_back({begin, end, depth});
    }
    // The caller's words fit only the first run's depth; later runs lie deeper and must reload
    // theirs.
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
                // Every text in a run has at least depth bytes, so the subtraction can't wrap.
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
                    // All eight bytes are equal and each text has at least one more, so the next
                    // round starts past this word.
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

}  // namespace pcmd::lineorder
