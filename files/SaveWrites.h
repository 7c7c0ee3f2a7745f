#pragma once

#include <optional>

#include "files/FileSupport.h"
#include "files/SafeFile.h"

// Writing a save's pieces to an open file and making them durable.
namespace pcmd::saving {

// Writes every piece the source gives with writev, at most IOV_MAX pieces at a time, going on
// after short writes and interrupted calls, and has the disk start on each few MiB as soon as
// they are written; on failure error holds the errno.
bool WritePieces(int fd, const PieceSource& source, const SaveCalls& calls, int& error);

// fsync, repeated while a signal interrupts it.
bool SyncWithRetry(int fd, const SaveCalls& calls, int& error);

// Makes a new name in the folder durable. Best effort: the file is in place by now, and
// some file systems refuse to sync a folder.
void SyncFolder(int folder);

// Writes and syncs the new file; the errno of whatever failed, or nothing.
std::optional<int> WriteAndSync(Fd& fd, const PieceSource& pieces, const SaveCalls& calls);

}  // namespace pcmd::saving
