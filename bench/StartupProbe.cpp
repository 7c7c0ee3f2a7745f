// Times a program from its exec to the mapping of its windows on the X display, and ends it.
//
//   startup_probe [--title TITLE]... [--close TITLE]... [--timeout SECONDS] [--settle MS]
//                 -- PROGRAM [ARG]...
//
// Prints one line per window waited for: "<milliseconds> <title>", in the order they were
// mapped, then "rss_kib <n>" read when the last of them mapped and, with --settle, "settled_kib
// <n>" read MS milliseconds later (the program left idle meanwhile, as a user looking at it);
// --smaps FILE copies /proc/PID/smaps there at that moment, and --mapped-smaps FILE at the moment
// the last window mapped, to see where the memory is and what arrived in between. Without
// --title the first top-level window counts, whatever its title. A window named by --close is asked
// to close (as its close box would) the moment it maps, as a user dismissing a message at once.
// Exit status 0, or 1 when a window never came.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply || reply->format != 8) {
        return {};
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

long RssKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

void CopySmaps(pid_t pid, const std::string& to) {
    std::ofstream(to) << std::ifstream("/proc/" + std::to_string(pid) + "/smaps").rdbuf();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> titles;
    std::vector<std::string> closing;
    double timeoutSeconds = 30;
    int settleMs = 0;
    std::string smapsCopy;
    std::string mappedSmapsCopy;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc) {
            titles.emplace_back(argv[++i]);
        } else if (arg == "--close" && i + 1 < argc) {
            closing.emplace_back(argv[++i]);
        } else if (arg == "--smaps" && i + 1 < argc) {
            smapsCopy = argv[++i];
        } else if (arg == "--mapped-smaps" && i + 1 < argc) {
            mappedSmapsCopy = argv[++i];
        } else if (arg == "--settle" && i + 1 < argc) {
            settleMs = std::atoi(argv[++i]);
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeoutSeconds = std::strtod(argv[++i], nullptr);
        } else if (arg == "--") {
            ++i;
            break;
        } else {
            std::fprintf(stderr, "startup_probe: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: startup_probe [--title TITLE]... -- PROGRAM [ARG]...\n");
        return 2;
    }

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "startup_probe: cannot open the display\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = Atom(c, "WM_DELETE_WINDOW");
    // The round trip makes sure the server watches the root before the program starts.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(xcb_get_file_descriptor(c));
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[i], argv + i);
        ::_exit(127);
    }

    std::vector<bool> seen(titles.size(), false);
    std::size_t left = titles.empty() ? 1 : titles.size();
    long rss = -1;
    const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(timeoutSeconds));
    while (left > 0) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (event == nullptr) {
            if (xcb_connection_has_error(c) || Clock::now() > deadline) {
                break;
            }
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, 50);
            continue;
        }
        const Reply<xcb_generic_event_t> owned(event);
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) {
            continue;
        }
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (map->override_redirect) {
            continue;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::string title = Property(c, map->window, netName);
        if (title.empty()) {
            title = Property(c, map->window, XCB_ATOM_WM_NAME);
        }
        for (const std::string& name : closing) {
            if (name == title) {
                xcb_client_message_event_t message{};
                message.response_type = XCB_CLIENT_MESSAGE;
                message.format = 32;
                message.window = map->window;
                message.type = protocols;
                message.data.data32[0] = deleteWindow;
                message.data.data32[1] = XCB_CURRENT_TIME;
                xcb_send_event(c, 0, map->window, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&message));
                xcb_flush(c);
            }
        }
        bool counts = titles.empty();
        for (std::size_t t = 0; t < titles.size(); ++t) {
            if (!seen[t] && titles[t] == title) {
                seen[t] = true;
                counts = true;
                break;
            }
        }
        if (counts) {
            std::printf("%.2f %s\n", ms, title.c_str());
            --left;
            if (left == 0) {
                rss = RssKib(child);
                if (!mappedSmapsCopy.empty()) {
                    CopySmaps(child, mappedSmapsCopy);
                }
            }
        }
    }
    long settled = -1;
    if (left == 0 && settleMs > 0) {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(settleMs);
        // Windows may still map meanwhile (a closed message box); their events are read and
        // dropped so that the server never waits for this probe.
        while (Clock::now() < until) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                std::free(event);
            }
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, 10);
        }
        settled = RssKib(child);
        if (!smapsCopy.empty()) {
            CopySmaps(child, smapsCopy);
        }
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    xcb_disconnect(c);
    if (left > 0) {
        std::fprintf(stderr, "startup_probe: %zu window(s) never mapped\n", left);
        return 1;
    }
    std::printf("rss_kib %ld\n", rss);
    if (settleMs > 0) {
        std::printf("settled_kib %ld\n", settled);
    }
    return 0;
}
