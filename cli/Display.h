#pragma once

#include <functional>
#include <optional>
#include <string>

// Whether the window can open here, decided before anything of the window is loaded.
namespace pcmd {

// The environment as getenv gives it; nullptr for a variable that is not set.
using Environment = std::function<const char*(const char* name)>;

// Why the window cannot be opened here (no display for any platform Qt would try), as part of
// one line; nothing when Qt can be left to try. platformOption is the value of Qt's -platform
// argument, empty when none was given.
std::optional<std::string> WhyNoWindow(const Environment& environment,
                                       const std::string& platformOption);
// The value of Qt's -platform (or --platform) argument in argv, empty when there is none.
std::string PlatformOption(int argc, char** argv);

// The one line said when no window can open, with the reasons, naming the commands that need
// none.
std::string NoWindowLine(const std::string& program, const std::string& reasons);

}  // namespace pcmd
