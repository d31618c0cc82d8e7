#include "market_engine/trade_id.hpp"

#include <cstring>
#include <utility>

namespace torvelane::market_engine {

void TradeId::assign(std::string_view text) {
  if (text.size() <= INLINE_BYTES) {
    // The text may be this id's own (an id assigned a view of itself).
    std::memmove(inline_.data(), text.data(), text.size());
    size_ = text.size();
    heap_.reset();
    return;
  }
  auto bytes = std::make_unique_for_overwrite<char[]>(text.size());
  std::memcpy(bytes.get(), text.data(), text.size());
  heap_ = std::move(bytes);
  size_ = text.size();
}

void TradeId::take(TradeId& other) noexcept {
  if (other.size_ <= INLINE_BYTES) {
    std::memcpy(inline_.data(), other.inline_.data(), other.size_);
    heap_.reset();
  } else {
    heap_ = std::move(other.heap_);
  }
  size_ = other.size_;
  other.size_ = 0;
  other.heap_.reset();
}

}  // namespace torvelane::market_engine
