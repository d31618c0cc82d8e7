// Feeds a run of frames, each a 16-bit little-endian length and the frame's
// bytes, through the market-data decoder into a market state with two
// order-book subscriptions, as the session worker would, until a message
// fails the session. After every message the books must keep their
// invariants: every order counted in exactly one level, levels only while
// they hold orders, the buffer and the pending aggregated book within their
// limits, and every published event within the depth limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

#include "rithmic_protocol/market_data.hpp"
#include "rithmic_protocol/market_state.hpp"

namespace {

using namespace torvelane::rithmic_protocol;
namespace me = torvelane::market_engine;

void require(bool condition) {
  if (!condition)
    std::abort();
}

RithmicInstrumentEntry subscription(const char* id, const char* symbol, std::uint8_t price_scale) {
  RithmicInstrumentEntry e;
  e.instrument = {25, id, symbol, symbol, "CME", price_scale, 0};
  e.entitlement_id = "cme-realtime";
  e.last_trades = e.best_bid_offer = e.order_book = true;
  return e;
}

// A failed replay may leave batches queued on a live book; the session ends
// with the failure, so that holds only after a message that did not fail.
void check_state(const RithmicMarketState& state, bool failed) {
  for (const auto& [id, book] : state.order_books) {
    require(book_invariants_hold(book));
    require(book.orders.size() <= MAX_BOOK_ORDERS && book.snapshot_orders.size() <= MAX_BOOK_ORDERS);
    std::uint64_t buffered = 0;
    for (const RithmicDepthByOrder& message : book.buffered)
      buffered += message.entries.size();
    require(buffered == book.buffered_records && buffered <= MAX_BOOK_ORDERS);
    require(failed || !book.live || book.buffered.empty());
  }
  for (const auto& [id, book] : state.aggregated_books) {
    require(book.pending_bids || book.pending_asks.empty());
    if (book.pending_bids) {
      require(book.pending_bids->size() <= book.max_levels_per_side);
      require(book.pending_asks.size() <= book.max_levels_per_side);
      require(book.parts_received >= 1 && book.parts_received <= book.max_parts);
    }
  }
}

void check_event(const me::MarketEvent& event) {
  require(me::validate_market_event(event, MARKET_EVENT_DEPTH_LIMIT).has_value());
  if (const auto* depth = std::get_if<me::DepthUpdate>(&event))
    require(depth->bids.size() <= MAX_PUBLISHED_LEVELS && depth->asks.size() <= MAX_PUBLISHED_LEVELS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RithmicMarketState state =
      new_market_state(std::vector{subscription("es", "ESZ6", 2), subscription("nq", "NQZ6", 2)}, 1);
  std::span<const std::uint8_t> rest(data, size);
  std::uint64_t ordinal = 0;
  while (rest.size() >= 2) {
    const std::size_t length = rest[0] | (std::size_t{rest[1]} << 8);
    rest = rest.subspan(2);
    const std::span<const std::uint8_t> frame = rest.first(std::min(length, rest.size()));
    rest = rest.subspan(frame.size());

    auto decoded = decode_market_data(frame);
    if (!decoded || !decoded.value())
      continue;
    const MarketApplyOutcome outcome = apply_market_message(state, std::move(*decoded.value()), ++ordinal, 1);
    check_state(state, std::holds_alternative<MarketFailure>(outcome));
    if (const auto* event = std::get_if<me::MarketEvent>(&outcome))
      check_event(*event);
    if (std::holds_alternative<MarketFailure>(outcome))
      break;
  }
  return 0;
}
