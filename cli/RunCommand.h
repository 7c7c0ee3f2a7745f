#pragma once

#include "cli/CommandTable.h"
#include "core/Result.h"

namespace pcmd {

// run SCRIPT: the script is read (a file, or standard input for "-") and its words checked
// before any port is opened; on the bus, its limits and the safety rules, then the run.
// --keep-going, --dry-run, --report junit:FILE, --dev DEV, --force and the bound register maps.
Result<CommandAction> RunArguments(const GivenArguments& given, CommandLine& line);

}  // namespace pcmd
