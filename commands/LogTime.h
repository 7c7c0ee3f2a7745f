#pragma once

#include <chrono>
#include <string>

// The times of the bus log and of the command line's timed lines, in local time.
namespace pcmd {

// The time of day of a row in local time, "14:03:07.125".
std::string FormatTimeOfDay(std::chrono::system_clock::time_point time);
// The date and time of a row in local time, "2026-12-22 14:03:07.125".
std::string FormatDateTime(std::chrono::system_clock::time_point time);

}  // namespace pcmd
