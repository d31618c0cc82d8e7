// The trades the coordinator benchmarks feed, as the Rithmic runtime hands
// them over in session 1: prices walking over 16 ticks, sizes 1 to 5, sides
// taking turns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "market_runtime/provider_messages.hpp"

namespace torvelane::market_runtime::bench_trades {

inline ProviderEvent rithmic_trade(std::string_view instrument, std::uint64_t sequence,
                                   std::int64_t exchange_nanos) {
  market_engine::CanonicalTrade out;
  out.metadata.provider_id = "rithmic";
  out.metadata.instrument_id = std::string(instrument);
  out.metadata.entitlement_id = "rithmic-cme";
  out.metadata.source_sequence = sequence;
  out.metadata.revision = 1;
  out.metadata.exchange_unix_nanos = exchange_nanos;
  out.metadata.received_unix_nanos = exchange_nanos + 350'000;
  out.trade_id = std::to_string(48'000'000 + sequence);
  out.price = 602'525 + static_cast<std::int64_t>(sequence % 16) * 25;
  out.quantity = 1 + static_cast<std::int64_t>(sequence % 5);
  out.aggressor = sequence % 2 == 0 ? market_engine::AggressorSide::Buy : market_engine::AggressorSide::Sell;
  return RithmicLiveEvent{RithmicLiveEventKind::Trade, NO_FAILURE_CLASS, 1, std::move(out)};
}

}  // namespace torvelane::market_runtime::bench_trades
