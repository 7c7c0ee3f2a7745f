#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/PacketList.h"

namespace pcmd {

// Why a file operation failed, in words for the user: what failed, the file, the system's reason.
struct FileError {
    std::string what;  // "Cannot create", "Cannot write", "Cannot open", ...
    std::string path;
    std::string reason;  // strerror text
    std::string Message() const;
};

// The system calls a save makes on its temporary file; tests put failing ones in their place.
struct SaveCalls {
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> fsync;
};
// The real write(2) and fsync(2).
SaveCalls SystemSaveCalls();

// Replaces the file at path atomically with every item followed by CR LF (0 bytes when empty).
// On failure the old file is untouched.
std::optional<FileError> SavePacketFile(const std::string& path,
                                        const std::vector<std::string>& items);
std::optional<FileError> SavePacketFile(const std::string& path,
                                        const std::vector<std::string>& items,
                                        const SaveCalls& calls);

struct LoadedLines {
    std::vector<std::string> lines;  // non-empty lines in file order
    std::optional<FileError> error;  // set when the file could not be opened or read
};

// Reads the whole file and splits it into its non-empty lines.
LoadedLines LoadPacketFile(const std::string& path);

// The "Load" command on the list: every line of the file added, then duplicates removed from
// the whole list. A file that cannot be opened or read leaves the list as it was.
std::optional<FileError> LoadPacketFileInto(const std::string& path, PacketList& list);

// CR, LF and CR LF all end a line; empty lines are skipped; text after the last line end is a
// line too.
std::vector<std::string> SplitPacketLines(std::string_view bytes);

// Keeps each distinct text once, at the place of its first copy.
void RemoveDuplicateLines(std::vector<std::string>& items);

}  // namespace pcmd
