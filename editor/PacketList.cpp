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
    std::vector<std::string> all = std::move(items_);
    all.reserve(all.size() + lines.size());
    std::move(lines.begin(), lines.end(), std::back_inserter(all));
    lines = {};

    const std::vector<std::size_t> distinct = SortedDistinct(all);
    items_.clear();
    items_.reserve(distinct.size());
    for (const std::size_t i : distinct) {
        items_.push_back(std::move(all[i]));
    }
}

}  // namespace pcmd
