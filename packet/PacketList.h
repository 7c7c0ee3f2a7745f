#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "packet/ViewArray.h"

namespace pcmd {

// The kept lines, always in ascending byte order; equal lines may stand side by side. Items
// are views into blocks the list keeps: one block per loaded file, the file's bytes as read,
// and small blocks for the lines added one at a time. Copies share the blocks, which never
// change once written. In its block every item is followed by at least one more byte that may
// be read: its line end where it has one.
class PacketList {
  public:
    PacketList() = default;
    PacketList(const PacketList& other);
    PacketList& operator=(const PacketList& other);
    PacketList(PacketList&& other) noexcept;
    PacketList& operator=(PacketList&& other) noexcept;

    // Where Add puts a line: after any equal lines already there.
    std::size_t InsertPosition(std::string_view line) const;
    // Inserts a copy of one line at its sorted place; returns its index.
    std::size_t Add(std::string_view line);
    // Adds every line of a packet file's bytes and then removes duplicates from the whole
    // list: the result of adding them one by one and then deleting every later copy of a
    // text, in O(n log n). The items point into bytes, which the list keeps while they do.
    // When memory runs out (std::bad_alloc) the list is left as it was.
    void AddLoadedBytes(std::shared_ptr<const std::string> bytes);
    // The same for bytes that block holds, followed there by at least one more readable byte.
    void AddLoadedBytes(std::shared_ptr<const void> block, std::string_view bytes);
    // The same for lines already split, as a file gives them: none empty, none with CR or LF.
    void AddLoadedLines(const std::vector<std::string>& lines);

    const ViewArray& Items() const { return items_; }
    std::size_t Count() const { return items_.Size(); }
    std::string_view At(std::size_t i) const { return items_[i]; }

  private:
    ViewArray items_;
    std::vector<std::shared_ptr<const void>> blocks_;
    // Room left in the newest small block, which only this list writes into.
    char* room_ = nullptr;
    std::size_t roomLeft_ = 0;
};

}  // namespace pcmd
