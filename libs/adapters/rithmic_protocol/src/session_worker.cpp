/*
 * Drives one logged-in session on a single loop: take commands, check timers, then handle one
 * message, from the queue left by earlier setup if there is any and otherwise from the connection.
 * Requests do not block for their answers; the worker stores what it awaits, with a deadline, and
 * the matching message moves it on. A subscription change is such a state machine, stepping
 * through removals and then additions, and it shares the market state with the code that applies
 * market data. An empty Outcome means carry on, while a filled one ends the loop.
 */
#include "rithmic_protocol/session_worker.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include "rithmic_protocol/framed_io.hpp"
#include "rithmic_protocol/price_conversion.hpp"
#include "rithmic_protocol/session_receive.hpp"

namespace torvelane::rithmic_protocol {

using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;
using Kind = SessionFailureKind;
using Outcome = std::optional<WorkerOutcome>;

namespace {

// The second argument marks the failure as terminal, in contrast to not_terminal below.
WorkerOutcome malformed() {
  return WorkerOutcome::failed(RithmicFailureClass::MalformedMessage, true);
}
WorkerOutcome not_terminal(RithmicFailureClass failure_class) {
  return WorkerOutcome::failed(failure_class, false);
}

// Falls back to the latest time point when the sum gives no valid deadline, which in effect
// switches that timer off.
net::MonotonicTime after(net::MonotonicTime from, foundation::Duration duration) {
  return net::checked_deadline(from, duration).value_or(net::MonotonicTime::max());
}

// Two entries clash if they share the instrument id, or both symbol and venue. The second test
// catches one provider instrument listed under two ids, whose answers could not be told apart by
// symbol and venue.
bool same_subscription_identity(const RithmicInstrumentEntry& a, const RithmicInstrumentEntry& b) {
  return a.instrument.instrument_id == b.instrument.instrument_id ||
         (a.instrument.provider_symbol == b.instrument.provider_symbol &&
          a.instrument.venue_id == b.instrument.venue_id);
}

// Compares whole entries with ==, unlike the identity test above. An entry that differs from its
// active counterpart in any compared field is thus removed and added again, not left in place.
bool contains(const std::vector<RithmicInstrumentEntry>& list, const RithmicInstrumentEntry& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

RithmicRequest market_data_request(const RithmicInstrumentEntry& entry, SubscriptionAction action) {
  return RithmicRequest{RithmicRequest::MarketDataUpdate{entry.instrument.provider_symbol,
                                                         entry.instrument.venue_id, action, entry.last_trades,
                                                         entry.best_bid_offer, entry.order_book}};
}

RithmicRequest depth_request(const RithmicInstrumentEntry& entry, SubscriptionAction action) {
  return RithmicRequest{RithmicRequest::DepthByOrderUpdates{entry.instrument.provider_symbol,
                                                            entry.instrument.venue_id, action}};
}

// The first field is 1 when the instrument has a price increment and 0 when it has none.
CatalogueEvent selection_event(const RithmicInstrumentEntry& entry, std::uint64_t request_id,
                               std::uint64_t generation) {
  return CatalogueEvent{
      CatalogueSelection{static_cast<std::uint8_t>(entry.instrument.price_increment ? 1 : 0),
                         entry.instrument, entry.entitlement_id, request_id, generation}};
}

}  // namespace

std::optional<std::string_view> instrument_type_text(std::uint8_t code) {
  static constexpr std::array<std::string_view, 10> texts = {
      "FUTURE",          "FUTURE_OPTION", "FUTURE_STRATEGY", "EQUITY", "EQUITY_OPTION",
      "EQUITY_STRATEGY", "INDEX",         "INDEX_OPTION",    "SPREAD", "SYNTHETIC"};
  if (code >= texts.size())
    return std::nullopt;
  return texts[code];
}

// Converts a positive price increment to an integer count of 10^-scale units, or nothing if it
// does not fit that scale. For 0.25 at scale 2 the text is "0.25", the digits without the point
// are "025" and the result is 25. For 0.125 at scale 2 the two-decimal text is off by 0.005, so it
// is refused, not rounded.
std::optional<std::int64_t> increment_from_f64(double value, std::uint8_t scale) {
  if (scale > MAX_PRICE_SCALE || !std::isfinite(value) || value <= 0.0)
    return std::nullopt;
  // The largest double has 309 integer digits; 18 decimals and a point.
  std::array<char, 340> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed,
                                     static_cast<int>(scale));
  if (written.ec != std::errc())
    return std::nullopt;
  double back = 0.0;
  if (std::from_chars(text.data(), written.ptr, back).ec != std::errc())
    return std::nullopt;
  // The tolerance is four machine epsilons, scaled by the value above 1 and absolute below it,
  // about 8.9e-16. It absorbs the noise of binary fractions but not a lost decimal.
  if (std::fabs(back - value) > 4.0 * std::ldexp(1.0, -52) * std::max(std::fabs(value), 1.0))
    return std::nullopt;
  std::array<char, 340> digits{};
  std::size_t count = 0;
  for (const char* at = text.data(); at != written.ptr; ++at) {
    if (*at != '.')
      digits[count++] = *at;
  }
  std::int64_t result = 0;
  // Leading zeros are harmless, while a count beyond int64 fails here. The check for zero is
  // needed too: 1e-16 at scale 2 prints as "0.00", passes the tolerance and would otherwise become
  // an increment of 0.
  const auto read = std::from_chars(digits.data(), digits.data() + count, result);
  if (read.ec != std::errc() || read.ptr != digits.data() + count || result <= 0)
    return std::nullopt;
  return result;
}

// Tries scales upwards from 0, so the result is the smallest one price_from_f64 accepts; nothing
// is returned if none up to MAX_PRICE_SCALE does.
std::optional<std::uint8_t> exact_price_scale(double value) {
  for (std::uint8_t scale = 0; scale <= MAX_PRICE_SCALE; ++scale) {
    if (price_from_f64(value, scale))
      return scale;
  }
  return std::nullopt;
}

// Gives nothing if the clock call fails, the time lies before 1970 or the nanoseconds overflow
// int64. Callers treat that as a failure and do not substitute a time.
std::optional<std::int64_t> wall_clock_unix_nanos() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0)
    return std::nullopt;
  std::int64_t nanos = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(now.tv_sec), 1'000'000'000, &nanos) ||
      __builtin_add_overflow(nanos, static_cast<std::int64_t>(now.tv_nsec), &nanos))
    return std::nullopt;
  return nanos;
}

// Each send gets a fresh deadline, replacing the one the last read left on the connection, which
// may have passed already.
Result<void, Kind> ConnectionRequests::send(const RithmicRequest& request) {
  connection_.set_deadline(after(MonotonicClock::now(), request_timeout_));
  return send_request(connection_, request);
}

// Both times begin at start: the silence timer runs from there, and the first heartbeat is due at
// once instead of one interval later.
SessionWorker::SessionWorker(const WorkerEnvironment& environment, net::MonotonicTime start)
    : env_(environment),
      request_timeout_(environment.config->transport.request_timeout),
      market_(new_market_state(environment.config->instruments, environment.session_generation)),
      last_message_(start),
      next_heartbeat_(start) {}

// One operation at a time: neither a catalogue request nor a subscription change may be in
// progress, because answers are matched to the single pending state.
bool SessionWorker::takes_commands() const {
  return std::holds_alternative<CatalogueIdle>(catalogue_state_) && !change_;
}

Outcome SessionWorker::send(const RithmicRequest& request) {
  if (auto sent = env_.requests->send(request); !sent)
    return WorkerOutcome::failed(sent.error());
  return std::nullopt;
}

// Returns what the push returned, so a caller can tell whether the sink took the rejection.
bool SessionWorker::reject(std::uint64_t request_id, CatalogueRejectReason reason) {
  return env_.sink->push_catalogue_event(
      env_.sink_generation, CatalogueEvent{CatalogueRejected{request_id, env_.session_generation,
                                                             static_cast<std::uint8_t>(reason)}});
}

// Takes a bounded batch so that a full queue cannot starve timers and reads. The condition is
// tested again after each command; once one starts an operation, the rest wait in the queue until
// it is finished.
Outcome SessionWorker::take_commands(foundation::Receiver<SessionWorkerCommand>& commands) {
  bool take_more = true;
  for (std::size_t taken = 0; taken < MAX_COMMANDS_PER_PASS && take_more && takes_commands(); ++taken) {
    auto command = commands.try_recv();
    if (!command)
      break;
    if (auto outcome = handle_command(std::move(*command), take_more))
      return outcome;
  }
  return std::nullopt;
}

Outcome SessionWorker::handle_command(SessionWorkerCommand&& command, bool& take_more) {
  if (auto* search_command = std::get_if<SearchInstruments>(&command.value))
    return search(std::move(*search_command), take_more);
  if (auto* select_command = std::get_if<SelectInstrument>(&command.value))
    return select(std::move(*select_command), take_more);
  // Ends the batch even if the change turns out to be empty and leaves no pending state. There is
  // no reply to send for a plain subscription command, hence the empty optional.
  take_more = false;
  return start_subscription_change(std::move(std::get<SetSubscriptions>(command.value).instruments),
                                   std::nullopt);
}

// --- timers -----------------------------------------------------------------

Outcome SessionWorker::run_timers(net::MonotonicTime now, bool pending_left) {
  // At most one operation is pending, so a single deadline covers them all. It is checked before
  // the silence timers and therefore decides which failure is reported when several have expired.
  std::optional<net::MonotonicTime> request_deadline;
  if (const auto* searching = std::get_if<SearchPending>(&catalogue_state_))
    request_deadline = searching->deadline;
  else if (const auto* referencing = std::get_if<ReferencePending>(&catalogue_state_))
    request_deadline = referencing->deadline;
  else if (change_)
    request_deadline = change_->deadline;
  if (request_deadline && now >= *request_deadline)
    return not_terminal(RithmicFailureClass::Transport);
  if (now >= after(last_message_, env_.config->message_silence_timeout))
    return not_terminal(RithmicFailureClass::MessageSilence);
  if (heartbeat_deadline_) {
    // While a heartbeat is unanswered no second one is sent; only its deadline is watched.
    if (now >= *heartbeat_deadline_)
      return not_terminal(RithmicFailureClass::HeartbeatSilence);
  } else if (!pending_left && now >= next_heartbeat_) {
    // Sent only once the queued messages are used up, since those are handled before the
    // connection is read and would delay seeing the answer.
    if (auto failed = send(RithmicRequest{RithmicRequest::Heartbeat{}}))
      return failed;
    // Both times count from the moment of this pass. The next heartbeat is due one interval after
    // this one was sent, not after it was answered, but it still waits for the answer.
    heartbeat_deadline_ = after(now, request_timeout_);
    next_heartbeat_ = after(now, env_.heartbeat_interval);
  }
  return std::nullopt;
}

net::MonotonicTime SessionWorker::read_deadline(net::MonotonicTime now) const {
  // The read ends at the earliest of silence limit, READ_SLICE and heartbeat time. The slice keeps
  // the loop coming back for the stop flag, new commands and request deadlines, which are not part
  // of this minimum.
  const net::MonotonicTime heartbeat = heartbeat_deadline_.value_or(next_heartbeat_);
  return std::min(
      {after(last_message_, env_.config->message_silence_timeout), after(now, READ_SLICE), heartbeat});
}

Outcome SessionWorker::heartbeat_answer(bool accepted) {
  if (!accepted)
    return malformed();
  const auto now = MonotonicClock::now();
  std::optional<std::uint64_t> latency;
  // The send time is not stored but recovered from the deadline. With a 5 s timeout, a deadline of
  // 15 s means sent at 10 s, and an answer at 10.02 s gives 20 ms. A deadline at the maximum was a
  // fallback and cannot be reversed, so the latency stays empty.
  if (heartbeat_deadline_ && *heartbeat_deadline_ != net::MonotonicTime::max()) {
    const net::MonotonicTime sent = *heartbeat_deadline_ - request_timeout_;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - sent).count();
    latency = elapsed <= 0 ? 1 : static_cast<std::uint64_t>(elapsed);
  }
  // Allows the next heartbeat. An answer that comes with none outstanding is still reported,
  // without a latency.
  heartbeat_deadline_.reset();
  const auto received = wall_clock_unix_nanos();
  if (!received)
    return malformed();
  if (!validate_provider_callback(
          env_.sink_generation, *env_.sink,
          ProviderCallbackEvent{HeartbeatCallback{latency, env_.session_generation, *received}})) {
    // A callback that does not pass ends the worker as stopped, not failed. The shared flag is set
    // as well, so others watching it see the same end.
    env_.stop->store(true);
    return WorkerOutcome::stopped();
  }
  return std::nullopt;
}

// --- messages ---------------------------------------------------------------

Outcome SessionWorker::take_message(InboundMessage&& message, net::MonotonicTime now, bool from_connection) {
  // Determined before the message is moved into a handler below.
  const InboundForm form = inbound_form(message);
  // A queued completion already cleared the marker when await_subscription_response read it, so
  // only those read by the loop clear it here.
  if (from_connection && form == InboundForm::SearchCompleted)
    *env_.request_marker = REQUEST_MARKER_NONE;
  // Reset before the message is judged, so each message handed in counts against the silence
  // timeout, queued ones included.
  last_message_ = now;
  ++messages_;
  switch (message.index()) {
    case 0: {
      auto& control = std::get<ControlResponse>(message).value;
      if (const auto* heartbeat = std::get_if<ControlResponse::Heartbeat>(&control))
        return heartbeat_answer(heartbeat->success);
      if (const auto* update = std::get_if<ControlResponse::MarketDataUpdate>(&control)) {
        // These answers make sense only during a change; without one there is no request they
        // could belong to.
        if (!change_)
          return malformed();
        return step_subscription_change(SubscriptionResponseKind::MarketData, update->success);
      }
      if (const auto* depth = std::get_if<ControlResponse::DepthByOrderUpdates>(&control)) {
        if (!change_)
          return malformed();
        return step_subscription_change(SubscriptionResponseKind::Depth, depth->success);
      }
      // Terminal, unlike the timeouts, which are reported as not terminal.
      if (std::holds_alternative<ControlResponse::ForcedLogout>(control))
        return WorkerOutcome::failed(RithmicFailureClass::Authentication, true);
      return malformed();
    }
    case 1:
      return catalogue_message(std::move(std::get<RithmicReferenceMessage>(message)));
    case 2: {
      auto& market = std::get<std::optional<RithmicMarketMessage>>(message);
      if (!market)
        return std::nullopt;
      return market_data(std::move(*market), from_connection);
    }
    // Bars have no place in this worker, so one that arrives ends it.
    default:
      return malformed();
  }
}

Outcome SessionWorker::market_data(RithmicMarketMessage&& message, bool from_connection) {
  // Both flags delay a decision until the message has been applied: the books must have the end of
  // the snapshot before the next addition starts, and a failure from applying it is reported
  // first.
  bool step_complete = false;
  bool unexpected_completion = false;
  if (auto* snapshot = std::get_if<RithmicDepthSnapshot>(&message.value)) {
    if (auto* end = std::get_if<RithmicDepthSnapshot::End>(&snapshot->value)) {
      if (change_ && change_->stage == SubscriptionStage::AwaitDepthSnapshot) {
        if (change_->index >= change_->additions.size())
          return malformed();
        const RithmicInstrument& added = change_->additions[change_->index].instrument;
        // An end that names an instrument must name the one being added. One without a name can
        // only be matched by the pending step, so the identity is filled in from there before the
        // message is applied.
        if (end->identity) {
          if (end->identity->symbol != added.provider_symbol || end->identity->exchange != added.venue_id)
            return malformed();
        } else {
          end->identity = RithmicSymbolExchange{added.provider_symbol, added.venue_id};
        }
        if (!end->complete)
          return fail_change();
        step_complete = true;
      } else if (end->complete) {
        // The driver hands on the ends of the snapshots it collected, each
        // checked against its instrument; only one read here is unasked for.
        unexpected_completion = from_connection;
      } else {
        // A refused snapshot nobody waits for says nothing about the books.
        return std::nullopt;
      }
    }
  }
  const auto received = wall_clock_unix_nanos();
  if (!received)
    return malformed();
  const auto* trade = std::get_if<RithmicTrade>(&message.value);
  // Read now because the message is moved into apply_market_message on the next line.
  const bool snapshot_trade = trade != nullptr && trade->is_snapshot;
  MarketApplyOutcome applied = apply_market_message(market_, std::move(message), messages_, *received);
  if (const auto* failure = std::get_if<MarketFailure>(&applied))
    return WorkerOutcome::failed(failure->failure_class, failure->terminal);
  if (auto* event = std::get_if<market_engine::MarketEvent>(&applied)) {
    // The event leaves by the same checked callback as heartbeats, and a refusal stops the worker
    // in the same way.
    if (!validate_provider_callback(
            env_.sink_generation, *env_.sink,
            ProviderCallbackEvent{MarketDataCallback{std::move(*event), env_.session_generation,
                                                     env_.session_generation, snapshot_trade}})) {
      env_.stop->store(true);
      return WorkerOutcome::stopped();
    }
  }
  if (step_complete)
    return next_addition();
  if (unexpected_completion)
    return malformed();
  return std::nullopt;
}

// --- subscription changes ---------------------------------------------------

void SessionWorker::restart_step_deadline() {
  // Gives the next step a full request timeout. Needs an active change_, so it must not be called
  // once the change is complete.
  change_->deadline = after(MonotonicClock::now(), request_timeout_);
}

// Compares the wanted list with the active one and starts only the difference. With A and B active
// and B and C wanted, A is removed, C is added and B is left alone. Removals go first: they free
// places under MAX_ACTIVE_SUBSCRIPTIONS and clear the old entry when an instrument returns with
// other settings, which add_subscription would refuse as a clash.
Outcome SessionWorker::start_subscription_change(std::vector<RithmicInstrumentEntry> wanted,
                                                 std::optional<SelectionReply> reply) {
  if (!check_discovered_instruments(wanted))
    return malformed();
  SubscriptionChange change;
  for (const RithmicInstrumentEntry& active : market_.instruments) {
    if (!contains(wanted, active))
      change.removals.push_back(active);
  }
  // Additions are moved out of wanted, leaving those elements hollow. Only when nothing moved may
  // wanted be read again below.
  for (RithmicInstrumentEntry& entry : wanted) {
    if (!contains(market_.instruments, entry))
      change.additions.push_back(std::move(entry));
  }
  if (change.removals.empty() && change.additions.empty()) {
    if (!reply)
      return std::nullopt;
    if (wanted.empty())
      return malformed();
    // Nothing moved, so the wanted entries are all still in place.
    if (!env_.sink->push_catalogue_event(
            env_.sink_generation,
            selection_event(wanted.front(), reply->request_id, env_.session_generation)))
      return not_terminal(RithmicFailureClass::QueueOverflow);
    return std::nullopt;
  }
  change.reply = std::move(reply);
  const bool removing = !change.removals.empty();
  change.stage = removing ? SubscriptionStage::AwaitRemoveResponse : SubscriptionStage::AwaitAddResponse;
  // Stored before the first send, because add_subscription reads its entry from change_.
  change_ = std::move(change);
  Outcome failed = removing
                       ? send(market_data_request(change_->removals.front(), SubscriptionAction::Unsubscribe))
                       : add_subscription(0);
  if (failed)
    return failed;
  restart_step_deadline();
  return std::nullopt;
}

// Makes the entry active and then sends its subscribe request. A bad index, a full list or a clash
// with an active instrument counts as malformed. Nothing is rolled back if the send fails; the
// outcome ends the worker.
Outcome SessionWorker::add_subscription(std::size_t index) {
  if (index >= change_->additions.size() || market_.instruments.size() >= MAX_ACTIVE_SUBSCRIPTIONS)
    return malformed();
  const RithmicInstrumentEntry& entry = change_->additions[index];
  for (const RithmicInstrumentEntry& active : market_.instruments) {
    if (same_subscription_identity(active, entry))
      return malformed();
  }
  // Fresh books are in place before the request goes out, so depth data finds an empty book and
  // not one left from earlier.
  if (entry.order_book) {
    const RithmicInstrument& instrument = entry.instrument;
    market_.aggregated_books.insert_or_assign(
        instrument.instrument_id, new_aggregated_book(instrument.provider_symbol, instrument.venue_id));
    market_.order_books.insert_or_assign(
        instrument.instrument_id, new_depth_by_order_book(instrument.provider_symbol, instrument.venue_id));
  }
  market_.instruments.push_back(entry);
  return send(market_data_request(entry, SubscriptionAction::Subscribe));
}

// Tells whoever asked for the selection before the worker ends. The result of the push is ignored,
// as the outcome is a failure in any case.
Outcome SessionWorker::fail_change() {
  if (change_ && change_->reply)
    (void)reject(change_->reply->request_id, CatalogueRejectReason::SubscriptionFailed);
  return not_terminal(RithmicFailureClass::Transport);
}

// Moves the change on by one answer, which must be of the kind the stage awaits. An addition with
// an order book goes AwaitAddResponse, AwaitAddDepthResponse, AwaitDepthSnapshot; one without is
// done after the first answer. A removal has the same first two steps and no snapshot. Each new
// stage is set only after its request was sent, and its deadline is then restarted.
Outcome SessionWorker::step_subscription_change(SubscriptionResponseKind kind, bool accepted) {
  if (!change_)
    return malformed();
  if (!accepted)
    return fail_change();
  SubscriptionChange& change = *change_;
  const bool market_kind = kind == SubscriptionResponseKind::MarketData;
  switch (change.stage) {
    case SubscriptionStage::AwaitRemoveResponse:
      if (!market_kind || change.index >= change.removals.size())
        return malformed();
      // Without an order book there is no depth subscription to end, so this answer completes the
      // removal.
      if (!change.removals[change.index].order_book)
        return finish_removal();
      if (auto failed = send(depth_request(change.removals[change.index], SubscriptionAction::Unsubscribe)))
        return failed;
      change.stage = SubscriptionStage::AwaitRemoveDepthResponse;
      restart_step_deadline();
      return std::nullopt;
    case SubscriptionStage::AwaitRemoveDepthResponse:
      if (market_kind || change.index >= change.removals.size())
        return malformed();
      return finish_removal();
    case SubscriptionStage::AwaitAddResponse:
      if (!market_kind || change.index >= change.additions.size())
        return malformed();
      if (!change.additions[change.index].order_book)
        return next_addition();
      if (auto failed = send(depth_request(change.additions[change.index], SubscriptionAction::Subscribe)))
        return failed;
      change.stage = SubscriptionStage::AwaitAddDepthResponse;
      restart_step_deadline();
      return std::nullopt;
    case SubscriptionStage::AwaitAddDepthResponse: {
      if (market_kind || change.index >= change.additions.size())
        return malformed();
      // The snapshot is asked for only once depth updates are accepted.
      const RithmicInstrument& added = change.additions[change.index].instrument;
      if (auto failed = send(
              RithmicRequest{RithmicRequest::DepthByOrderSnapshot{added.provider_symbol, added.venue_id}}))
        return failed;
      change.stage = SubscriptionStage::AwaitDepthSnapshot;
      restart_step_deadline();
      return std::nullopt;
    }
    // This stage ends through market_data, when the snapshot's end arrives; a control answer here
    // is out of order.
    case SubscriptionStage::AwaitDepthSnapshot:
      return malformed();
  }
  return malformed();
}

// Forgets the instrument's entry, quotes and books only after the server has confirmed. Until then
// its data may still arrive and needs them. Then it starts the next removal, the first addition or
// the completion.
Outcome SessionWorker::finish_removal() {
  SubscriptionChange& change = *change_;
  const std::string removed = change.removals[change.index].instrument.instrument_id;
  std::erase_if(market_.instruments, [&](const RithmicInstrumentEntry& entry) {
    return entry.instrument.instrument_id == removed;
  });
  market_.quotes.erase(removed);
  market_.aggregated_books.erase(removed);
  market_.order_books.erase(removed);
  if (change.index + 1 < change.removals.size()) {
    ++change.index;
    change.stage = SubscriptionStage::AwaitRemoveResponse;
    if (auto failed =
            send(market_data_request(change.removals[change.index], SubscriptionAction::Unsubscribe)))
      return failed;
    restart_step_deadline();
    return std::nullopt;
  }
  if (!change.additions.empty()) {
    // The index now counts through additions, so it starts again from 0.
    change.index = 0;
    change.stage = SubscriptionStage::AwaitAddResponse;
    if (auto failed = add_subscription(0))
      return failed;
    restart_step_deadline();
    return std::nullopt;
  }
  return complete_subscription_change();
}

// Reached when an addition is complete: straight from its first answer if it has no order book,
// otherwise after its snapshot was applied.
Outcome SessionWorker::next_addition() {
  SubscriptionChange& change = *change_;
  if (change.index + 1 < change.additions.size()) {
    ++change.index;
    change.stage = SubscriptionStage::AwaitAddResponse;
    if (auto failed = add_subscription(change.index))
      return failed;
    restart_step_deadline();
    return std::nullopt;
  }
  return complete_subscription_change();
}

// The reply is moved out before change_ is reset, since the reset destroys it. Clearing the change
// lets the worker take commands again.
Outcome SessionWorker::complete_subscription_change() {
  std::optional<SelectionReply> reply = std::move(change_->reply);
  change_.reset();
  if (reply &&
      !env_.sink->push_catalogue_event(
          env_.sink_generation, selection_event(reply->entry, reply->request_id, env_.session_generation)))
    return not_terminal(RithmicFailureClass::QueueOverflow);
  return std::nullopt;
}

// --- the loop ---------------------------------------------------------------

std::optional<WorkerOutcome> run_generation_behaviour(const WorkerEnvironment& environment) {
  // Uses the first entry for this generation whose value is not 2. Without one it returns nothing
  // and the normal loop runs; otherwise it takes the place of that loop, reads nothing from the
  // connection and always ends in an outcome.
  const RithmicSessionConfig& config = *environment.config;
  const GenerationBehaviour* found = nullptr;
  for (const GenerationBehaviour& behaviour : config.generation_behaviours) {
    if (behaviour.generation == environment.session_generation && behaviour.behaviour != 2) {
      found = &behaviour;
      break;
    }
  }
  if (found == nullptr)
    return std::nullopt;
  // 0 heartbeat-then-silence, 1 silence; other values by their lowest bit.
  const bool heartbeat_first = (found->behaviour & 1) == 0;
  const auto start = MonotonicClock::now();
  const auto silence_end = after(start, config.message_silence_timeout);
  const auto response_deadline = after(start, config.transport.request_timeout);
  if (heartbeat_first) {
    if (auto sent = environment.requests->send(RithmicRequest{RithmicRequest::Heartbeat{}}); !sent)
      return WorkerOutcome::failed(sent.error());
  }
  for (;;) {
    if (environment.stop->load())
      return WorkerOutcome::stopped();
    const auto now = MonotonicClock::now();
    // Tested before the heartbeat deadline, so message silence is reported if both have passed.
    if (now >= silence_end)
      return not_terminal(RithmicFailureClass::MessageSilence);
    if (heartbeat_first && now >= response_deadline)
      return not_terminal(RithmicFailureClass::HeartbeatSilence);
    // The difference is positive, because the watched time was found to lie ahead just above. The
    // cap on each sleep keeps the stop flag noticed in time.
    const auto watched = heartbeat_first ? response_deadline : silence_end;
    std::this_thread::sleep_for(std::min<foundation::Duration>(watched - now, MAX_BEHAVIOUR_SLEEP));
  }
}

WorkerOutcome session_worker_loop(LoggedInSession& session, const RithmicSessionConfig& config,
                                  std::uint64_t session_generation, std::shared_ptr<std::atomic<bool>> stop,
                                  foundation::Receiver<SessionWorkerCommand>& commands,
                                  std::uint64_t sink_generation, CallbackSink& sink,
                                  PendingMessages pending) {
  // The environment only points to these requests, the session, the config and the sink, so they
  // are declared before the worker and must outlive it.
  ConnectionRequests requests(session.connection, config.transport.request_timeout);
  const WorkerEnvironment environment{
      &config, session_generation, sink_generation,         stop,
      &sink,   &requests,          &session.request_marker, session.heartbeat_interval};
  if (auto ended = run_generation_behaviour(environment))
    return *ended;
  SessionWorker worker(environment, MonotonicClock::now());
  for (;;) {
    if (stop->load())
      return WorkerOutcome::stopped();
    if (auto ended = worker.take_commands(commands))
      return *ended;
    const auto now = MonotonicClock::now();
    if (auto ended = worker.run_timers(now, !pending.empty()))
      return *ended;
    Outcome ended;
    // Queued messages arrived before anything still on the connection, so they are used up first
    // to keep the order. One is taken per pass, which leaves the stop flag, commands and timers
    // their turn.
    if (!pending.empty()) {
      InboundMessage message = std::move(pending.front());
      pending.pop_front();
      ended = worker.take_message(std::move(message), MonotonicClock::now(), false);
    } else {
      auto message = receive_message(session, worker.read_deadline(now));
      if (!message) {
        // The usual end of a quiet read slice, not a failure; the next pass lets the timers
        // decide.
        if (message.error() == Kind::TimedOut)
          continue;
        // Counts as a normal stop only if the shared flag is set; otherwise it is reported as a
        // failure like the rest.
        if (message.error() == Kind::Stopped && stop->load())
          return WorkerOutcome::stopped();
        return WorkerOutcome::failed(message.error());
      }
      ended = worker.take_message(std::move(*message), MonotonicClock::now(), true);
    }
    if (ended)
      return *ended;
  }
}

// Waits for one answer of the given kind and keeps everything else in pending, in order of
// arrival, for session_worker_loop to handle later. An answer of the other kind is queued too. The
// caller owns queued, so the limit can span several calls.
Result<void, Kind> await_subscription_response(LoggedInSession& session, foundation::Duration timeout,
                                               SubscriptionResponseKind kind, std::size_t& queued,
                                               PendingMessages& pending) {
  const auto deadline = after(MonotonicClock::now(), timeout);
  if (queued > MAX_SUBSCRIPTION_QUEUED)
    return fail(Kind::TimedOut);
  for (;;) {
    auto message = receive_message(session, deadline);
    if (!message)
      return fail(message.error());
    // Cleared at reading time, as the loop does not do it again for queued messages.
    if (inbound_form(*message) == InboundForm::SearchCompleted)
      session.request_marker = REQUEST_MARKER_NONE;
    if (const auto* control = std::get_if<ControlResponse>(&*message)) {
      const auto& value = control->value;
      if (kind == SubscriptionResponseKind::MarketData) {
        if (const auto* update = std::get_if<ControlResponse::MarketDataUpdate>(&value))
          return update->success ? Result<void, Kind>{} : fail(Kind::ProtocolViolation);
      } else if (const auto* depth = std::get_if<ControlResponse::DepthByOrderUpdates>(&value)) {
        return depth->success ? Result<void, Kind>{} : fail(Kind::ProtocolViolation);
      }
      if (std::holds_alternative<ControlResponse::Reject>(value) ||
          std::holds_alternative<ControlResponse::ForcedLogout>(value))
        return fail(Kind::ProtocolViolation);
    }
    pending.push_back(std::move(*message));
    // Exactly MAX_SUBSCRIPTION_QUEUED messages are allowed; the next one is still stored but ends
    // the wait as a timeout.
    if (++queued > MAX_SUBSCRIPTION_QUEUED)
      return fail(Kind::TimedOut);
  }
}

}  // namespace torvelane::rithmic_protocol
