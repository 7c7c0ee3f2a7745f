#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/Result.h"
#include "files/FileSupport.h"

// Walking a path as the kernel would, one name at a time from an open folder: paths longer
// than the kernel takes at once (PATH_MAX) still reach their file.
namespace pcmd {

// The folder that holds the file to save, and the file's name in it.
struct Target {
    Fd folder;
    std::string name;
};

// Whether folder is a shared sticky one: sticky, and anyone may write to it (/tmp).
inline bool SharedSticky(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// The kernel's rule against planted links (fs.protected_symlinks), applied whatever the
// sysctl says: in a shared sticky folder, follow only a link that the user or the folder's
// owner owns.
bool MayFollow(const struct stat& folder, const struct stat& link);

// Walks path one name at a time from an open folder, following links as the kernel would, so
// that a link stays a link and its target is reached. The last name need not exist yet. A
// failure says why (the system's reason, or a planted link refused); the caller names the file.
Result<Target> Resolve(const std::string& path);

}  // namespace pcmd
