/*
 * Formats a time point as local time with milliseconds, with or without the date; both forms go
 * through Local.
 */
#include "commands/LogTime.h"

#include <cstdio>
#include <ctime>

namespace pcmd {

namespace {

struct Broken {
    std::tm tm{};
    int millis = 0;
};

Broken Local(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    // Rounds down for times before 1970 too, so millis stays within 0 to 999: -1 ms gives second
    // -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    Broken b;
    b.millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
    localtime_r(&seconds, &b.tm);
    return b;
}

}  // namespace

std::string FormatTimeOfDay(std::chrono::system_clock::time_point time) {
    const Broken b = Local(time);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec,
                  b.millis);
    return text;
}

std::string FormatDateTime(std::chrono::system_clock::time_point time) {
    const Broken b = Local(time);
    char text[48];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", b.tm.tm_year + 1900,
                  b.tm.tm_mon + 1, b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec, b.millis);
    return text;
}

}  // namespace pcmd
