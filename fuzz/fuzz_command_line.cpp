// The command line's parser in process: any words (NUL-separated in the input) give either a
// command with its action or one line of bad input, never a crash, and what they echo is safe
// to print: no control byte, bounded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/CommandTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= input.size() && words.size() < 64) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        words.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }
    for (const pcmd::Edition& edition : {pcmd::kRealEdition, pcmd::kSimulatorEdition}) {
        const pcmd::CommandLine line = pcmd::ParseArguments(words, edition);
        if (line.BadInput()) {
            if (line.error.size() > 8192) {
                std::abort();
            }
            for (const char c : line.error) {
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7F) {
                    std::abort();
                }
            }
            continue;
        }
        // A command of the bus has its work; the others have none.
        const bool bus = line.command != nullptr && line.command->kind == pcmd::CommandKind::Bus;
        if (bus != static_cast<bool>(line.action.onBus)) {
            std::abort();
        }
    }
    return 0;
}
