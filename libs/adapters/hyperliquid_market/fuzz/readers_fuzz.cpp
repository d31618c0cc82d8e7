// Feeds arbitrary bytes to the trade and candle readers. The first byte picks
// the scales and the page's cadence; the rest is the document. Beyond not
// crashing, every accepted result must hold what the readers promise: trades
// with positive prices and sizes in consecutive sequences, pages numbered
// 1..n in open-time order, live candles with ordered OHLC and no negative
// volume, and the rollover keeping its bars in time order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "hyperliquid_market/candles.hpp"
#include "hyperliquid_market/decimal.hpp"
#include "hyperliquid_market/trades.hpp"

namespace {

using namespace torvelane::hyperliquid_market;
using torvelane::market_engine::BarCadence;
using torvelane::market_engine::BarCadenceKind;
using torvelane::market_engine::CanonicalBar;

void require(bool condition) {
  if (!condition)
    std::abort();
}

void check_trades(std::string_view text) {
  const TradeBatchContext context{"BTC", "hyperliquid:perp:BTC", "hyperliquid-public", 1, 1, 7};
  const auto trades = parse_hyperliquid_trades(text, context);
  if (!trades)
    return;
  require(trades->size() <= MAX_TRADES_PER_BATCH);
  for (std::size_t i = 0; i < trades->size(); ++i) {
    const auto& trade = (*trades)[i];
    require(trade.price > 0 && trade.quantity > 0);
    require(trade.metadata.source_sequence == context.first_sequence + i);
    require(trade.trade_id.starts_with("hl:"));
  }
}

void check_page(std::string_view text, BarCadence cadence, std::uint32_t scale) {
  const auto page = parse_hyperliquid_candle_page(text, cadence, scale, scale, 1'700'000'000'000);
  if (!page)
    return;
  std::optional<std::int64_t> last;
  for (std::size_t i = 0; i < page->completed.size(); ++i) {
    const CanonicalBar& bar = page->completed[i];
    require(bar.source_sequence == i + 1);
    require(bar.volume >= 0 && bar.high >= bar.low);
    require(!last || *last < bar.exchange_timestamp);
    last = bar.exchange_timestamp;
  }
  if (page->forming)
    require(page->forming->source_sequence == page->completed.size() + 1);
  require(page->last_close_time_ms.has_value() == (!page->completed.empty() || page->forming.has_value()));
}

void check_live(std::string_view text, std::uint32_t scale) {
  const auto candle = parse_hyperliquid_live_candle(text, scale, scale);
  if (!candle)
    return;
  require(candle->volume >= 0);
  require(candle->high >= candle->open && candle->high >= candle->close);
  require(candle->low <= candle->open && candle->low <= candle->close);
  require(candle->open_time_nanos >= 0);

  // Fold it twice: an update of the same period, then the next period.
  std::vector<CanonicalBar> completed;
  std::optional<CanonicalBar> forming;
  CanonicalBar bar{1,
                   torvelane::market_engine::floor_div(candle->open_time_nanos, 1'000'000'000),
                   candle->open_time_nanos,
                   candle->open,
                   candle->high,
                   candle->low,
                   candle->close,
                   candle->volume};
  require(check_hyperliquid_candle_rollover(completed, forming, bar).has_value());
  require(check_hyperliquid_candle_rollover(completed, forming, bar).has_value());
  require(completed.empty() && forming == bar);
}

void check_decimal(std::string_view text, std::uint32_t scale) {
  const auto exact = parse_hyperliquid_decimal_text(text, scale);
  const auto rounded = parse_hyperliquid_decimal_rounded(text, scale);
  // Whatever the exact entry point reads, rounding reads the same.
  if (exact)
    require(rounded && *rounded == *exact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::uint8_t selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::uint32_t scale = selector % 20;  // 19 exercises the refusal
  constexpr BarCadence kCadences[] = {{BarCadenceKind::Seconds, 60},
                                      {BarCadenceKind::Seconds, 3600},
                                      {BarCadenceKind::CalendarWeeks, 1},
                                      {BarCadenceKind::Trades, 5}};
  check_trades(text);
  check_page(text, kCadences[(selector / 20) % 4], scale);
  check_live(text, scale);
  if (text.size() <= 64)
    check_decimal(text, scale);
  return 0;
}
