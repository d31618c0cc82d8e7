// TradeId: the owned text of a trade's identity. Texts up to INLINE_BYTES
// live inside the record, so that a provider's trade ids (R|Protocol's
// "rithmic-local-" with two 64-bit decimals, Hyperliquid's "hl:" with the coin,
// time and trade number) cost no heap allocation per trade; longer texts (the
// trade check refuses them past 256 bytes) are kept on the heap. A value type:
// copies are deep, a moved-from id is empty.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace torvelane::market_engine {

class TradeId {
 public:
  static constexpr std::size_t INLINE_BYTES = 55;

  TradeId() noexcept = default;
  TradeId(std::string_view text) { assign(text); }
  TradeId(const char* text) { assign(text); }
  TradeId(const std::string& text) { assign(text); }
  TradeId(const TradeId& other) { assign(other.view()); }
  TradeId(TradeId&& other) noexcept { take(other); }
  ~TradeId() = default;

  TradeId& operator=(const TradeId& other) {
    if (this != &other)
      assign(other.view());
    return *this;
  }
  TradeId& operator=(TradeId&& other) noexcept {
    if (this != &other)
      take(other);
    return *this;
  }
  TradeId& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  TradeId& operator=(const char* text) {
    assign(text);
    return *this;
  }
  TradeId& operator=(const std::string& text) {
    assign(text);
    return *this;
  }

  void assign(std::string_view text);

  std::string_view view() const noexcept { return {data(), size_}; }
  operator std::string_view() const noexcept { return view(); }
  const char* data() const noexcept { return size_ <= INLINE_BYTES ? inline_.data() : heap_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }

  friend bool operator==(const TradeId& a, const TradeId& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const TradeId& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const TradeId& a, const char* b) noexcept { return a.view() == std::string_view(b); }

 private:
  void take(TradeId& other) noexcept;

  std::size_t size_ = 0;
  std::unique_ptr<char[]> heap_;
  std::array<char, INLINE_BYTES> inline_{};
};

}  // namespace torvelane::market_engine
