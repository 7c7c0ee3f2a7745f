#include "files/PathWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>

#include "files/FileSupport.h"

namespace pcmd {

namespace {

// Links followed before a walk gives up, as the kernel does for path lookups.
constexpr int kMaxLinkDepth = 40;
constexpr std::string_view kPlantedLink =
    "Not following a symbolic link that another user owns in a shared sticky folder";

std::deque<std::string> Components(std::string_view path) {
    std::deque<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::optional<std::string> ReadLinkAt(int folder, const std::string& name, off_t size) {
    std::string text(static_cast<std::size_t>(size > 0 ? size : 64) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace

bool MayFollow(const struct stat& folder, const struct stat& link) {
    return !SharedSticky(folder) || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

Result<Target> Resolve(const std::string& path) {
    if (path.empty()) {
        return Failure{std::strerror(ENOENT)};
    }
    std::deque<std::string> rest = Components(path);
    if (path.back() == '/' || rest.empty()) {
        rest.emplace_back(".");  // names a folder: opening it for writing reports so
    }
    Fd folder(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int links = 0;
    int failure = errno;
    while (folder.Valid()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        struct stat info {};
        const bool exists = ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && (errno != ENOENT || !rest.empty())) {
            failure = errno;
            break;
        }
        if (exists && S_ISLNK(info.st_mode)) {
            struct stat folderInfo {};
            if (::fstat(folder.Get(), &folderInfo) != 0) {
                failure = errno;
                break;
            }
            if (!MayFollow(folderInfo, info)) {
                return Failure{std::string(kPlantedLink)};
            }
            if (++links > kMaxLinkDepth) {
                failure = ELOOP;
                break;
            }
            const std::optional<std::string> text = ReadLinkAt(folder.Get(), name, info.st_size);
            if (!text) {
                failure = errno;
                break;
            }
            std::deque<std::string> expanded = Components(*text);
            if (!text->empty() && text->back() == '/' && rest.empty()) {
                expanded.emplace_back(".");
            }
            if (expanded.empty() && rest.empty()) {
                expanded.emplace_back(".");
            }
            rest.insert(rest.begin(), expanded.begin(), expanded.end());
            if (!text->empty() && text->front() == '/') {
                folder = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                failure = errno;
            }
            continue;
        }
        if (rest.empty()) {
            return Target{std::move(folder), name};
        }
        const int next =
            ::openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        failure = errno;
        folder = Fd(next);
    }
    return Failure{std::strerror(failure)};
}

}  // namespace pcmd
