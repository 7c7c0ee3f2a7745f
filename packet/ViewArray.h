#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace pcmd {

// Text views in one malloc'd block, so that the block can be adopted from other storage of
// the same size per entry and shrink in place instead of being copied: a loaded file's lines
// become the list's items in the memory their sort keys took.
class ViewArray {
  public:
    ViewArray() = default;
    // Takes over memory from malloc that holds size views and room for capacity.
    ViewArray(void* memory, std::size_t size, std::size_t capacity);
    ~ViewArray();
    ViewArray(const ViewArray& other);
    ViewArray& operator=(const ViewArray& other);
    ViewArray(ViewArray&& other) noexcept;
    ViewArray& operator=(ViewArray&& other) noexcept;

    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    std::string_view operator[](std::size_t i) const { return data_[i]; }
    std::string_view& operator[](std::size_t i) { return data_[i]; }
    const std::string_view* begin() const { return data_; }
    const std::string_view* end() const { return data_ + size_; }
    std::string_view* Data() { return data_; }
    std::span<const std::string_view> Span() const { return {data_, size_}; }

    void Insert(std::size_t at, std::string_view view);
    // Room for capacity views; throws std::bad_alloc when there is none.
    void Reserve(std::size_t capacity);
    // Keeps the first size views and gives the rest of the block back.
    void Truncate(std::size_t size);
    // The count of views in use, after writing them straight into Data().
    void SetSize(std::size_t size) { size_ = size; }

  private:
    std::string_view* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace pcmd
