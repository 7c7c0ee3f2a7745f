#include "editor/PacketList.h"

#include <algorithm>
#include <iterator>

#include "editor/LineOrder.h"

namespace pcmd {

std::size_t PacketList::Add(std::string line) {
    // After any equal lines already there, so equal lines stand side by side in adding order.
    const auto place = std::upper_bound(items_.begin(), items_.end(), line);
    // Taken only after the insert, which may move the whole vector.
    const auto inserted = items_.insert(place, std::move(line));
    return static_cast<std::size_t>(inserted - items_.begin());
}

void PacketList::AddLoadedLines(std::vector<std::string> lines) {
    // Adding each line at its sorted place leaves equal texts next to each other, so removing
    // every later copy afterwards is the same as sorting everything and keeping one of each.
    std::vector<std::string> sorted;
    sorted.reserve(lines.size());
    for (const std::size_t i : SortedOrder(lines)) {
        if (sorted.empty() || sorted.back() != lines[i]) {
            sorted.push_back(std::move(lines[i]));
        }
    }
    std::vector<std::string> merged;
    merged.reserve(items_.size() + sorted.size());
    std::merge(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()),
               std::make_move_iterator(sorted.begin()), std::make_move_iterator(sorted.end()),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    items_ = std::move(merged);
}

}  // namespace pcmd
