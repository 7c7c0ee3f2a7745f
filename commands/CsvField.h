#pragma once

#include <string>

namespace pcmd {

// One CSV field (RFC 4180), quoted when it holds a comma, a quote, a line break or edge spaces.
std::string CsvField(const std::string& field);

}  // namespace pcmd
