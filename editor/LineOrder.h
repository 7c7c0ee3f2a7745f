#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pcmd {

// The indexes of the distinct texts of lines, in ascending byte order; of equal texts only the
// first copy (the lowest index) is given.
std::vector<std::size_t> SortedDistinct(const std::vector<std::string>& lines);

}  // namespace pcmd
