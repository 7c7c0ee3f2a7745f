#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "packet/KeySort.h"
#include "packet/LineEnds.h"

// Finding the lines of a packet file's bytes, as the file gives them.
namespace pcmd::lineorder {

// The first line end at or after p, or end; eight bytes at a time.
inline const char* LineEndFrom(const char* p, const char* end) {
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

}  // namespace pcmd::lineorder
