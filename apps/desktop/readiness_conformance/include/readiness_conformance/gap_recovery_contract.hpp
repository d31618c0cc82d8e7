// The gap recovery contract: fixed scenarios that prove, without a provider
// or network, that a chart's replay client and an order book with its ladder
// recover from gaps and refuse stale data. The contract returns its ten case
// results only when all ten hold; otherwise it fails. The consumers it drives
// are ContractSubjects, the terminal's own unless a caller passes others.
// Runs on its caller's thread; touches no file, thread or mailbox.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/json/write.hpp"
#include "foundation/result.hpp"
#include "market_engine/order_book.hpp"
#include "readiness_conformance/fixture_market.hpp"
#include "terminal_ui/order_book_ladder.hpp"

namespace torvelane::readiness_conformance {

// The bar limits of the chart and history scenarios' replay clients.
inline constexpr std::uint64_t CHART_SCENARIO_BARS = 32;
inline constexpr std::uint64_t HISTORY_SCENARIO_BARS = 8;

struct ConformanceCases {
  bool chart_ordering_fault_rejected = false;
  bool history_gap_requires_snapshot = false;
  bool history_covering_snapshot_recovers = false;
  bool depth_gap_clears_book = false;
  bool depth_covering_snapshot_recovers = false;
  bool stale_chart_snapshot_rejected_without_mutation = false;
  bool stale_history_snapshot_rejected = false;
  bool newer_history_snapshot_recovers = false;
  bool retired_order_book_selection_ignored_without_mutation = false;
  bool current_order_book_selection_recovers = false;

  bool all() const noexcept;
  // Writes the `gap_recovery` member of the report object being built.
  void to_json(foundation::json::Writer& writer) const;

  friend bool operator==(const ConformanceCases&, const ConformanceCases&) = default;
};

// The order book as the contract drives it.
class DepthBook {
 public:
  virtual ~DepthBook() = default;
  virtual market_engine::OrderBookResult apply_snapshot(const market_engine::DepthUpdate& snapshot) = 0;
  virtual market_engine::OrderBookResult apply_depth_update(
      const market_engine::DepthLevelUpdate& update) = 0;
  virtual market_engine::OrderBookSnapshot to_snapshot() const = 0;
};

class MarketOrderBook final : public DepthBook {
 public:
  MarketOrderBook();
  market_engine::OrderBookResult apply_snapshot(const market_engine::DepthUpdate& snapshot) override;
  market_engine::OrderBookResult apply_depth_update(const market_engine::DepthLevelUpdate& update) override;
  market_engine::OrderBookSnapshot to_snapshot() const override;

 private:
  market_engine::OrderBook book_;
};

struct ContractSubjects {
  // A fresh client retaining at most the given number of bars.
  std::function<std::unique_ptr<ReplayClient>(std::uint64_t bar_limit)> replay_client;
  // A fresh, empty book.
  std::function<std::unique_ptr<DepthBook>()> order_book;
  std::function<std::optional<terminal_ui::OrderBookLadder>(const terminal_ui::OrderBookLadderRequest&,
                                                            const market_engine::OrderBookSnapshot&)>
      ladder;
};

// The chart's replay consumer, the market engine's book and the ladder builder.
ContractSubjects terminal_contract_subjects();

// Whether two retained generations are equal field by field, bars included
// (both absent counts as equal).
bool chart_bars_snapshot_eq(const std::optional<chart_integration::ReplayWindow>& a,
                            const std::optional<chart_integration::ReplayWindow>& b);

foundation::Result<ConformanceCases, std::string> run_gap_recovery_contract(const ContractSubjects& subjects);
foundation::Result<ConformanceCases, std::string> run_gap_recovery_contract();

}  // namespace torvelane::readiness_conformance
