#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/FileError.h"

// Reading a whole file into memory within a bound, and how much memory there is to spend.
namespace pcmd {

struct FileBytes {
    // The file's bytes, then at least one more byte (a 0) that may be read.
    std::shared_ptr<const char[]> data;
    std::size_t size = 0;
    std::string_view View() const { return {data.get(), size}; }
};

// A file's bytes, or which step failed on which file.
using FileRead = Result<FileBytes, FileError>;

// The call that reads a large file in parts on several threads; tests put failing ones in its
// place.
struct ReadCalls {
    std::function<ssize_t(int fd, void* buffer, std::size_t size, off_t offset)> pread;
};
// The real system call.
ReadCalls SystemReadCalls();

// Every byte of the file at path, read without filling the buffer first. A file longer than
// maxBytes, by its size or by what reading it gives, is refused with "File too large", and so
// is a file that reports no size (/proc) and gives more than 256 MiB; a buffer the system
// cannot give, with "Cannot allocate memory". Either way nothing is kept.
// A large file is read in parts on several threads at once, which share out the work of
// giving the buffer its pages; a file that turns out shorter than its size said is read again
// from its start on one thread, and one that grew is read on to its end.
FileRead ReadFileBytes(const std::string& path, std::size_t maxBytes);
FileRead ReadFileBytes(const std::string& path, std::size_t maxBytes, const ReadCalls& calls);

// Every byte that reading descriptor gives until its end (standard input: a pipe, a terminal
// or a file), within maxBytes as ReadFileBytes reads; name stands for it in errors. The
// descriptor stays open.
FileRead ReadDescriptorBytes(int descriptor, const std::string& name, std::size_t maxBytes);

// Bytes of memory the system can give now without swapping (MemAvailable).
std::size_t AvailableMemory();

// Asks that the pages of [data, data + size) be small ones, even where the system gives huge
// pages unasked. A fresh huge page is slow to touch when its memory went back to the host of a
// virtual machine while the machine was idle: a load or save after a pause then took several
// times as long as one straight after another.
void KeepOnSmallPages(void* data, std::size_t size);

}  // namespace pcmd
