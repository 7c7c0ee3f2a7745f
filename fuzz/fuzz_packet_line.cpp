// Any text splits without a crash, and a line built from fields splits back into them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "packet/PacketLine.h"

namespace {

// A token that begins with the marker's first two characters reads as a marker after the
// token before it: the one field text the line format cannot carry.
bool ReadsAsMarker(const std::string& token) {
    return token.size() == 2 && token == pcmd::kSelectionMarker.substr(0, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const pcmd::ParsedPacketLine any = pcmd::ParsePacketLine(raw);
    for (const std::string& field : any.fields) {
        if (field.size() > 2) {
            std::abort();
        }
    }
    if (any.markedField && (*any.markedField < 1 || *any.markedField > pcmd::kFieldCount)) {
        std::abort();
    }

    FuzzedDataProvider provider(data, size);
    pcmd::FieldTexts fields;
    for (std::string& field : fields) {
        field = provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<std::size_t>(0, 2));
    }
    const auto selected = provider.ConsumeIntegralInRange<std::uint8_t>(
        1, static_cast<std::uint8_t>(pcmd::kFieldCount));
    const std::string comment = provider.ConsumeRemainingBytesAsString();

    const std::string line = pcmd::AddRem(fields, selected, comment);
    // Add Rem turns line breaks in the comment into spaces.
    std::string kept = comment;
    std::replace_if(
        kept.begin(), kept.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    for (std::size_t k = 1; k < fields.size(); ++k) {
        if (k != selected && ReadsAsMarker(fields[k])) {
            return 0;
        }
    }
    const pcmd::ParsedPacketLine parsed = pcmd::ParsePacketLine(line);
    if (parsed.fields != fields || parsed.markedField != selected || parsed.comment != kept) {
        std::abort();
    }
    if (pcmd::ComposePacketLine(parsed.fields, *parsed.markedField, parsed.comment) != line) {
        std::abort();
    }
    return 0;
}
