/*
 * Joins the two halves of a market session: the handle a pane keeps, and the session its worker
 * runs. They share a presentation mailbox, a bounded command channel, a one-message retirement
 * channel and a set of cells. While cells exist, visibility, selections and alerts overwrite the
 * latest value there and the doorbell is rung; symbol searches, and handles without cells, use the
 * command channel. The worker empties the cells through the take functions. Ending a handle sends
 * Close, drops its sender, closes the mailbox and then waits a bounded time for the worker's
 * acknowledgement.
 */
#include "market_worker/market_session.hpp"

#include <limits>
#include <string>

namespace torvelane::market_worker {

namespace {

// Every error other than Full is reported as Disconnected.
SendResult send_result(foundation::TrySendError error) {
  return error == foundation::TrySendError::Full ? SendResult::Full : SendResult::Disconnected;
}

// Stays at the maximum instead of wrapping: a generation of 0 makes the worker skip stream demand
// when depth visibility changes.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

// A ring that came before the doorbell was installed is lost, but the value it announced stays in
// its cell, and the worker reads the cells in the same pass that adopts the session.
void SessionCells::install_doorbell(market_runtime::SharedDoorbell doorbell) {
  std::lock_guard lock(doorbell_mutex_);
  doorbell_ = std::move(doorbell);
}

void SessionCells::ring_worker() {
  market_runtime::SharedDoorbell doorbell;
  {
    // The pointer is copied under the lock and rung outside it. The copy keeps the doorbell alive
    // even if another one is installed meanwhile.
    std::lock_guard lock(doorbell_mutex_);
    doorbell = doorbell_;
  }
  if (doorbell)
    doorbell->ring();
}

std::optional<std::uint8_t> SessionCells::take_visibility() {
  std::lock_guard lock(visibility_mutex);
  // Reading puts the sentinel back, so a code is delivered once. Codes 1 and then 0 sent between
  // two passes yield just 0, and a code equal to the sentinel would count as nothing pending.
  const std::uint8_t value = std::exchange(visibility, NO_PENDING_VISIBILITY);
  if (value == NO_PENDING_VISIBILITY)
    return std::nullopt;
  return value;
}

std::optional<std::uint8_t> SessionCells::take_depth_visibility() {
  std::lock_guard lock(depth_mutex);
  const std::uint8_t value = std::exchange(depth_visible, NO_PENDING_DEPTH);
  if (value == NO_PENDING_DEPTH)
    return std::nullopt;
  return value;
}

std::optional<MarketSelectionCommand> SessionCells::take_market_selection() {
  std::lock_guard lock(market_selection_mutex);
  // A plain move would leave the optional engaged with a hollow command, which the next pass would
  // serve again; the exchange empties it.
  return std::exchange(market_selection, std::nullopt);
}

std::unique_ptr<RithmicSelection> SessionCells::take_rithmic_selection() {
  std::lock_guard lock(rithmic_selection_mutex);
  // Moving a unique_ptr leaves null behind, so the cell needs no separate reset; null means
  // nothing is pending.
  return std::move(rithmic_selection);
}

std::optional<std::vector<market_runtime::PriceAlert>> SessionCells::take_alert_snapshot() {
  std::lock_guard lock(alert_mutex);
  // An engaged snapshot with no alerts in it is still returned, which keeps "no alerts now" apart
  // from "nothing new".
  return std::exchange(alert_snapshot, std::nullopt);
}

MailboxPushResult MarketSession::post_status(std::string text, std::uint8_t tone) {
  return mailbox.push({StatusMessage{std::move(text), tone}});
}

void MarketSession::acknowledge_retirement() {
  // The channel holds one message and is sent to once, so this never fails
  // for want of room; a receiver that stopped waiting is no concern.
  (void)retirement.try_send(RetirementAck{});
}

std::pair<MarketSessionHandle, MarketSession> build_market_session(
    std::uint64_t workspace_id, std::uint64_t pane_id, market_engine::ProviderInstrument instrument,
    market_engine::ConsumerId consumer_id, std::uint8_t cadence_code, std::optional<SessionViewport> viewport,
    std::uint64_t selection_generation) {
  const RuntimeLabels labels = runtime_labels(instrument.provider);
  // Built while the instrument is still whole: it is moved into the session further down.
  auto descriptor = std::make_unique<SessionStartDescriptor>(
      SessionStartDescriptor{instrument, viewport, labels.consumer_label, labels.display_name, cadence_code});
  auto [producer, consumer] = PresentationMailbox::make(MARKET_SESSION_MAILBOX_CAPACITY);
  auto [command_tx, command_rx] = foundation::bounded_channel<MarketSessionCommand>(SESSION_COMMAND_CAPACITY);
  auto [retire_tx, retire_rx] = foundation::bounded_channel<RetirementAck>(1);
  auto cells = std::make_shared<SessionCells>();

  MarketSessionHandle handle;
  handle.commands_.emplace(std::move(command_tx));
  handle.retirement_.emplace(std::move(retire_rx));
  handle.cells_ = cells;
  handle.mailbox_.emplace(std::move(consumer));
  // Starts at the same generation as the session. With 5 here, the first accepted Rithmic
  // selection is numbered 6.
  handle.selection_generation_ = std::make_shared<std::atomic<std::uint64_t>>(selection_generation);
  handle.workspace_id_ = workspace_id;
  handle.pane_id_ = pane_id;
  handle.consumer_id_ = consumer_id;
  handle.start_descriptor_ = std::move(descriptor);

  // The values bind by position and several neighbours are plain integers, so a swapped pair could
  // still compile. Keep the order in step with the type.
  MarketSession session{std::move(instrument),
                        StartupSelection::None,
                        std::nullopt,
                        std::move(command_rx),
                        std::move(retire_tx),
                        0,
                        NO_RECOVERY,
                        std::move(producer),
                        std::move(cells),
                        consumer_id,
                        selection_generation,
                        0,
                        0,
                        1,
                        0,
                        workspace_id,
                        0,
                        cadence_code};
  return {std::move(handle), std::move(session)};
}

MarketSessionHandle::MarketSessionHandle(MarketSessionHandle&& other) noexcept {
  take_from(other);
}

MarketSessionHandle& MarketSessionHandle::operator=(MarketSessionHandle&& other) noexcept {
  if (this != &other) {
    // The session held so far is retired before its channels are overwritten, so an assignment may
    // block for up to the retirement wait.
    retire_and_wait();
    take_from(other);
  }
  return *this;
}

void MarketSessionHandle::take_from(MarketSessionHandle& other) noexcept {
  // Optionals are exchanged for nullopt because a moved-from optional stays engaged. The source's
  // destructor would otherwise find channels to retire and work on hollow ones.
  commands_ = std::exchange(other.commands_, std::nullopt);
  retirement_ = std::exchange(other.retirement_, std::nullopt);
  cells_ = std::move(other.cells_);
  mailbox_ = std::exchange(other.mailbox_, std::nullopt);
  selection_generation_ = std::move(other.selection_generation_);
  receipt_ring_ = std::move(other.receipt_ring_);
  active_ = std::exchange(other.active_, std::uint8_t{0});
  workspace_id_ = other.workspace_id_;
  pane_id_ = other.pane_id_;
  consumer_id_ = other.consumer_id_;
  start_descriptor_ = std::move(other.start_descriptor_);
}

MarketSessionHandle::~MarketSessionHandle() {
  retire_and_wait();
}

// Shared by the destructor and move assignment. A handle that was moved from or already retired
// yields no receiver, so it returns without waiting; a wait that times out is not reported.
void MarketSessionHandle::retire_and_wait() noexcept {
  if (auto receiver = retire(); receiver.has_value())
    (void)wait_for_retirement(std::move(*receiver));
}

SendResult MarketSessionHandle::send_visibility(std::uint8_t code) {
  if (!active())
    return SendResult::Disconnected;
  if (cells_) {
    // The mailbox is switched at once on the pane's side, so a nonzero code discards queued data
    // before the worker has heard of the change.
    if (mailbox_)
      mailbox_->apply_visibility(code);
    {
      // The cell's lock is released before the ring, so the woken worker does not run into it.
      std::lock_guard lock(cells_->visibility_mutex);
      cells_->visibility = code;
    }
    ring_worker();
    return SendResult::Sent;
  }
  return send_command(VisibilityCommand{code});
}

SendResult MarketSessionHandle::send_depth_visibility(bool visible) {
  if (!active())
    return SendResult::Disconnected;
  if (cells_) {
    {
      std::lock_guard lock(cells_->depth_mutex);
      cells_->depth_visible = visible ? 1 : 0;
    }
    ring_worker();
    return SendResult::Sent;
  }
  return send_command(DepthVisibilityCommand{static_cast<std::uint8_t>(visible ? 1 : 0)});
}

// Returns true when the command was not taken, the reverse of what a success flag would say. With
// cells, a selection the worker has not yet served is replaced by the newer one.
bool MarketSessionHandle::send_market_selection(MarketSelectionCommand command) {
  if (!active())
    return true;
  if (cells_) {
    {
      std::lock_guard lock(cells_->market_selection_mutex);
      cells_->market_selection = std::move(command);
    }
    ring_worker();
    return false;
  }
  return send_command(std::move(command)) != SendResult::Sent;
}

// Searches have no cell: they queue in order and none replaces another, but one is refused when
// the queue is full.
bool MarketSessionHandle::send_symbol_search(SymbolSearchCommand command) {
  if (!active())
    return true;
  return send_command(std::move(command)) != SendResult::Sent;
}

foundation::Result<std::uint64_t, MarketSessionHandle::RithmicSelectionRefused>
MarketSessionHandle::send_rithmic_selection(market_engine::ProviderInstrument instrument,
                                            std::uint8_t cadence_code) {
  if (!active() || !selection_generation_)
    return foundation::fail(RithmicSelectionRefused{
        SendResult::Disconnected,
        std::make_unique<RithmicSelection>(RithmicSelection{std::move(instrument), 0, cadence_code})});
  // The new number is stored back after the selection has been handed over. From 4, a refused
  // attempt at 5 leaves the counter at 4, and the next attempt is 5 again.
  const std::uint64_t generation =
      saturating_increment(selection_generation_->load(std::memory_order_relaxed));
  auto selection =
      std::make_unique<RithmicSelection>(RithmicSelection{std::move(instrument), generation, cadence_code});
  if (cells_) {
    {
      std::lock_guard lock(cells_->rithmic_selection_mutex);
      cells_->rithmic_selection = std::move(selection);
    }
    ring_worker();
  } else {
    MarketSessionCommand command = RithmicSelectionCommand{std::move(selection)};
    if (!commands_)
      return foundation::fail(RithmicSelectionRefused{
          SendResult::Disconnected, std::move(std::get<RithmicSelectionCommand>(command).selection)});
    // On refusal the selection is taken back out of the command and returned to the caller, which
    // relies on a failed try_send leaving its argument untouched.
    if (auto sent = commands_->try_send(std::move(command)); !sent)
      return foundation::fail(RithmicSelectionRefused{
          send_result(sent.error()), std::move(std::get<RithmicSelectionCommand>(command).selection)});
  }
  selection_generation_->store(generation, std::memory_order_relaxed);
  return generation;
}

// A snapshot replaces one still waiting in the cell as a whole; the two are not merged. On refusal
// the caller gets its alerts back.
foundation::Result<void, MarketSessionHandle::AlertSnapshotRefused> MarketSessionHandle::send_alert_snapshot(
    std::vector<market_runtime::PriceAlert> alerts) {
  if (!active())
    return foundation::fail(AlertSnapshotRefused{SendResult::Disconnected, std::move(alerts)});
  if (cells_) {
    {
      std::lock_guard lock(cells_->alert_mutex);
      cells_->alert_snapshot = std::move(alerts);
    }
    ring_worker();
    return {};
  }
  MarketSessionCommand command = AlertSnapshotCommand{std::move(alerts)};
  if (!commands_)
    return foundation::fail(AlertSnapshotRefused{SendResult::Disconnected,
                                                 std::move(std::get<AlertSnapshotCommand>(command).alerts)});
  if (auto sent = commands_->try_send(std::move(command)); !sent)
    return foundation::fail(AlertSnapshotRefused{send_result(sent.error()),
                                                 std::move(std::get<AlertSnapshotCommand>(command).alerts)});
  return {};
}

SendResult MarketSessionHandle::send_command(MarketSessionCommand command) {
  if (!commands_)
    return SendResult::Disconnected;
  if (auto sent = commands_->try_send(std::move(command)); !sent)
    return send_result(sent.error());
  // Rung after the command is queued, so the worker that wakes finds it there.
  ring_worker();
  return SendResult::Sent;
}

std::optional<RetirementReceiver> MarketSessionHandle::retire() {
  // With both channels gone the handle has been retired or moved from, and there is no second
  // receiver to give out.
  if (!commands_ && !mailbox_)
    return std::nullopt;
  if (commands_) {
    // A Close that does not fit is lost; the dropped sender still tells the
    // worker once it has served what is queued.
    (void)commands_->try_send(CloseCommand{});
    commands_.reset();
    // After the sender is gone, so that the woken worker finds it closed.
    ring_worker();
  }
  if (mailbox_) {
    // Closing discards what is queued and makes later pushes by the worker return Disconnected, so
    // the worker is not held up by a pane that no longer drains.
    mailbox_->close();
    mailbox_.reset();
  }
  active_ = 0;
  return std::exchange(retirement_, std::nullopt);
}

bool MarketSessionHandle::wait_for_retirement(RetirementReceiver receiver) {
  auto answer = receiver.recv_until(foundation::Deadline::after(RETIREMENT_WAIT));
  // A session destroyed without answering counts as retired too, since nothing is left to wait
  // for. A timeout gives false.
  return answer.has_value() || answer.error() == foundation::RecvError::Disconnected;
}

std::pair<SessionChannelSender, SessionChannelReceiver> new_market_session_channel() {
  auto [sender, receiver] = foundation::bounded_channel<MarketSession>(SESSION_CHANNEL_CAPACITY);
  // Both ends hold the same doorbell; the worker takes it from the receiver and sleeps on it for
  // all its work.
  auto doorbell = std::make_shared<market_runtime::QueueDoorbell>();
  return {SessionChannelSender(std::move(sender), doorbell),
          SessionChannelReceiver(std::move(receiver), doorbell)};
}

// The identifiers are built from the symbol with the venue fixed to CME: "ESZ5" gives
// "instrument:rithmic:CME:ESZ5" and the entitlement "rithmic-test:CME:ESZ5". Both generations
// start at 1.
market_engine::ProviderInstrument default_rithmic_instrument(std::string_view symbol) {
  market_engine::ProviderInstrument instrument;
  instrument.provider = std::string(market_engine::RITHMIC_PROVIDER);
  instrument.instrument_id = "instrument:rithmic:CME:" + std::string(symbol);
  instrument.provider_symbol = std::string(symbol);
  instrument.display_symbol = std::string(symbol);
  instrument.venue_id = "CME";
  instrument.entitlement_id = "rithmic-test:CME:" + std::string(symbol);
  instrument.session_generation = 1;
  instrument.selection_generation = 1;
  instrument.price_scale = 2;
  instrument.quantity_scale = 0;
  return instrument;
}

}  // namespace torvelane::market_worker
