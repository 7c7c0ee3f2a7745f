#pragma once

#include <cstddef>
#include <string_view>

#include "packet/ViewArray.h"

namespace pcmd {

// Lines at least this many are sorted on several threads.
inline constexpr std::size_t kParallelSortLines = 100'000;

// The distinct non-empty lines of a packet file's bytes, in ascending byte order, as views
// into bytes: one of each text. CR and LF end lines, as in a file. With threads > 1 and many
// lines the work is shared among that many threads; the caller waits for all of them.
ViewArray SortedDistinctLines(std::string_view bytes, unsigned threads);

// The threads SortedDistinctLines is worth giving on this machine.
unsigned SortThreads();

}  // namespace pcmd
