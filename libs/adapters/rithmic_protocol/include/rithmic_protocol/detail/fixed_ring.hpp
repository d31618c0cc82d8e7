// A first-in first-out buffer whose storage is allocated once, at its full
// capacity, and never grows. Not synchronised; the owner locks.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace torvelane::rithmic_protocol::detail {

template <typename T>
class FixedRing {
 public:
  explicit FixedRing(std::size_t capacity)
      : capacity_(capacity), slots_(std::make_unique<std::optional<T>[]>(capacity)) {}

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }

  // The caller checks `full()` first.
  void push(T&& value) {
    slots_[(head_ + size_) % capacity_].emplace(std::move(value));
    ++size_;
  }

  std::optional<T> pop() {
    if (size_ == 0)
      return std::nullopt;
    std::optional<T> value = std::move(slots_[head_]);
    slots_[head_].reset();
    head_ = (head_ + 1) % capacity_;
    --size_;
    return value;
  }

  void clear() {
    while (size_ > 0)
      (void)pop();
    head_ = 0;
  }

 private:
  std::size_t capacity_;
  std::unique_ptr<std::optional<T>[]> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace torvelane::rithmic_protocol::detail
