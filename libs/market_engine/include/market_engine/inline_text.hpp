// InlineText: an owned text that lives inside its record up to INLINE_BYTES
// and on the heap past them, for the texts every event carries (a trade's id,
// its instrument's catalogue id), so that an event on the market road costs no
// heap allocation for them. A value type: copies are deep, a moved-from text
// is empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace torvelane::market_engine {

template <std::size_t InlineBytes>
class InlineText {
 public:
  static constexpr std::size_t INLINE_BYTES = InlineBytes;

  InlineText() noexcept = default;
  InlineText(std::string_view text) { assign(text); }
  InlineText(const char* text) { assign(text); }
  InlineText(const std::string& text) { assign(text); }
  InlineText(const InlineText& other) { assign(other.view()); }
  InlineText(InlineText&& other) noexcept { take(other); }
  ~InlineText() = default;

  InlineText& operator=(const InlineText& other) {
    if (this != &other)
      assign(other.view());
    return *this;
  }
  InlineText& operator=(InlineText&& other) noexcept {
    if (this != &other)
      take(other);
    return *this;
  }
  InlineText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  InlineText& operator=(const char* text) {
    assign(text);
    return *this;
  }
  InlineText& operator=(const std::string& text) {
    assign(text);
    return *this;
  }

  void assign(std::string_view text) {
    if (text.size() <= INLINE_BYTES) {
      // The text may be this one's own (a text assigned a view of itself).
      std::memmove(inline_.data(), text.data(), text.size());
      size_ = text.size();
      heap_.reset();
      return;
    }
    assign_on_heap(text);
  }

  std::string_view view() const noexcept { return {data(), size_}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return size_ <= INLINE_BYTES ? inline_.data() : heap_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }

  friend bool operator==(const InlineText& a, const InlineText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const InlineText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const InlineText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const InlineText& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }

 private:
  // Out of line: the rare long text stays off the callers' inline path.
  [[gnu::noinline]] void assign_on_heap(std::string_view text) {
    auto bytes = std::make_unique_for_overwrite<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    heap_ = std::move(bytes);
    size_ = text.size();
  }

  void take(InlineText& other) noexcept {
    if (other.size_ <= INLINE_BYTES) {
      // The whole buffer, a copy of fixed size the compiler does in a few
      // moves, where the text's own length would take a call.
      inline_ = other.inline_;
      heap_.reset();
    } else {
      heap_ = std::move(other.heap_);
    }
    size_ = other.size_;
    other.size_ = 0;
    other.heap_.reset();
  }

  std::size_t size_ = 0;
  std::unique_ptr<char[]> heap_;
  std::array<char, INLINE_BYTES> inline_{};
};

}  // namespace torvelane::market_engine
