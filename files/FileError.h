#pragma once

#include <string>

#include "core/Result.h"

namespace pcmd {

// Why a file operation failed, in words for the user: what failed, the file, the system's reason.
struct FileError {
    std::string what;  // "Cannot create", "Cannot write", "Cannot open", ...
    std::string path;
    std::string reason;  // strerror text
    std::string Message() const;
};

// Done, or which step failed on which file.
using FileStatus = Result<void, FileError>;

}  // namespace pcmd
