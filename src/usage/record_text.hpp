#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tallyfern::usage {

// A text of a log record, such as an id or a model name: up to 31 bytes inside the record, a
// longer one on the heap. It reads, compares and orders as its string_view does. A record that
// holds a few such texts is decoded without an allocation for each.
class RecordText {
  public:
    static constexpr std::size_t kInline = 31;

    RecordText() noexcept = default;
    RecordText(std::string_view text) { assign(text); }
    // Anything that reads as a string_view (a literal, a std::string).
    template <class T>
    requires(std::is_convertible_v<const T&, std::string_view> &&
             !std::is_same_v<std::remove_cvref_t<T>, RecordText> &&
             !std::is_same_v<std::remove_cvref_t<T>, std::string_view>) RecordText(const T& text) {
        assign(std::string_view(text));
    }
    RecordText(const RecordText& other) { assign(other.view()); }
    RecordText(RecordText&& other) noexcept { take(other); }
    RecordText& operator=(const RecordText& other) {
        if (this != &other) {
            RecordText copy(other);
            release();
            take(copy);
        }
        return *this;
    }
    RecordText& operator=(RecordText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~RecordText() { release(); }

    std::string_view view() const noexcept {
        if (size_ != kOnHeap) {
            return {bytes_, size_};
        }
        const Heap h = heap();
        return {h.data, h.size};
    }
    operator std::string_view() const noexcept { return view(); }
    explicit operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size_ == 0; }

    friend bool operator==(const RecordText& a, const RecordText& b) noexcept {
        return a.view() == b.view();
    }
    template <class T>
    requires(std::is_convertible_v<const T&, std::string_view> &&
             !std::is_same_v<std::remove_cvref_t<T>, RecordText>) friend bool
    operator==(const RecordText& a, const T& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const RecordText& a, const RecordText& b) noexcept {
        return a.view() <=> b.view();
    }
    template <class T>
    requires(std::is_convertible_v<const T&, std::string_view> &&
             !std::is_same_v<std::remove_cvref_t<T>, RecordText>) friend std::strong_ordering
    operator<=>(const RecordText& a, const T& b) noexcept {
        return a.view() <=> std::string_view(b);
    }

  private:
    // The size byte of a text on the heap, whose pointer and size then fill the first bytes.
    static constexpr std::uint8_t kOnHeap = 0xFF;
    struct Heap {
        char* data;
        std::size_t size;
    };
    static_assert(sizeof(Heap) <= kInline);

    Heap heap() const noexcept {
        Heap h;
        std::memcpy(&h, bytes_, sizeof h);
        return h;
    }
    void assign(std::string_view text) {
        if (text.size() <= kInline) {
            if (!text.empty()) {
                std::memcpy(bytes_, text.data(), text.size());
            }
            size_ = static_cast<std::uint8_t>(text.size());
            return;
        }
        const Heap h{new char[text.size()], text.size()};
        std::memcpy(h.data, text.data(), text.size());
        std::memcpy(bytes_, &h, sizeof h);
        size_ = kOnHeap;
    }
    // Moves the bytes of `other` here (this holds nothing) and leaves it empty.
    void take(RecordText& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        size_ = other.size_;
        other.size_ = 0;
    }
    void release() noexcept {
        if (size_ == kOnHeap) {
            delete[] heap().data;
        }
        size_ = 0;
    }

    char bytes_[kInline]{};
    std::uint8_t size_ = 0;  // kOnHeap when the text is on the heap
};
static_assert(sizeof(RecordText) == 32);

}  // namespace tallyfern::usage
