#include "packet/PacketList.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/WorkerThreads.h"
#include "packet/LineEnds.h"
#include "packet/LineOrder.h"

namespace pcmd {

namespace {

// Bytes of each small block for lines added one at a time.
constexpr std::size_t kSmallBlock = 4096;
// Items each thread looks up at a time when few items meet many loaded lines.
constexpr std::size_t kItemsPerSearch = 1024;

}  // namespace

PacketList::PacketList(const PacketList& other) : items_(other.items_), blocks_(other.blocks_) {}

PacketList::PacketList(PacketList&& other) noexcept
    : items_(std::move(other.items_)),
      blocks_(std::move(other.blocks_)),
      room_(std::exchange(other.room_, nullptr)),
      roomLeft_(std::exchange(other.roomLeft_, 0)) {}

PacketList& PacketList::operator=(PacketList&& other) noexcept {
    if (this != &other) {
        items_ = std::move(other.items_);
        blocks_ = std::move(other.blocks_);
        // The room goes with the block that holds it.
        room_ = std::exchange(other.room_, nullptr);
        roomLeft_ = std::exchange(other.roomLeft_, 0);
    }
    return *this;
}

PacketList& PacketList::operator=(const PacketList& other) {
    if (this != &other) {
        items_ = other.items_;
        blocks_ = other.blocks_;
        // The newest small block is shared now: new lines go to a block of this list's own.
        room_ = nullptr;
        roomLeft_ = 0;
    }
    return *this;
}

std::size_t PacketList::InsertPosition(std::string_view line) const {
    // After any equal lines already there, so equal lines stand side by side in adding order.
    return static_cast<std::size_t>(std::upper_bound(items_.begin(), items_.end(), line) -
                                    items_.begin());
}

std::size_t PacketList::Add(std::string_view line) {
    // The line is kept with the line end a file gives it, so saving writes both at once.
    const std::size_t needed = line.size() + kLineEnd.size();
    if (needed > roomLeft_) {
        const std::size_t size = std::max(needed, kSmallBlock);
        std::shared_ptr<char[]> block(new char[size]);
        char* const room = block.get();
        blocks_.push_back(std::move(block));
        room_ = room;
        roomLeft_ = size;
    }
    char* stored = room_;
    std::memcpy(stored, line.data(), line.size());
    std::memcpy(stored + line.size(), kLineEnd.data(), kLineEnd.size());
    room_ += needed;
    roomLeft_ -= needed;
    const std::size_t place = InsertPosition(line);
    PackedView item;
    if (line.size() <= PackedView::kMaxShort) {
        item = PackedView::Short(stored, line.size());
    } else {
        auto record =
            std::make_shared<PackedView::LongText>(PackedView::LongText{stored, line.size()});
        item = PackedView::Long(record.get());
        blocks_.push_back(std::move(record));
    }
    items_.Insert(place, item);
    return place;
}

void PacketList::AddLoadedLines(const std::vector<std::string>& lines) {
    auto bytes = std::make_shared<std::string>();
    for (const std::string& line : lines) {
        *bytes += line;
        *bytes += '\n';
    }
    AddLoadedBytes(std::move(bytes));
}

void PacketList::AddLoadedBytes(std::shared_ptr<const std::string> bytes) {
    const std::string_view view = *bytes;
    AddLoadedBytes(std::move(bytes), view);
}

void PacketList::AddLoadedBytes(std::shared_ptr<const void> block, std::string_view bytes) {
    // Room for the blocks first: once the items point into them, keeping them cannot fail.
    blocks_.reserve(blocks_.size() + 2);
    // Adding each line at its sorted place leaves equal texts next to each other, so removing
    // every later copy afterwards is the same as sorting everything and keeping one of each.
    ViewArray loaded = SortedDistinctLines(bytes, SortThreads());
    const std::size_t before = items_.Size();
    const std::size_t added = loaded.Size();
    // Records of long lines go with the list's blocks, where items of any array may name them.
    const auto keep = [this, &loaded, &block](bool bytesUsed) {
        if (auto longTexts = loaded.TakeLongTexts()) {
            blocks_.push_back(std::move(longTexts));
        }
        if (bytesUsed) {
            blocks_.push_back(std::move(block));
        }
    };
    if (before == 0) {
        keep(added > 0);
        items_ = std::move(loaded);
        return;
    }
    // Merged from the back into the loaded lines' own array, grown in place; an equal pair
    // keeps the item that was there, so a file with nothing new keeps no block.
    loaded.Reserve(before + added);
    PackedView* out = loaded.Data();
    const auto text = [out](std::size_t k) { return out[k].View(); };
    std::size_t write = before + added;
    std::size_t keptLoaded = 0;
    if (before <= added) {
        // Few items among many lines: each item finds its place by binary search, and the
        // lines between two places move as one block, so few texts are read at all.
        std::vector<std::size_t> place(before);
        std::vector<char> repeat(before);
        const std::size_t parts = std::max<std::size_t>(1, before / kItemsPerSearch);
        Parallel(SortThreads(), parts, [&](std::size_t part) {
            for (std::size_t i = before * part / parts; i < before * (part + 1) / parts; ++i) {
                place[i] =
                    static_cast<std::size_t>(std::lower_bound(out, out + added, items_[i],
                                                              [](PackedView a, std::string_view b) {
                                                                  return a.View() < b;
                                                              }) -
                                             out);
                repeat[i] = i > 0 && items_[i] == items_[i - 1];
            }
        });
        std::size_t j = added;
        keptLoaded = added;
        const auto moveDown = [&](std::size_t from, std::size_t to) {
            write -= to - from;
            std::memmove(static_cast<void*>(out + write), out + from, (to - from) * sizeof *out);
        };
        for (std::size_t i = before; i-- > 0;) {
            if (repeat[i]) {
                continue;
            }
            const std::size_t at = place[i];
            const bool equal = at < j && text(at) == items_[i];
            moveDown(at + (equal ? 1 : 0), j);
            out[--write] = items_.Raw(i);
            keptLoaded -= equal ? 1 : 0;
            j = at;
        }
        moveDown(0, j);
    } else {
        std::size_t i = before;
        std::size_t j = added;
        while (i > 0 || j > 0) {
            PackedView next;
            if (j == 0 || (i > 0 && items_[i - 1] >= text(j - 1))) {
                next = items_.Raw(--i);
                // The loaded copy of an equal text goes; so do repeats among the items.
                while (j > 0 && text(j - 1) == next.View()) {
                    --j;
                }
            } else {
                next = out[--j];
                ++keptLoaded;
            }
            if (write < before + added && text(write) == next.View()) {
                continue;
            }
            out[--write] = next;
        }
    }
    const std::size_t kept = before + added - write;
    std::memmove(static_cast<void*>(out), out + write, kept * sizeof *out);
    loaded.SetSize(kept);
    loaded.Truncate(kept);
    keep(keptLoaded > 0);
    items_ = std::move(loaded);
}

}  // namespace pcmd
