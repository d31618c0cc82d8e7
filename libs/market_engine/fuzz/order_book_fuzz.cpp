// Drives an order book and a recent event window with depth pictures, level
// changes, trades and session losses decoded from the input, and checks the
// invariants that every caller relies on after each step: a live book is
// uncrossed and within capacity, a book that is not live is empty, snapshots
// are best first, and the window's sums match its entries. Also checks that
// the blank rule and trimming agree on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "market_engine/order_book.hpp"
#include "market_engine/recent_event_window.hpp"
#include "market_engine/text_rules.hpp"

namespace {

using namespace torvelane::market_engine;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

void require(bool condition) {
  if (!condition)
    std::abort();
}

EventMetadata metadata(Input& in, std::uint64_t& sequence) {
  EventMetadata m;
  m.provider_id = "rithmic";
  m.instrument_id = (in.byte() & 15) == 0 ? "NQZ6" : "ESZ6";
  m.entitlement_id = "rithmic-cme";
  const std::uint8_t step = in.byte();
  // Mostly the next sequence, sometimes a gap, a repeat or a step back.
  sequence = step < 200 ? sequence + 1 : sequence + (step & 7) - 3;
  m.source_sequence = sequence;
  m.revision = 1 + (in.byte() >> 6);
  m.received_unix_nanos = 1'000'000'000'000 + static_cast<std::int64_t>(sequence) * 1'000'000'000;
  return m;
}

std::int64_t price(Input& in) {
  return static_cast<std::int64_t>(in.byte() % 40) - 2;
}

void check_book(const OrderBook& book) {
  const OrderBookSnapshot snapshot = book.to_snapshot();
  require(book.synchronized() == (book.state() == OrderBookState::Live));
  if (!book.synchronized()) {
    require(snapshot.bids.empty() && snapshot.asks.empty());
    return;
  }
  require(snapshot.bids.size() <= book.capacity() && snapshot.asks.size() <= book.capacity());
  for (std::size_t i = 1; i < snapshot.bids.size(); ++i)
    require(snapshot.bids[i - 1].price > snapshot.bids[i].price);
  for (std::size_t i = 1; i < snapshot.asks.size(); ++i)
    require(snapshot.asks[i - 1].price < snapshot.asks[i].price);
  if (!snapshot.bids.empty() && !snapshot.asks.empty())
    require(snapshot.bids.front().price < snapshot.asks.front().price);
  for (const DepthLevel& level : snapshot.bids)
    require(level.price > 0 && level.quantity > 0);
}

void check_window(const RecentEventWindow& window) {
  require(window.size() <= RecentEventWindow::MAX_ENTRIES);
  TradeVolumeByPrice sums;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const RecentEventWindow::Entry& entry = window.entry(i);
    require(entry.time >= window.clock() - RecentEventWindow::SPAN_NANOS);
    TradeVolume& volume = sums[entry.price];
    (entry.side == AggressorSide::Buy ? volume.bought : volume.sold) += entry.quantity;
  }
  // Quantities here are small, so no sum saturates and the totals are exact.
  require(sums == window.volume_by_price());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  require(is_blank(text) == trim_unicode_white_space(text).empty());

  Input in(data, size);
  OrderBook book(1 + (in.byte() & 7));
  RecentEventWindow window;
  const WindowInstrument instrument{"rithmic", "ESZ6", "rithmic-cme"};
  std::uint64_t sequence = 0;
  while (!in.empty()) {
    const std::uint8_t op = in.byte() & 3;
    if (op == 0) {
      DepthUpdate picture{metadata(in, sequence), {}, {}};
      const std::uint8_t counts = in.byte();
      for (int i = 0; i < (counts & 15); ++i)
        picture.bids.push_back(DepthLevel{std::nullopt, price(in), 1 + (in.byte() & 3)});
      for (int i = 0; i < (counts >> 4); ++i)
        picture.asks.push_back(DepthLevel{std::nullopt, price(in), 1 + (in.byte() & 3)});
      (void)book.apply_snapshot(picture);
    } else if (op == 1) {
      const std::uint8_t side = in.byte();
      DepthLevelUpdate update{
          metadata(in, sequence),
          DepthLevel{std::nullopt, price(in), static_cast<std::int64_t>(in.byte() % 5) - 1},
          (side & 1) == 0 ? BookSide::Bid : BookSide::Ask};
      const std::uint64_t before = book.generation();
      const auto outcome = book.apply_depth_update(update);
      if (outcome && outcome->ignored())
        require(book.generation() == before);
    } else if (op == 2) {
      const std::uint8_t side = in.byte();
      CanonicalTrade trade{metadata(in, sequence), "t", price(in), in.byte() & 3, std::nullopt};
      if (side < 170)
        trade.aggressor = (side & 1) == 0 ? AggressorSide::Buy : AggressorSide::Sell;
      (void)window.record_market_event(instrument, trade);
    } else {
      const std::uint8_t what = in.byte();
      if ((what & 1) != 0) {
        (void)book.reset_after_session_loss();
        (void)window.clear_trades();
      } else {
        (void)window.prune(1'000'000'000'000 + static_cast<std::int64_t>(what) * 10'000'000'000);
      }
    }
    check_book(book);
    check_window(window);
  }
  return 0;
}
