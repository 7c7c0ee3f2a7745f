#include "tests/support/PacketFileModel.h"

#include <algorithm>

namespace pcmd {

std::optional<FileError> LoadPacketFileInto(const std::string& path, PacketList& list) {
    PacketRead loaded = ReadPacketFile(path);
    if (!loaded) {
        return loaded.error();
    }
    list.AddLoadedBytes(std::move(loaded->block), loaded->bytes);
    return std::nullopt;
}

namespace {

LoadedLines SplitLoaded(const PacketRead& loaded) {
    if (!loaded) {
        return LoadedLines{{}, loaded.error()};
    }
    return LoadedLines{SplitPacketLines(loaded->bytes), std::nullopt};
}

}  // namespace

LoadedLines LoadPacketFile(const std::string& path) {
    return SplitLoaded(ReadPacketFile(path));
}

LoadedLines LoadPacketFile(const std::string& path, std::size_t memoryBudget) {
    return SplitLoaded(ReadPacketFile(path, memoryBudget));
}

std::vector<std::string> ItemsOf(const PacketList& list) {
    return {list.Items().begin(), list.Items().end()};
}

void RemoveDuplicateLines(std::vector<std::string>& items) {
    if (items.size() < 2) {
        return;
    }
    // The first copy of each text is the one with the lowest index among its equals.
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a] < items[b]; });
    std::vector<bool> keep(items.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        keep[order[k]] = k == 0 || items[order[k]] != items[order[k - 1]];
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (keep[i]) {
            if (out != i) {
                items[out] = std::move(items[i]);
            }
            ++out;
        }
    }
    items.resize(out);
}

}  // namespace pcmd
