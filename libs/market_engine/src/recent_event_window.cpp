#include "market_engine/recent_event_window.hpp"

#include <algorithm>

#include "market_engine/saturating.hpp"

namespace torvelane::market_engine {
namespace {

constexpr std::size_t kFirstRingSize = 64;

std::int64_t& side_sum(TradeVolume& volume, AggressorSide side) noexcept {
  return side == AggressorSide::Buy ? volume.bought : volume.sold;
}

}  // namespace

bool RecentEventWindow::record_market_event(const WindowInstrument& instrument, const CanonicalTrade& trade) {
  if (!validate_trade(trade))
    return false;
  const EventMetadata& metadata = trade.metadata;
  if (metadata.provider_id != instrument.provider_id || metadata.instrument_id != instrument.instrument_id ||
      metadata.entitlement_id != instrument.entitlement_id)
    return false;
  if (metadata.revision < revision_)
    return false;
  if (metadata.revision > revision_)
    reset(metadata.revision);
  if (metadata.source_sequence <= last_sequence_)
    return false;
  last_sequence_ = metadata.source_sequence;

  const std::int64_t time = std::max(clock_, metadata.received_unix_nanos);
  const bool pruned = prune(time);
  if (!trade.aggressor)
    return pruned;

  TradeVolume& volume = volume_by_price_[trade.price];
  std::int64_t& sum = side_sum(volume, *trade.aggressor);
  sum = saturating_add(sum, trade.quantity);
  // The entries are all within the span after the prune above, so the only
  // entry that can leave is the oldest, pushed out by the limit; it leaves
  // after the new quantity was added, as a prune after the append would do.
  if (count_ == MAX_ENTRIES)
    drop_oldest();
  append(Entry{time, trade.price, trade.quantity, *trade.aggressor});
  return true;
}

bool RecentEventWindow::prune(std::int64_t time) noexcept {
  clock_ = std::max(clock_, time);
  if (clock_ < 1)
    clock_ = 0;
  const std::int64_t oldest_kept = clock_ - SPAN_NANOS;
  bool dropped = false;
  while (count_ > 0 && (count_ > MAX_ENTRIES || entry(0).time < oldest_kept)) {
    drop_oldest();
    dropped = true;
  }
  return dropped;
}

void RecentEventWindow::reset(std::uint64_t revision) noexcept {
  clear_trades();
  revision_ = revision;
  last_sequence_ = 0;
  clock_ = 0;
}

bool RecentEventWindow::clear_trades() noexcept {
  const bool held = count_ > 0 || !volume_by_price_.empty();
  head_ = 0;
  count_ = 0;
  volume_by_price_.clear();
  return held;
}

void RecentEventWindow::drop_oldest() noexcept {
  const Entry& oldest = entry(0);
  // A price can already be gone when saturated sums reached zero early.
  if (const auto at = volume_by_price_.find(oldest.price); at != volume_by_price_.end()) {
    std::int64_t& sum = side_sum(at->second, oldest.side);
    sum = saturating_sub(sum, oldest.quantity);
    if (at->second.bought <= 0 && at->second.sold <= 0)
      volume_by_price_.erase(at);
  }
  head_ = (head_ + 1) & (ring_.size() - 1);
  --count_;
}

void RecentEventWindow::append(const Entry& entry) {
  if (count_ == ring_.size()) {
    // Grow by doubling, unrolling the ring so the oldest entry lands at 0.
    std::vector<Entry> grown(ring_.empty() ? kFirstRingSize : ring_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i)
      grown[i] = this->entry(i);
    ring_ = std::move(grown);
    head_ = 0;
  }
  ring_[(head_ + count_) & (ring_.size() - 1)] = entry;
  ++count_;
}

}  // namespace torvelane::market_engine
