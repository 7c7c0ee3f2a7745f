// Writes the bash completion script, made from the command table, to standard output; the build
// installs what it writes.
#include <iostream>

#include "cli/CommandTable.h"

int main() {
    std::cout << pcmd::CompletionScript();
    return std::cout.good() ? 0 : 1;
}
