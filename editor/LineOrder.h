#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pcmd {

// The indexes of lines in ascending byte order; equal texts keep their original order, so the
// first index of each run of equal texts is the first copy.
std::vector<std::size_t> SortedOrder(const std::vector<std::string>& lines);

}  // namespace pcmd
