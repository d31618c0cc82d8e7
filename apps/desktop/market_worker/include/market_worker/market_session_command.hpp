// MarketSessionCommand: what a chart pane asks of the market worker, moved
// through the session's command channel (or kept in a latest-value cell for
// the kinds where only the newest request matters).
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "market_engine/instrument.hpp"
#include "market_runtime/instrument_requests.hpp"
#include "market_runtime/price_alert.hpp"

namespace torvelane::market_worker {

inline constexpr std::uint8_t NO_RECOVERY = 255;

struct RecoveryCommand {
  std::uint64_t request = 0;
  std::uint8_t reason = 0;
};

// The consumer slot of the request is filled in by the worker.
struct SymbolSearchCommand {
  market_runtime::InstrumentSearchRequest request;
};

// request_id carries the pane's selection generation and request_word the
// generation of the search whose results were shown; the consumer slot is the
// worker's to fill.
struct MarketSelectionCommand {
  market_runtime::InstrumentSelectionRequest request;
};

// A series to show in the pane: the instrument with its chart cadence code.
struct RithmicSelection {
  market_engine::ProviderInstrument instrument;
  std::uint64_t selection_generation = 0;
  std::uint8_t cadence_code = 0;
};

struct RithmicSelectionCommand {
  std::unique_ptr<RithmicSelection> selection;
};

struct ViewportCommand {
  std::int64_t start_unix_nanos = 0;
  std::int64_t end_unix_nanos = 0;
  std::uint64_t selection_generation = 0;
};

struct DepthVisibilityCommand {
  std::uint8_t visible = 0;
};

// 0 visible, 1 hidden, 2 closed.
struct VisibilityCommand {
  std::uint8_t visibility = 0;
};

struct AlertSnapshotCommand {
  std::vector<market_runtime::PriceAlert> alerts;
};

struct CloseCommand {};

using MarketSessionCommand = std::variant<RecoveryCommand, SymbolSearchCommand, MarketSelectionCommand,
                                          RithmicSelectionCommand, ViewportCommand, DepthVisibilityCommand,
                                          VisibilityCommand, AlertSnapshotCommand, CloseCommand>;

}  // namespace torvelane::market_worker
