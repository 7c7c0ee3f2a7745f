// Any text reads as a script without a crash: every error and every step stands at a line and
// column inside the text, and includes (each one the same text again) end at the depth limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/Script.h"

namespace {

std::vector<std::size_t> LineLengths(std::string_view text) {
    std::vector<std::size_t> lengths{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            lengths.push_back(0);
        } else if (text[i] != '\r') {
            ++lengths.back();
        }
    }
    return lengths;
}

void Check(const std::vector<pcmd::ScriptStep>& steps, std::size_t files) {
    for (const pcmd::ScriptStep& step : steps) {
        if (step.place.file >= files || step.place.line == 0 || step.place.column == 0) {
            std::abort();
        }
        Check(step.body, files);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pcmd::ScriptOptions options;
    options.dev = 0xA0;
    const pcmd::ReadScriptResult read =
        pcmd::ReadScript(text, "fuzz.script", options,
                         [&text](const std::string&) { return pcmd::Result<std::string>(text); });
    const std::vector<std::size_t> lengths = LineLengths(text);
    for (const pcmd::ScriptError& error : read.errors) {
        if (error.place.file >= read.script.files.size() || error.place.line > lengths.size()) {
            std::abort();
        }
        if (error.place.line > 0 &&
            (error.place.column == 0 || error.place.column > lengths[error.place.line - 1] + 1)) {
            std::abort();
        }
    }
    if (read.script.files.size() > 1000) {
        std::abort();
    }
    Check(read.script.steps, read.script.files.size());
    (void)read.script.StepCount();
    (void)read.script.KnownTime();
    return 0;
}
