#pragma once

#include <string>
#include <vector>

#include "cli/WindowStart.h"

namespace pcmd {

// Where an edition's window library is, as fixed when the program was built; never a path from
// the environment.
struct WindowLibrary {
    std::string built;         // beside the program in the build tree
    std::string builtProgram;  // the program as the build tree holds it
    std::string installed;     // where an installation under the configured prefix puts it
    // The installed one from the installed program's folder ("../lib/packet-command/..."), so
    // that a package installed under another prefix finds its own.
    std::string besideProgram;
};

// The paths to try, in order: the build tree's for the build tree's own program; for every
// other, the one beside the installed program, the installed one, then the build tree's. exe
// is the running program's path as the kernel gives it.
std::vector<std::string> WindowLibraryCandidates(const WindowLibrary& library,
                                                 const std::string& exe);

// A secure-execution run loads only a file that nobody but root or owner can have put there:
// the file and every folder above it belong to root or to owner, and none is writable by group
// or others (a sticky folder such as /tmp counts as safe for the entries its owners own).
bool IsTrustedPath(const std::string& path, unsigned owner);

// Loads the window library and runs the window; the exit status. A library that cannot be
// loaded is said on standard error with the reason (status 1).
int RunWindowLibrary(const WindowLibrary& library, const WindowStart& start);

}  // namespace pcmd
