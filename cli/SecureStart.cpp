/*
 * Trims what the process inherits from its caller before the rest of the program uses it.
 * SecureStart drives the work: in secure execution it rebuilds the environment from the kept
 * entries and strips Qt's options from argv, and in every run it then settles the session bus
 * address. That last step reads the environment the first one left, so the order matters. One
 * address test serves both steps. The environment belongs to the whole process and is changed
 * without a lock, so this has to run before other threads start.
 */
#include "cli/SecureStart.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <span>

extern char** environ;

namespace pcmd {

namespace {

// Options QCoreApplication, QGuiApplication, QApplication and the xcb platform read; Qt
// accepts each with one dash or two.
constexpr std::array<std::string_view, 15> kQtOptionsWithValue = {"platform",
                                                                  "platformpluginpath",
                                                                  "platformtheme",
                                                                  "plugin",
                                                                  "qwindowgeometry",
                                                                  "geometry",
                                                                  "qwindowtitle",
                                                                  "title",
                                                                  "qwindowicon",
                                                                  "icon",
                                                                  "session",
                                                                  "display",
                                                                  "name",
                                                                  "style",
                                                                  "stylesheet"};
constexpr std::array<std::string_view, 7> kQtFlags = {
    "reverse", "widgetcount", "testability", "nograb", "dograb", "sync", "qmljsdebugger"};

// What a secure-execution run keeps of the environment besides LC_* and a safe bus address.
constexpr std::array<std::string_view, 7> kKeptNames = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANG", "LANGUAGE", "HOME", "XDG_RUNTIME_DIR"};
constexpr std::string_view kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr std::string_view kUnixTransport = "unix:";
// An address no D-Bus transport accepts: connecting fails at once, and nothing is started.
constexpr std::string_view kNoSessionBus = "disabled:";

// Compares whole names and minds case, so "platformtheme" is matched by its own entry and not by
// "platform".
bool IsOneOf(std::string_view name, std::span<const std::string_view> names) {
    for (const std::string_view candidate : names) {
        if (name == candidate) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> SecureEnvironment(const char* const* env) {
    std::vector<std::string> kept;
    std::vector<std::string_view> names;
    for (; env != nullptr && *env != nullptr; ++env) {
        const std::string_view entry = *env;
        const std::size_t equals = entry.find('=');
        // An entry without '=' has no name to judge. SecureStart relies on its absence when it
        // splits the kept entries again.
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = entry.substr(0, equals);
        const std::string_view value = entry.substr(equals + 1);
        const bool wanted = IsOneOf(name, kKeptNames) ||
                            (name.starts_with("LC_") && name.size() > 3) ||
                            (name == kSessionBusVariable && IsUnixSocketBusAddress(value));
        // A name is noted only once its entry is kept, so a refused bus address does not block a
        // later acceptable one. Given LANG=C and then LANG=de, LANG=C stays.
        if (!wanted || std::find(names.begin(), names.end(), name) != names.end()) {
            continue;
        }
        names.push_back(name);
        kept.emplace_back(entry);
    }
    return kept;
}

// "unix:path=/run/bus,guid=1f;" passes: one socket key, and nothing after the semicolon.
// "unix:path=/a,abstract=b" fails with two socket keys, and "unix:path=/a;tcp:host=h" fails on its
// second entry, since one refused entry refuses the whole address.
bool IsUnixSocketBusAddress(std::string_view address) {
    bool any = false;
    while (!address.empty()) {
        const std::size_t semicolon = address.find(';');
        const std::string_view entry = address.substr(0, semicolon);
        address = semicolon == std::string_view::npos ? std::string_view()
                                                      : address.substr(semicolon + 1);
        if (entry.empty()) {
            continue;
        }
        if (!entry.starts_with(kUnixTransport)) {
            return false;
        }
        // Keys of a Unix socket to connect to: exactly one of path and abstract, a guid at most.
        int sockets = 0;
        std::string_view keys = entry.substr(kUnixTransport.size());
        while (!keys.empty()) {
            const std::size_t comma = keys.find(',');
            const std::string_view pair = keys.substr(0, comma);
            keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 1);
            const std::size_t equals = pair.find('=');
            const std::string_view key = pair.substr(0, equals);
            // Both a bare "path" and "path=" with nothing after it refuse the address.
            if (equals == std::string_view::npos || equals + 1 == pair.size()) {
                return false;
            }
            if (key == "path" || key == "abstract") {
                ++sockets;
            } else if (key != "guid") {
                return false;
            }
        }
        if (sockets != 1) {
            return false;
        }
        any = true;
    }
    // Still false for an empty address or one made of semicolons alone, which names no socket at
    // all.
    return any;
}

std::string SafeSessionBusAddress(const std::optional<std::string_view>& current,
                                  const std::optional<std::string>& userBusSocket) {
    // A variable that is set but refused, even one set to nothing, gives the disabled address; the
    // user's socket is considered only when the variable is unset.
    if (current) {
        return IsUnixSocketBusAddress(*current) ? std::string(*current)
                                                : std::string(kNoSessionBus);
    }
    if (userBusSocket) {
        // D-Bus addresses escape every byte outside a small set as %XX.
        std::string address(kUnixTransport);
        address += "path=";
        for (const char c : *userBusSocket) {
            // Unsigned, because isalnum is undefined for negative values other than EOF and the
            // shift below must give an index from 0 to 15. A space, 0x20, becomes "%20", so
            // "/run/a b" ends up as "unix:path=/run/a%20b".
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u) != 0 ||
                std::string_view("-_/.\\*").find(c) != std::string_view::npos) {
                address += c;
            } else {
                constexpr std::string_view kDigits = "0123456789abcdef";
                address += '%';
                address += kDigits[u >> 4];
                address += kDigits[u & 0x0F];
            }
        }
        return address;
    }
    return std::string(kNoSessionBus);
}

// Compacts the array in place: kept never runs ahead of i, so a write lands only on a slot already
// read. From prog, -style, fusion, --sync, run there remain prog and run, and the count is 2.
int WithoutQtOptions(int argc, char** argv) {
    // Qt reads its options anywhere, even after "--", so every argument is looked at.
    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with('-')) {
            argv[kept++] = argv[i];
            continue;
        }
        arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (IsOneOf(name, kQtFlags)) {
            continue;
        }
        if (IsOneOf(name, kQtOptionsWithValue)) {
            // "--style=fusion" carries its value and takes one slot, while "--style fusion" takes
            // two. As the last argument the option has no value to skip.
            if (equals == std::string_view::npos && i + 1 < argc) {
                ++i;  // the value as the next argument
            }
            continue;
        }
        argv[kept++] = argv[i];
    }
    if (argv != nullptr) {
        // With nothing removed this writes at index argc, so the array needs a slot there, as the
        // one main receives has.
        argv[kept] = nullptr;
    }
    return kept;
}

bool InSecureExecution() {
    return ::getauxval(AT_SECURE) != 0;
}

void SecureStart(int& argc, char** argv, bool secure) {
    if (secure) {
        // The entries are copied into strings of their own, so they outlive the clearing of the
        // environment they came from.
        const std::vector<std::string> kept = SecureEnvironment(environ);
        ::clearenv();
        for (const std::string& entry : kept) {
            // The first '=' ends the name; later ones belong to the value, as in an address that
            // contains "path=".
            const std::size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
        argc = WithoutQtOptions(argc, argv);
    }
    const char* current = std::getenv(kSessionBusVariable.data());
    std::optional<std::string> userBusSocket;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/') {
        // The socket the library itself would try first, only when it is the user's own.
        const std::string path = std::string(runtime) + "/bus";
        struct stat info {};
        // lstat does not follow a link, so a link named "bus" is not taken for a socket. The owner
        // is compared with the real user, who differs from the effective one in a set-user-ID run.
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
            info.st_uid == ::getuid()) {
            userBusSocket = path;
        }
    }
    // The result is a string of its own, so the variable can be replaced even though current
    // points into its old value.
    const std::string address = SafeSessionBusAddress(
        current != nullptr ? std::optional<std::string_view>(current) : std::nullopt,
        userBusSocket);
    ::setenv(kSessionBusVariable.data(), address.c_str(), 1);
}

}  // namespace pcmd
