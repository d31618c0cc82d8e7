// A string that keeps short texts inside itself: what an element id's name
// is, so that the ids a frame builds (and the copies the window keeps of
// them from frame to frame) cost the heap nothing. Texts longer than
// INLINE_CAPACITY bytes go to the heap as a std::string's would. A value;
// reads as a std::string_view.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace torvelane::ui {

class SmallString {
 public:
  // The longest element names and their parts ("workspace_split_12_7_8_handle",
  // "workspace_tab_close_button/loader") fit.
  static constexpr std::size_t INLINE_CAPACITY = 47;

  SmallString() = default;
  SmallString(std::string_view text) { assign(text); }
  SmallString(const char* text) : SmallString(std::string_view(text)) {}
  SmallString(const std::string& text) : SmallString(std::string_view(text)) {}
  SmallString(const SmallString& other) { assign(other.view()); }
  SmallString(SmallString&& other) noexcept
      : size_(other.size_), capacity_(other.capacity_), heap_(std::move(other.heap_)) {
    if (!heap_)
      std::memcpy(inline_, other.inline_, size_ + 1);
    other.clear_storage();
  }
  SmallString& operator=(const SmallString& other) {
    if (this != &other)
      assign(other.view());
    return *this;
  }
  SmallString& operator=(SmallString&& other) noexcept {
    if (this != &other) {
      size_ = other.size_;
      capacity_ = other.capacity_;
      heap_ = std::move(other.heap_);
      if (!heap_)
        std::memcpy(inline_, other.inline_, size_ + 1);
      other.clear_storage();
    }
    return *this;
  }
  ~SmallString() = default;

  // Keeps the storage it has where the text fits in it.
  void assign(std::string_view text) {
    reserve(text.size());
    // The text may be a part of this string.
    std::memmove(data(), text.data(), text.size());
    size_ = text.size();
    data()[size_] = '\0';
  }
  SmallString& append(std::string_view text) {
    if (size_ + text.size() > capacity_) {
      // The text may be a part of this string: kept until copied.
      std::unique_ptr<char[]> grown =
          std::make_unique_for_overwrite<char[]>(grown_capacity(size_ + text.size()) + 1);
      std::memcpy(grown.get(), data(), size_);
      std::memcpy(grown.get() + size_, text.data(), text.size());
      capacity_ = grown_capacity(size_ + text.size());
      heap_ = std::move(grown);
    } else {
      std::memmove(data() + size_, text.data(), text.size());
    }
    size_ += text.size();
    data()[size_] = '\0';
    return *this;
  }
  SmallString& operator+=(std::string_view text) { return append(text); }

  const char* data() const { return heap_ ? heap_.get() : inline_; }
  const char* c_str() const { return data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }

  friend bool operator==(const SmallString& a, const SmallString& b) { return a.view() == b.view(); }
  friend bool operator==(const SmallString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SmallString& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const SmallString& a, const std::string& b) {
    return a.view() == std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const SmallString& s) { return out << s.view(); }

 private:
  char* data() { return heap_ ? heap_.get() : inline_; }
  static std::size_t grown_capacity(std::size_t need) { return std::max(need, 2 * INLINE_CAPACITY); }
  void reserve(std::size_t need) {
    if (need <= capacity_)
      return;
    heap_ = std::make_unique_for_overwrite<char[]>(grown_capacity(need) + 1);
    capacity_ = grown_capacity(need);
  }
  void clear_storage() {
    size_ = 0;
    capacity_ = INLINE_CAPACITY;
    heap_.reset();
    inline_[0] = '\0';
  }

  std::size_t size_ = 0;
  std::size_t capacity_ = INLINE_CAPACITY;
  std::unique_ptr<char[]> heap_;
  char inline_[INLINE_CAPACITY + 1] = {};
};

}  // namespace torvelane::ui
