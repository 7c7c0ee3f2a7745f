/*
 * Judges from the environment and Qt's platform argument whether a window could open, and words
 * the reason when it could not. The value PlatformOption finds in argv is what WhyNoWindow takes
 * as platformOption, and its reason is the kind of text NoWindowLine puts into the final message.
 * No display is contacted: a variable that is set counts as a display even if no server answers
 * there.
 */
#include "cli/Display.h"

#include <sys/stat.h>

#include <string_view>

#include "cli/CommandTable.h"
#include "core/Printable.h"

namespace pcmd {

namespace {

// A variable set to an empty string counts as not set.
bool Set(const char* value) {
    return value != nullptr && *value != '\0';
}

bool WaylandSocketExists(const Environment& environment) {
    const char* runtime = environment("XDG_RUNTIME_DIR");
    if (!Set(runtime)) {
        return false;
    }
    struct stat info {};
    // Wayland clients fall back to the name wayland-0 when WAYLAND_DISPLAY is not set. Only the
    // path's existence is checked.
    return ::stat((std::string(runtime) + "/wayland-0").c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> WhyNoWindow(const Environment& environment,
                                       const std::string& platformOption) {
    const bool x11 = Set(environment("DISPLAY"));
    const bool wayland = Set(environment("WAYLAND_DISPLAY")) || WaylandSocketExists(environment);
    const char* variable = environment("QT_QPA_PLATFORM");
    // The argument wins over QT_QPA_PLATFORM, as it does in Qt.
    const std::string platforms = !platformOption.empty() ? platformOption
                                  : Set(variable)         ? std::string(variable)
                                                          : std::string();
    if (platforms.empty()) {
        if (x11 || wayland) {
            return std::nullopt;
        }
        return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    }
    // Qt tries each platform of a list "a;b"; a platform's own options follow a colon.
    std::string_view rest = platforms;
    // One usable entry is enough: for "wayland;xcb" with only DISPLAY set, the first entry is
    // passed over and the second returns. The last entry leaves rest empty, which ends the loop.
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view entry = rest.substr(0, semicolon);
        const std::string_view name = entry.substr(0, entry.find(':'));
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (name == "xcb") {
            if (x11) {
                return std::nullopt;
            }
        } else if (name.starts_with("wayland")) {
            if (wayland) {
                return std::nullopt;
            }
        } else if (!name.empty()) {
            // offscreen, minimal, eglfs, linuxfb, vnc ...: Qt can be left to try them.
            return std::nullopt;
        }
    }
    return "the platform \"" + Printable(platforms) +
           "\" needs a display, and DISPLAY and WAYLAND_DISPLAY are not set";
}

std::string PlatformOption(int argc, char** argv) {
    std::string platform;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with('-')) {
            continue;
        }
        arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
        if (arg == "platform" && i + 1 < argc) {
            // Stepping over the value keeps it from being read as an option itself. A later
            // platform argument replaces an earlier one.
            platform = argv[++i];
        } else if (arg.starts_with("platform=")) {
            platform = std::string(arg.substr(std::string_view("platform=").size()));
        }
    }
    return platform;
}

std::string NoWindowLine(const std::string& program, const std::string& reasons) {
    return program + ": cannot open the window: " + reasons + "; " + CommandsWithoutWindow() +
           " need none\n";
}

}  // namespace pcmd
