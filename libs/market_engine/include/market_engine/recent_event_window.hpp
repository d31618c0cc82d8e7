// RecentEventWindow: the trades of one instrument over the last eight minutes,
// summed by price and aggressor side for the order-book event. Trades enter in
// sequence order within one data revision; entries leave oldest first when they
// fall 480 s behind the window's clock or exceed 65,536. The sums are kept
// incrementally, so an event costs time in proportion to what it expires.
// Owned by one thread (the coordinator); memory grows with the busiest span
// seen and is reused afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "market_engine/market_event.hpp"
#include "market_engine/order_book_snapshot.hpp"

namespace torvelane::market_engine {

// The instrument whose trades a window accepts, compared byte for byte.
struct WindowInstrument {
  std::string_view provider_id;
  std::string_view instrument_id;
  std::string_view entitlement_id;
};

class RecentEventWindow {
 public:
  static constexpr std::size_t MAX_ENTRIES = 65'536;
  static constexpr std::int64_t SPAN_NANOS = 480'000'000'000;

  struct Entry {
    std::int64_t time = 0;
    std::int64_t price = 0;
    std::int64_t quantity = 0;
    AggressorSide side = AggressorSide::Buy;
  };

  // Accepts one trade of `instrument`; true when the window changed. A trade
  // that is malformed, of another instrument, of an older revision or not
  // after the last accepted sequence changes nothing and returns false. A
  // trade without aggressor side advances the sequence and the clock and adds
  // nothing.
  bool record_market_event(const WindowInstrument& instrument, const CanonicalTrade& trade);

  // Advances the clock to `time` and drops what aged out or exceeds the limit;
  // true when an entry was dropped. The window does not age by itself: every
  // event of the instrument calls this with its time.
  bool prune(std::int64_t time) noexcept;

  // Starts over for a new data revision.
  void reset(std::uint64_t revision) noexcept;

  // Drops the entries and their sums and keeps revision, sequence and clock
  // (the provider session was lost). True when anything was dropped.
  bool clear_trades() noexcept;

  std::uint64_t revision() const noexcept { return revision_; }
  std::uint64_t last_sequence() const noexcept { return last_sequence_; }
  std::int64_t clock() const noexcept { return clock_; }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  // Oldest first; `index` below size().
  const Entry& entry(std::size_t index) const noexcept { return ring_[(head_ + index) & (ring_.size() - 1)]; }
  // Present only while one of a price's sums is positive.
  const TradeVolumeByPrice& volume_by_price() const noexcept { return volume_by_price_; }

 private:
  void drop_oldest() noexcept;
  void append(const Entry& entry);

  std::uint64_t revision_ = 0;
  std::uint64_t last_sequence_ = 0;
  std::int64_t clock_ = 0;
  // A ring whose size is a power of two up to MAX_ENTRIES, grown on demand.
  std::vector<Entry> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  TradeVolumeByPrice volume_by_price_;
};

}  // namespace torvelane::market_engine
