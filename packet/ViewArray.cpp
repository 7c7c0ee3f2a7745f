/*
 * Keeps a growable array of packed views in one realloc block that the array owns and frees,
 * moving views as raw bytes. Growth goes through Reserve, which Insert and the copy constructor
 * call before they change any view, so a std::bad_alloc leaves existing contents as they were.
 * Moves hand the block over and leave the source empty.
 */
#include "packet/ViewArray.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace pcmd {

// An address with bits outside kAddressMask is refused as std::bad_alloc, so callers meet it as
// they meet memory running out.
std::uint64_t PackedView::Address(const void* p) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    if ((static_cast<std::uint64_t>(address) & ~kAddressMask) != 0) {
        throw std::bad_alloc();
    }
    return static_cast<std::uint64_t>(address);
}

// Takes ownership of memory, which must come from malloc or realloc, since it is later passed to
// realloc and free.
ViewArray::ViewArray(void* memory, std::size_t size, std::size_t capacity)
    : data_(static_cast<PackedView*>(memory)), size_(size), capacity_(capacity) {}

ViewArray::~ViewArray() {
    std::free(data_);
}

ViewArray::ViewArray(const ViewArray& other) : longTexts_(other.longTexts_) {
    Reserve(other.size_);
    if (other.size_ > 0) {
        std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof *data_);
    }
    size_ = other.size_;
}

ViewArray& ViewArray::operator=(const ViewArray& other) {
    if (this != &other) {
        // Copied in full first, so a failed allocation leaves this array unchanged.
        ViewArray copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ViewArray::ViewArray(ViewArray&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      longTexts_(std::move(other.longTexts_)) {}

ViewArray& ViewArray::operator=(ViewArray&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        longTexts_ = std::move(other.longTexts_);
    }
    return *this;
}

// Needs at <= size_; at == size_ appends. With 5 views and at 2, three views move up one place.
void ViewArray::Insert(std::size_t at, PackedView view) {
    if (size_ == capacity_) {
        Reserve(capacity_ < 8 ? 8 : capacity_ * 2);
    }
    std::memmove(static_cast<void*>(data_ + at + 1), data_ + at, (size_ - at) * sizeof *data_);
    data_[at] = view;
    ++size_;
}

void ViewArray::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    // Large blocks are mapped pages: realloc moves them without copying the bytes.
    void* grown = std::realloc(data_, capacity * sizeof *data_);
    // A failed realloc leaves the old block valid, so data_ still owns it.
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    data_ = static_cast<PackedView*>(grown);
    capacity_ = capacity;
}

void ViewArray::Truncate(std::size_t size) {
    size_ = size < size_ ? size : size_;
    // Freed here because realloc to zero bytes has no portable result.
    if (size_ == 0) {
        std::free(std::exchange(data_, nullptr));
        capacity_ = 0;
        return;
    }
    // If shrinking fails, the larger block and its capacity stay in use.
    if (void* shrunk = std::realloc(data_, size_ * sizeof *data_)) {
        data_ = static_cast<PackedView*>(shrunk);
        capacity_ = size_;
    }
}

}  // namespace pcmd
