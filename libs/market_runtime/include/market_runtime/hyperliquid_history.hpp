// HyperliquidHistory: the Hyperliquid history provider. It checks that a
// request is a Hyperliquid one for an installed instrument with a consistent
// identity, turns it into a millisecond window, fetches one candle page from
// the info endpoint and returns the completed bars, the forming bar and the
// time from which live candles take over. Stateless and callable from any
// thread; the cancel flag is read before and after the fetch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hyperliquid_market/hyperliquid_site.hpp"
#include "hyperliquid_market/info_client.hpp"
#include "market_runtime/history.hpp"

namespace torvelane::market_runtime {

inline constexpr std::uint64_t HYPERLIQUID_HISTORY_BAR_BUDGET = 5000;

class HyperliquidHistory final : public HistoryProvider {
 public:
  // The wall clock in Unix nanoseconds; a clock reading before 1970 is refused.
  using WallClock = std::function<std::int64_t()>;

  explicit HyperliquidHistory(hyperliquid_market::HyperliquidInfoEndpoint endpoint, WallClock clock = {});
  HistoryFetchResult fetch_history(const HistoryRequest& request) const override;

 private:
  hyperliquid_market::HyperliquidInfoEndpoint endpoint_;
  WallClock clock_;
};

// The provider the program hosts, on the build's info endpoint or `site`'s.
std::unique_ptr<HistoryProvider> make_hyperliquid_history_provider();
std::unique_ptr<HistoryProvider> make_hyperliquid_history_provider(
    const hyperliquid_market::HyperliquidSite& site);

}  // namespace torvelane::market_runtime
