#pragma once

#include <optional>
#include <string>

#include "files/FileError.h"
#include "files/PathWalk.h"
#include "files/SafeFile.h"

namespace pcmd::saving {

// Cuts the existing file and writes it where it is, as a plain create-for-writing does: for
// hard links, FIFOs, devices and files the user may write but not replace. A FIFO nobody reads
// and a planted file in a shared sticky folder are refused, saying so.
FileStatus WriteInPlace(const std::string& path, const Target& target, const PieceSource& pieces,
                        const SaveCalls& calls);

}  // namespace pcmd::saving
