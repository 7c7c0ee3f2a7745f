#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

namespace pcmd {

// A text's place in memory in eight bytes: where it starts and how long it is. A text longer
// than kMaxShort is named through a LongText that must outlive the view.
class PackedView {
  public:
    struct LongText {
        const char* data;
        std::size_t size;
    };
    static constexpr std::size_t kMaxShort = 0x7FFF;

    PackedView() = default;
    // Throws std::bad_alloc for an address beyond the 48 bits a view holds.
    static PackedView Short(const char* data, std::size_t size) {
        return PackedView(Address(data) | (static_cast<std::uint64_t>(size) << kSizeShift));
    }
    static PackedView Long(const LongText* text) { return PackedView(Address(text) | kIndirect); }

    std::string_view View() const {
        if ((bits_ & kIndirect) != 0) {
            const auto* text = reinterpret_cast<const LongText*>(bits_ & kAddressMask);
            return {text->data, text->size};
        }
        return {reinterpret_cast<const char*>(bits_ & kAddressMask),
                static_cast<std::size_t>(bits_ >> kSizeShift)};
    }

  private:
    static constexpr int kSizeShift = 48;
    static constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << kSizeShift) - 1;
    static constexpr std::uint64_t kIndirect = std::uint64_t{1} << 63;

    explicit PackedView(std::uint64_t bits) : bits_(bits) {}
    static std::uint64_t Address(const void* p);

    std::uint64_t bits_ = 0;
};
static_assert(sizeof(PackedView) == 8);

// Packed text views in one malloc'd block, so that the block can be adopted from other storage
// of the same size per entry and shrink in place instead of being copied: a loaded file's lines
// become the list's items in the memory their sort entries took. It may keep one block of long
// texts' records that its views name.
class ViewArray {
  public:
    // Walks the views as texts.
    class Iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;

        Iterator() = default;
        explicit Iterator(const PackedView* at) : at_(at) {}
        std::string_view operator*() const { return at_->View(); }
        std::string_view operator[](difference_type n) const { return at_[n].View(); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(at_++); }
        Iterator& operator--() {
            --at_;
            return *this;
        }
        Iterator operator--(int) { return Iterator(at_--); }
        Iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(Iterator a, Iterator b) { return a.at_ - b.at_; }
        friend bool operator==(Iterator a, Iterator b) = default;
        friend auto operator<=>(Iterator a, Iterator b) = default;

      private:
        const PackedView* at_ = nullptr;
    };

    ViewArray() = default;
    // Takes over memory from malloc that holds size views and room for capacity.
    ViewArray(void* memory, std::size_t size, std::size_t capacity);
    ~ViewArray();
    ViewArray(const ViewArray& other);
    ViewArray& operator=(const ViewArray& other);
    ViewArray(ViewArray&& other) noexcept;
    ViewArray& operator=(ViewArray&& other) noexcept;

    std::size_t Size() const { return size_; }
    std::size_t size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    bool empty() const { return size_ == 0; }
    std::string_view operator[](std::size_t i) const { return data_[i].View(); }
    PackedView Raw(std::size_t i) const { return data_[i]; }
    Iterator begin() const { return Iterator(data_); }
    Iterator end() const { return Iterator(data_ + size_); }
    PackedView* Data() { return data_; }

    void Insert(std::size_t at, PackedView view);
    // Room for capacity views; throws std::bad_alloc when there is none.
    void Reserve(std::size_t capacity);
    // Keeps the first size views and gives the rest of the block back.
    void Truncate(std::size_t size);
    // The count of views in use, after writing them straight into Data().
    void SetSize(std::size_t size) { size_ = size; }

    // The block of long texts' records the views name, held here until someone takes it.
    void KeepLongTexts(std::shared_ptr<const void> block) { longTexts_ = std::move(block); }
    std::shared_ptr<const void> TakeLongTexts() { return std::move(longTexts_); }

  private:
    PackedView* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::shared_ptr<const void> longTexts_;
};

}  // namespace pcmd
