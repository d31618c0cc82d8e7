// PresentationMessage, one thing the market worker has to tell a chart pane,
// as it travels through the pane's PresentationMailbox to the UI thread. The
// kind decides the mailbox's push policy: chart feeds and order books are
// data (dropped while the pane is hidden), diagnostics coalesce, everything
// else is status and keeps a few slots of headroom past a full queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "chart_integration/publication.hpp"
#include "chart_integration/replay_consumer.hpp"
#include "market_engine/feed_diagnostics.hpp"
#include "market_runtime/price_alert.hpp"
#include "market_runtime/provider_messages.hpp"
#include "market_runtime/pushed_market_event.hpp"
#include "market_worker/delivery_receipts.hpp"
#include "terminal_ui/order_book_ladder.hpp"

namespace torvelane::market_worker {

// The tags other code uses to name a message kind; the chart feed takes one
// tag for each of its three update kinds.
enum class PresentationKind : std::uint8_t {
  ChartSnapshot = 0,
  ChartDelta = 1,
  ChartTail = 2,
  Diagnostics = 3,
  RecoveryOutcome = 4,
  Status = 5,
  SessionPhase = 6,
  CatalogueOutcome = 7,
  OrderBook = 8,
  PriceAlertTriggered = 9,
  AlertRejection = 10,
  SelectionApplied = 11,
  Viewport = 12,
};

enum class PresentationClass : std::uint8_t { Data, Coalescing, Status };

inline constexpr std::string_view RITHMIC_CONSUMER_LABEL = "desktop_runtime_rithmic_bars";
inline constexpr std::string_view RITHMIC_DISPLAY_NAME = "Rithmic market runtime";
inline constexpr std::string_view HYPERLIQUID_CONSUMER_LABEL = "desktop_runtime_hyperliquid_bars";
inline constexpr std::string_view HYPERLIQUID_DISPLAY_NAME = "Hyperliquid market runtime";

// The runtime labels a chart feed of this provider key carries.
struct RuntimeLabels {
  std::string_view consumer_label;
  std::string_view display_name;
};
RuntimeLabels runtime_labels(std::string_view provider_key) noexcept;

struct ChartFeedMessage {
  chart_integration::ChartMarketUpdate update;
  std::string_view consumer_label;
  std::string_view display_name;
  std::uint64_t publication_generation = 0;
  std::uint64_t retained_bar_count = 0;
  std::uint64_t first_sequence = 0;
  std::uint64_t last_sequence = 0;
  // The worker stamps none; a timing harness may.
  std::optional<DeliveryProbe> probe;
};

struct DiagnosticsMessage {
  std::unique_ptr<market_engine::FeedDiagnostics> diagnostics;
};

// The bars that answer a recovery, shared immutably by every reader.
struct RecoveryBars {
  std::uint64_t session_generation = 0;
  std::uint64_t publication_generation = 0;
  std::uint64_t first_sequence = 0;
  std::uint64_t last_sequence = 0;
  std::shared_ptr<const std::vector<chart_integration::ReplayBar>> bars;
  std::uint64_t bar_count = 0;
};

struct RecoverySnapshot {
  chart_integration::ChartPublication publication;
  std::string_view consumer_label;
  std::string_view display_name;
  RecoveryBars bars;
};

struct RecoveryOutcomeMessage {
  std::uint64_t request = 0;
  // The error text, or the snapshot that answers the recovery.
  std::variant<std::string, RecoverySnapshot> outcome;
};

struct StatusMessage {
  std::string text;
  // 0 progress, 1 history/live hand-off current, 3 retryable failure, 4 error.
  std::uint8_t tone = 0;
};

struct SessionPhaseMessage {
  std::optional<std::uint64_t> leading;
  std::string text;
  std::uint8_t phase = 0;
  // The provider cannot be reached; `text` says why.
  bool connect_failed = false;
};

using CatalogueRecord =
    std::variant<market_runtime::InstrumentSearchResult, market_runtime::InstrumentSelectionAccepted,
                 market_runtime::InstrumentRequestRejected>;

struct CatalogueOutcomeMessage {
  CatalogueRecord record;
  // Derived from a rejection's reason code; 0 for the other records.
  std::uint8_t flag = 0;
};

struct OrderBookMessage {
  terminal_ui::OrderBookLadder ladder;
};

struct PriceAlertTriggeredMessage {
  market_runtime::FiredPriceAlert alert;
};

struct AlertRejectionMessage {
  std::string error;
};

struct SelectionAppliedMessage {
  std::uint64_t selection_generation = 0;
};

struct ViewportMessage {
  std::int64_t start_unix_nanos = 0;
  std::int64_t end_unix_nanos = 0;
};

using PresentationPayload =
    std::variant<ChartFeedMessage, DiagnosticsMessage, RecoveryOutcomeMessage, StatusMessage,
                 SessionPhaseMessage, CatalogueOutcomeMessage, OrderBookMessage, PriceAlertTriggeredMessage,
                 AlertRejectionMessage, SelectionAppliedMessage, ViewportMessage>;

struct PresentationMessage {
  PresentationPayload payload;

  PresentationKind kind() const noexcept;
  PresentationClass message_class() const noexcept;
};

}  // namespace torvelane::market_worker
