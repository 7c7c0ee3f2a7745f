#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/BoundedRead.h"
#include "files/SafeFile.h"
#include "packet/PacketList.h"

namespace pcmd {

// Saves every item followed by CR LF (0 bytes when empty) as the file at path, the way
// SaveFileBytes saves: a plain file is replaced atomically and left untouched on failure; hard
// links, FIFOs, devices and files only writable in place are written in place.
FileStatus SavePacketFile(const std::string& path, const std::vector<std::string>& items);
FileStatus SavePacketFile(const std::string& path, const std::vector<std::string>& items,
                          const SaveCalls& calls);

// Saves every item of the list followed by CR LF as the first SavePacketFile does, each run of
// bytes that already stands so in memory written as one piece.
FileStatus SavePacketFile(const std::string& path, const PacketList& list);
FileStatus SavePacketFile(const std::string& path, const PacketList& list, const SaveCalls& calls);

struct LoadedFile {
    std::shared_ptr<const void> block;  // holds the bytes
    std::string_view bytes;             // every byte of the file, then one more that may be read
};

// A packet file read for the list, or which step failed on which file.
using PacketRead = Result<LoadedFile, FileError>;

// Reads the whole file, for PacketList::AddLoadedBytes, within the memory the system has
// available now.
PacketRead ReadPacketFile(const std::string& path);
// The same within memoryBudget bytes: a file, or the list items it would become, that do not
// fit are refused ("File too large", "Cannot allocate memory") and nothing is kept.
PacketRead ReadPacketFile(const std::string& path, std::size_t memoryBudget);

// Reads a packet file's bytes from descriptor to its end (play -), within the memory
// ReadPacketFile allows; name stands for it in errors.
PacketRead ReadPacketInput(int descriptor, const std::string& name);

// CR, LF and CR LF all end a line; empty lines are skipped; text after the last line end is a
// line too.
std::vector<std::string> SplitPacketLines(std::string_view bytes);

struct NumberedLine {
    std::size_t number;  // 1 for the file's first line; CR LF ends one line, as editors count
    std::string text;
    bool operator==(const NumberedLine&) const = default;
};

// Hands visit the lines SplitPacketLines gives, one at a time in file order, each with its line
// number; stops early when visit returns false.
void ForEachNumberedLine(
    std::string_view bytes,
    const std::function<bool(std::size_t number, std::string_view text)>& visit);
// The same lines, all at once.
std::vector<NumberedLine> SplitNumberedPacketLines(std::string_view bytes);

}  // namespace pcmd
