#pragma once

// Plain models of the Load command and its duplicate removal, for the tests, benchmarks and
// fuzzers that check the program's own load against them.

#include <optional>
#include <string>
#include <vector>

#include "packet/PacketFile.h"
#include "packet/PacketList.h"

namespace pcmd {

// The "Load" command on the list: every line of the file added, then duplicates removed from
// the whole list. A file that cannot be opened or read leaves the list as it was.
std::optional<FileError> LoadPacketFileInto(const std::string& path, PacketList& list);

struct LoadedLines {
    std::vector<std::string> lines;  // non-empty lines in file order
    std::optional<FileError> error;  // set when the file could not be opened or read
};

// The file's non-empty lines in file order, read as Load reads the file (ReadPacketFile),
// within the memory available now or within memoryBudget bytes.
LoadedLines LoadPacketFile(const std::string& path);
LoadedLines LoadPacketFile(const std::string& path, std::size_t memoryBudget);

// The list's items as strings, to compare with expected ones.
std::vector<std::string> ItemsOf(const PacketList& list);

// Keeps each distinct text once, at the place of its first copy.
void RemoveDuplicateLines(std::vector<std::string>& items);

}  // namespace pcmd
