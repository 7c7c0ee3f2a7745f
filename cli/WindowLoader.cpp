/*
 * Finds the window library, loads it and hands control to its entry function. Candidate paths are
 * tried in order; one that is refused, does not load or belongs to another build adds a reason and
 * gives way to the next. The first library that passes runs the window, and its status is the
 * result with no further attempts. The collected reasons are printed only when no candidate could
 * be started.
 */
#include "cli/WindowLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "cli/CommandLine.h"
#include "cli/SecureStart.h"
#include "core/Printable.h"
#include "core/TextOut.h"

namespace pcmd {

namespace {

constexpr unsigned kRoot = 0;

std::string RunningProgram() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path short without an error, so a completely filled buffer counts as a
    // failure. The empty result makes WindowLibraryCandidates leave out the path beside the
    // program.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
}

// The owner of the running program's file.
unsigned ProgramOwner() {
    struct stat info {};
    if (::stat("/proc/self/exe", &info) != 0) {
        // Without an answer, root is the only owner SafeEntry goes on to accept.
        return kRoot;
    }
    return info.st_uid;
}

// Mode 0755 passes and 0775 does not, because of the group write bit. A folder with mode 1777
// passes through its sticky bit, but a plain file with the same bits is refused.
bool SafeEntry(const struct stat& info, unsigned owner) {
    if (info.st_uid != kRoot && info.st_uid != owner) {
        return false;
    }
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A sticky folder writable by all (/tmp) lets nobody replace the entries others own.
    return !othersWrite || (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0);
}

}  // namespace

std::vector<std::string> WindowLibraryCandidates(const WindowLibrary& library,
                                                 const std::string& exe) {
    // The program run from its build place gets the library built with it and no fallback, so an
    // installed one cannot stand in for it unnoticed.
    if (!library.builtProgram.empty() && exe == library.builtProgram) {
        return {library.built};
    }
    std::vector<std::string> candidates;
    const std::size_t slash = exe.rfind('/');
    if (!exe.empty() && exe.front() == '/' && slash != std::string::npos &&
        !library.besideProgram.empty()) {
        // The slash is kept, so besideProgram is relative to the program's folder: /opt/p/bin/x
        // with ../lib/w.so gives /opt/p/bin/../lib/w.so.
        candidates.push_back(exe.substr(0, slash + 1) + library.besideProgram);
    }
    candidates.push_back(library.installed);
    candidates.push_back(library.built);
    return candidates;
}

bool IsTrustedPath(const std::string& path, unsigned owner) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    // Every prefix ending at a '/', then the file itself; lstat, so a link is judged as a link
    // and a link anywhere on the way is refused.
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = path.find('/', at + 1);
        const std::string prefix = next == std::string::npos ? path : path.substr(0, next);
        const std::string entry = prefix.empty() ? "/" : prefix;
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0 || S_ISLNK(info.st_mode) ||
            !SafeEntry(info, owner)) {
            return false;
        }
        if (next == std::string::npos) {
            return S_ISREG(info.st_mode);
        }
        at = next;
    }
    return false;
}

int RunWindowLibrary(const WindowLibrary& library, const WindowStart& start) {
    const char* program = start.edition->program;
    const bool secure = InSecureExecution();
    const unsigned owner = ProgramOwner();
    std::string reasons;
    for (const std::string& path : WindowLibraryCandidates(library, RunningProgram())) {
        struct stat info {};
        // A missing candidate adds no reason; if all are missing, the final message says that the
        // library is not installed.
        if (path.empty() || ::stat(path.c_str(), &info) != 0) {
            continue;
        }
        // Has to come before dlopen, which already runs the library's initialisers with the
        // privileges of this process.
        if (secure && !IsTrustedPath(path, owner)) {
            reasons += (reasons.empty() ? "" : "; ") + Printable(path) +
                       " is not kept safe from other users (owner and folders)";
            continue;
        }
        // RTLD_NOW makes an unresolved function fail here, where the next candidate can still be
        // tried, and not in the middle of the window's run.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = ::dlerror();
            reasons += (reasons.empty() ? "" : "; ") + Printable(error != nullptr ? error : path);
            continue;
        }
        const auto interface =
            reinterpret_cast<WindowInterfaceEntry>(::dlsym(handle, kWindowInterfaceEntryName));
        const auto entry = reinterpret_cast<WindowEntry>(::dlsym(handle, kWindowEntryName));
        // The interface text is compared before entry is called, because start is passed by
        // reference and both sides must agree on its layout.
        if (interface == nullptr || entry == nullptr ||
            std::strcmp(interface(), PCMD_WINDOW_INTERFACE) != 0) {
            reasons += (reasons.empty() ? "" : "; ") + Printable(path) +
                       " belongs to another build of the program";
            ::dlclose(handle);
            continue;
        }
        // The library stays loaded to the end: Qt's own clean-up runs at exit.
        return entry(start);
    }
    StandardError() << program << ": cannot open the window: the window library "
                    << (reasons.empty() ? Printable(library.installed) + " is not installed"
                                        : reasons)
                    << '\n';
    return kExitFailure;
}

}  // namespace pcmd
