// A chart pane's market session in its two halves: the MarketSessionHandle
// the pane keeps on the UI thread and the MarketSession the market worker
// serves. They share a command channel of 32, five latest-value cells (each
// with its own lock, held only to put or take one value), the pane's
// presentation mailbox and a one-message retirement channel. Every sender on
// the handle is non-blocking: a refused command is dropped or handed back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/channel.hpp"
#include "market_engine/instrument.hpp"
#include "market_runtime/queue_doorbell.hpp"
#include "market_worker/delivery_receipts.hpp"
#include "market_worker/market_session_command.hpp"
#include "market_worker/presentation_mailbox.hpp"

namespace torvelane::market_worker {

inline constexpr std::size_t SESSION_COMMAND_CAPACITY = 32;
inline constexpr std::size_t SESSION_CHANNEL_CAPACITY = 8;
inline constexpr std::uint8_t NO_PENDING_VISIBILITY = 255;
inline constexpr std::uint8_t NO_PENDING_DEPTH = 2;
inline constexpr foundation::Duration RETIREMENT_WAIT = std::chrono::seconds(2);

enum class SendResult : std::uint8_t { Sent, Full, Disconnected };

struct RetirementAck {};
using RetirementSender = foundation::Sender<RetirementAck>;
using RetirementReceiver = foundation::Receiver<RetirementAck>;

// No decimals told yet: a fired alert's prices show the instrument's scale.
inline constexpr std::uint32_t NO_SHOWN_PRICE_DECIMALS = 0xFFFFFFFFU;

// The latest-value cells shared by both halves.
struct SessionCells {
  // The decimals the pane's chart shows prices with, which the notification
  // of a fired alert writes its prices with.
  std::atomic<std::uint32_t> shown_price_decimals{NO_SHOWN_PRICE_DECIMALS};
  std::mutex visibility_mutex;
  std::uint8_t visibility = NO_PENDING_VISIBILITY;
  std::mutex depth_mutex;
  std::uint8_t depth_visible = NO_PENDING_DEPTH;
  std::mutex market_selection_mutex;
  std::optional<MarketSelectionCommand> market_selection;
  std::mutex rithmic_selection_mutex;
  std::unique_ptr<RithmicSelection> rithmic_selection;
  std::mutex alert_mutex;
  std::optional<std::vector<market_runtime::PriceAlert>> alert_snapshot;

  // The worker installs its doorbell when it takes the session, before it
  // first looks at the cells; the UI rings it after every put, so the
  // worker sleeps until a pane has something for it.
  void install_doorbell(market_runtime::SharedDoorbell doorbell);
  void ring_worker();

  // Each takes the pending value, leaving the cell empty.
  std::optional<std::uint8_t> take_visibility();
  std::optional<std::uint8_t> take_depth_visibility();
  std::optional<MarketSelectionCommand> take_market_selection();
  std::unique_ptr<RithmicSelection> take_rithmic_selection();
  std::optional<std::vector<market_runtime::PriceAlert>> take_alert_snapshot();

 private:
  std::mutex doorbell_mutex_;
  market_runtime::SharedDoorbell doorbell_;
};

// Persisted view range of a pane, in Unix nanoseconds.
struct SessionViewport {
  std::int64_t start_unix_nanos = 0;
  std::int64_t end_unix_nanos = 0;
};

// What the pane's surface is built from, taken once.
struct SessionStartDescriptor {
  market_engine::ProviderInstrument instrument;
  std::optional<SessionViewport> viewport;
  std::string_view consumer_label;
  std::string_view display_name;
  std::uint8_t cadence_code = 0;
};

enum class StartupSelection : std::uint8_t {
  AwaitingCatalogueRefresh = 0,
  AwaitingStartupSelection = 1,
  None = 2
};

// The worker's half; it lives on the market worker thread only.
struct MarketSession {
  market_engine::ProviderInstrument instrument;
  StartupSelection startup_selection = StartupSelection::None;
  std::optional<market_engine::ProviderInstrument> startup_instrument;
  foundation::Receiver<MarketSessionCommand> commands;
  RetirementSender retirement;
  std::uint64_t recovery_request = 0;
  std::uint8_t recovery_reason = NO_RECOVERY;
  PresentationProducer mailbox;
  std::shared_ptr<SessionCells> cells;
  market_engine::ConsumerId consumer_id = 0;
  std::uint64_t selection_generation = 0;
  std::uint8_t live_handoff_current = 0;
  std::uint8_t depth_visible = 0;
  std::uint8_t open = 1;
  std::uint8_t visibility = 0;
  std::uint64_t workspace_id = 0;
  std::uint8_t search_only = 0;
  std::uint8_t cadence_code = 0;

  // Posts a status message; the push result is the caller's to use.
  MailboxPushResult post_status(std::string text, std::uint8_t tone);
  // Sends the one retirement acknowledgement; never waits.
  void acknowledge_retirement();
};

// The UI's half; moved, never shared.
class MarketSessionHandle {
 public:
  // A moved-from handle is retired: it holds nothing and sends nothing.
  MarketSessionHandle(MarketSessionHandle&& other) noexcept;
  MarketSessionHandle& operator=(MarketSessionHandle&& other) noexcept;
  MarketSessionHandle(const MarketSessionHandle&) = delete;
  MarketSessionHandle& operator=(const MarketSessionHandle&) = delete;
  // Retires the session and waits for the worker as wait_for_retirement does.
  ~MarketSessionHandle();

  SendResult send_visibility(std::uint8_t code);
  SendResult send_depth_visibility(bool visible);
  // Whether the command was lost.
  bool send_market_selection(MarketSelectionCommand command);
  bool send_symbol_search(SymbolSearchCommand command);
  struct RithmicSelectionRefused {
    SendResult result = SendResult::Disconnected;
    std::unique_ptr<RithmicSelection> selection;
  };
  // The new selection generation, or the refused selection handed back.
  foundation::Result<std::uint64_t, RithmicSelectionRefused> send_rithmic_selection(
      market_engine::ProviderInstrument instrument, std::uint8_t cadence_code);
  struct AlertSnapshotRefused {
    SendResult result = SendResult::Disconnected;
    std::vector<market_runtime::PriceAlert> alerts;
  };
  foundation::Result<void, AlertSnapshotRefused> send_alert_snapshot(
      std::vector<market_runtime::PriceAlert> alerts);
  // Viewport and Recovery commands go straight to the channel.
  SendResult send_command(MarketSessionCommand command);

  // Sends Close, drops the sender and the mailbox; the acknowledgement
  // receiver, or none when already retired.
  std::optional<RetirementReceiver> retire();
  // True when the worker acknowledged or is gone, false after 2 s.
  static bool wait_for_retirement(RetirementReceiver receiver);

  PresentationConsumer* mailbox() { return mailbox_ ? &*mailbox_ : nullptr; }
  std::uint64_t selection_generation() const {
    return selection_generation_ ? selection_generation_->load(std::memory_order_relaxed) : 0;
  }
  bool active() const { return active_ != 0; }
  // The UI gives up on the session without retiring it: no more recovery
  // sends and no stop notice for it.
  void deactivate() { active_ = 0; }
  bool has_command_sender() const { return commands_.has_value(); }
  // Tells the worker the decimals the pane's chart shows prices with.
  void set_shown_price_decimals(std::uint32_t decimals) {
    if (cells_)
      cells_->shown_price_decimals.store(decimals, std::memory_order_relaxed);
  }
  // The optional ring the pane's delivery receipts go to; none unless
  // someone who reads receipts installed one.
  const std::shared_ptr<ViewUpdateRing>& receipt_ring() const { return receipt_ring_; }
  void set_receipt_ring(std::shared_ptr<ViewUpdateRing> ring) { receipt_ring_ = std::move(ring); }
  std::uint64_t workspace_id() const { return workspace_id_; }
  std::uint64_t pane_id() const { return pane_id_; }
  std::uint64_t consumer_id() const { return consumer_id_; }
  // Once: the surface takes it when it is built.
  std::unique_ptr<SessionStartDescriptor> take_start_descriptor() { return std::move(start_descriptor_); }

 private:
  friend std::pair<MarketSessionHandle, MarketSession> build_market_session(
      std::uint64_t, std::uint64_t, market_engine::ProviderInstrument, market_engine::ConsumerId,
      std::uint8_t, std::optional<SessionViewport>, std::uint64_t);
  MarketSessionHandle() = default;
  void retire_and_wait() noexcept;
  void take_from(MarketSessionHandle& other) noexcept;
  void ring_worker() const {
    if (cells_)
      cells_->ring_worker();
  }

  std::optional<foundation::Sender<MarketSessionCommand>> commands_;
  std::optional<RetirementReceiver> retirement_;
  std::shared_ptr<SessionCells> cells_;
  std::optional<PresentationConsumer> mailbox_;
  std::shared_ptr<std::atomic<std::uint64_t>> selection_generation_;
  std::shared_ptr<ViewUpdateRing> receipt_ring_;
  std::uint8_t active_ = 1;
  std::uint64_t workspace_id_ = 0;
  std::uint64_t pane_id_ = 0;
  std::uint64_t consumer_id_ = 0;
  std::unique_ptr<SessionStartDescriptor> start_descriptor_;
};

std::pair<MarketSessionHandle, MarketSession> build_market_session(
    std::uint64_t workspace_id, std::uint64_t pane_id, market_engine::ProviderInstrument instrument,
    market_engine::ConsumerId consumer_id, std::uint8_t cadence_code, std::optional<SessionViewport> viewport,
    std::uint64_t selection_generation);

// Every sender of the session channel rings the worker's doorbell, which the
// receiving end carries to the worker.
using SessionChannelSender = market_runtime::DoorbellSender<MarketSession>;
class SessionChannelReceiver {
 public:
  SessionChannelReceiver(foundation::Receiver<MarketSession> queue, market_runtime::SharedDoorbell doorbell)
      : queue_(std::move(queue)), doorbell_(std::move(doorbell)) {}

  foundation::Result<MarketSession, foundation::TryRecvError> try_recv() { return queue_.try_recv(); }
  foundation::Result<MarketSession, foundation::RecvError> recv_timeout(foundation::Duration timeout) {
    return queue_.recv_timeout(timeout);
  }
  const market_runtime::SharedDoorbell& doorbell() const { return doorbell_; }

 private:
  foundation::Receiver<MarketSession> queue_;
  market_runtime::SharedDoorbell doorbell_;
};
std::pair<SessionChannelSender, SessionChannelReceiver> new_market_session_channel();

market_engine::ProviderInstrument default_rithmic_instrument(std::string_view symbol);

}  // namespace torvelane::market_worker
