#pragma once

#include <string>

namespace pcmd {

// Why a file operation failed, in words for the user: what failed, the file, the system's reason.
struct FileError {
    std::string what;  // "Cannot create", "Cannot write", "Cannot open", ...
    std::string path;
    std::string reason;  // strerror text
    std::string Message() const;
};

}  // namespace pcmd
