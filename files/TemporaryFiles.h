#pragma once

#include <sys/types.h>

#include <string>

#include "files/SafeFile.h"

// The new file of a save before it takes its name: unnamed where the file system allows it,
// else private under an unpredictable name beside the target; and what killed saves left.
namespace pcmd::saving {

// Names tried for the temporary file before a save gives up.
inline constexpr int kTemporaryNameTries = 100;
// The replacement is readable by nobody else until it has the old file's owner and mode.
inline constexpr mode_t kPrivateMode = 0600;

// A fresh name for a temporary file of a save of name, beside it.
std::string TemporaryName(const std::string& name);

// A save killed between naming its new file and the rename leaves that file behind; no
// sequence of calls closes that window. Each such file of this target's saves, the user's own,
// whose save holds no lock on it any more (it died), is removed. Nothing else is touched.
void RemoveLeftovers(int folder, const std::string& target);

// A file the file system has no unnamed files for says so in one of these ways.
bool NoUnnamedFiles(int error);

// Opens an unnamed file in the folder, or gives -1 with errno.
int OpenUnnamed(int folder, mode_t mode, const SaveCalls& calls);

// Opens a new private file under an unpredictable name beside the target.
int OpenNamedTemporary(int folder, const std::string& target, std::string& name,
                       const SaveCalls& calls);

// Gives an unnamed file the name in folder; fails with EEXIST when the name is taken.
int LinkUnnamed(int fd, int folder, const std::string& name, const SaveCalls& calls);

}  // namespace pcmd::saving
