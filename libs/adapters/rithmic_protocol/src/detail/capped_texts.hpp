// A repeated text field read in place: the first Limit + 1 views are kept and
// every occurrence is counted, so that a limit check sees "more than Limit"
// without the decoder allocating for an arbitrarily long list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace torvelane::rithmic_protocol::detail {

template <std::size_t Limit>
class CappedTexts {
 public:
  void push(std::string_view text) {
    if (count_ < items_.size())
      items_[count_] = text;
    ++count_;
  }
  std::size_t count() const { return count_; }
  // All entries when within the limit, else the first Limit + 1.
  std::span<const std::string_view> kept() const { return {items_.data(), std::min(count_, items_.size())}; }

 private:
  std::array<std::string_view, Limit + 1> items_{};
  std::size_t count_ = 0;
};

}  // namespace torvelane::rithmic_protocol::detail
