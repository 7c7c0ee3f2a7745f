/*
 * Writes a time in the largest of min, s, ms and us that divides it exactly: 120 s reads 2 min,
 * but 90 s stays 90 s. Zero skips min and s and reads 0 ms.
 */
#include "commands/ScriptStep.h"

namespace pcmd {

std::string FormatScriptTime(std::chrono::nanoseconds time) {
    using namespace std::chrono;
    const auto n = time.count();
    if (n % duration_cast<nanoseconds>(minutes(1)).count() == 0 && n != 0) {
        return std::to_string(duration_cast<minutes>(time).count()) + " min";
    }
    if (n % duration_cast<nanoseconds>(seconds(1)).count() == 0 && n != 0) {
        return std::to_string(duration_cast<seconds>(time).count()) + " s";
    }
    if (n % duration_cast<nanoseconds>(milliseconds(1)).count() == 0) {
        return std::to_string(duration_cast<milliseconds>(time).count()) + " ms";
    }
    return std::to_string(duration_cast<microseconds>(time).count()) + " us";
}

}  // namespace pcmd
